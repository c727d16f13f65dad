// Start-up of the pet script and its one frame loop. `boot` loads the
// configuration, the work area, the start position and the avatar, wires the
// page's and the shell's events, lays the window out once, reveals the stage
// and starts the loop. Every step is guarded: a command, feature or
// subscription that fails is logged and start-up goes on, so the pet always
// comes up.

import { AI_RUNTIME_STATUS_EVENT } from '../shared/aiRuntimeStatus';
import { WINDOW_SHAPE_DRAWN_EVENT, windowShapeAnswer, type BridgeEventName } from '../shared/bridge';
import { CHAT_SESSIONS_KEY } from '../shared/chatSessions';
import { applyExternalConfig, initializeAvatar } from './avatars';
import { randomBubbleText } from './greeting';
import { initializeConfig } from './config';
import { installAsking } from './asking';
import { GAME_BUBBLE_BAR_STEP_MS, installBubble } from './bubbleView';
import { installChatSessions } from './chatSessionsView';
import { installChatter } from './chatterView';
import { installComposer } from './composer';
import type { PetContext } from './context';
import type { FeatureName, PetFeature } from './features';
import { installGames } from './playGames';
import { installNotifications } from './notifications';
import { installPlay } from './play';
import { setPlace } from './core/place';
import { installPointer } from './pointer';
import { installRoaming } from './roaming';
import { installScreenTutor } from './screenTutor';
import { installTalk } from './talk';
import { isStaleDragMove } from './core/pointer/drag';
import { playGameVisible } from './core/games/framework';
import { bubbleNextFrameAt } from './core/talk/bubbleTiming';
import { Ticker } from './core/ticker';
import { spawnPosition } from './core/world';
import { getWorld, palHeight } from './geometry';
import { updatePhysics } from './modeStep';
import { followCarriedMove, spriteFramesOffPage } from './shellDrawnSprite';
import { setFacing, spriteNextFrameAt, updateSprite } from './spriteView';
import { followDisplayChange } from './roaming';
import { installLayoutEngine, requestPhysicsLayout } from './windowLayout';
import { noteWindowShapeAnswer, settleSheetMasks } from './windowShape';
import { refreshNativeWorld, refreshPlatformWindows } from './desktopWorld';

export const PET_READY_CLASS = 'is-pal-ready';
export const PET_READY_EVENT = 'mirevan:legacy-ready';
// Set on the root element from the start of start-up until it settles, a
// while after the pet is shown: until then the page asks the font system for
// as little as it can (boot.css), so that font look-ups do not hold back the
// first frame.
export const PET_BOOTING_CLASS = 'is-pal-booting';
// How long after the pet is shown start-up settles: its first frame is on
// screen by then.
export const STARTUP_SETTLE_MS = 300;

// Reports each distinct failure once, so a step that fails on every frame
// does not flood the console.
function createErrorReporter(ctx: PetContext) {
  const seen = new Set<string>();
  return (label: string, error: unknown) => {
    const key = `${label}:${error instanceof Error ? error.message : String(error)}`;
    if (seen.has(key)) return;
    if (seen.size < 200) seen.add(key);
    ctx.env.log.warn(`${label} failed:`, error);
  };
}

// Standing on the floor at the spawn place, set to run right.
export function initializePosition(ctx: PetContext): void {
  const { state, config } = ctx;
  const spawn = spawnPosition(config, getWorld(ctx), palHeight(ctx));
  setPlace(state, spawn.x, spawn.y);
  const runSpeed = config.motion.default_run_speed_x;
  setFacing(ctx, 1);
  state.vx = config.motion.initial_speed_x;
  state.targetVx = Math.sign(state.vx) * runSpeed;
}

// The pet's features in the order they are installed, which is the order
// the frame loop and the layout ask them in: the bubble's life runs before
// the play hold in a frame, and roaming, last of the movers, may hand the
// shell a walk until the frame the play and the games need next.
export const PET_FEATURES: readonly (readonly [FeatureName, (ctx: PetContext) => PetFeature])[] = [
  ['bubble', installBubble],
  ['composer', installComposer],
  ['chatter', installChatter],
  ['chatSessions', installChatSessions],
  ['asking', installAsking],
  ['screenTutor', installScreenTutor],
  ['talk', installTalk],
  ['games', installGames],
  ['play', installPlay],
  ['roaming', installRoaming],
  ['notifications', installNotifications],
  ['pointer', installPointer],
];

// Installs the pet's features, or only those named, in their order.
export function installPetFeatures(ctx: PetContext, only?: readonly FeatureName[]): void {
  for (const [name, install] of PET_FEATURES) {
    if (!only || only.includes(name)) install(ctx);
  }
}

// Another window or page changed the stored chat sessions.
function chatSessionsChanged(ctx: PetContext, reason: string): void {
  ctx.features.chatter.markUserInteraction();
  void ctx.features.chatSessions.load();
  ctx.features.chatSessions.refreshUi();
  ctx.state.lastLayout = null;
  void ctx.requestLayout({ reason, visibility: 'visible' });
}

export class PetRuntime {
  readonly ticker: Ticker;
  // The timer that settles start-up (see `settle`) while it waits.
  private settleTimer: unknown = null;
  // The sprite's next frame, when the shell draws it, as the last
  // `nextFrameAt` found it: a step without an animation frame.
  private spriteStepAt = Number.POSITIVE_INFINITY;
  private readonly report: (label: string, error: unknown) => void;

  constructor(readonly ctx: PetContext) {
    installLayoutEngine(ctx);
    this.report = createErrorReporter(ctx);
    this.ticker = new Ticker({
      requestFrame: ctx.env.requestFrame,
      setTimer: ctx.env.setTimer,
      clearTimer: ctx.env.clearTimer,
      step: (delta, now) => this.tick(delta, now),
      nextFrameAt: (now) => this.nextFrameAt(now),
      nextStepAt: (now) => this.nextStepAt(now),
      onError: (error) => this.report('Frame', error),
      now: ctx.env.clock,
      visible: () => ctx.env.document.visibilityState !== 'hidden',
    });
    ctx.wake = () => this.ticker.wake();
  }

  // When the next frame is needed. Every frame while the pet is dragged or
  // teleports or a layout waits to be sent to the window; otherwise when
  // the sprite next changes frame, the bubble's bar next moves or its fading
  // room ends, or a feature next needs one (play: the reset hold).
  nextFrameAt(now: number): number {
    const { state, featureOrder } = this.ctx;
    const busy = !state.lastLayout || state.dragging !== null || state.teleport !== null;
    if (busy) return now;
    let next = bubbleNextFrameAt(state, now, state.aiChat.active);
    // Over a shown game the bubble's bar moves in steps of its own.
    if (playGameVisible(state)) next = Math.max(next, now + GAME_BUBBLE_BAR_STEP_MS);
    let featuresNext = Number.POSITIVE_INFINITY;
    for (const { face } of featureOrder) {
      if (face.nextFrameAt) featuresNext = Math.min(featuresNext, face.nextFrameAt(now, featuresNext));
    }
    next = Math.min(next, featuresNext);
    // A shown game's window spans its course or the work area, and every
    // frame repaints all of it: the sprite, the bubble's bar, the moving pet
    // and the tokens share one slower pace.
    let pace = 0;
    for (const { face } of featureOrder) pace = Math.max(pace, face.framePaceMs?.() ?? 0);
    // The sprite last: a row that loops until the next other wake is played
    // by the shell.
    const sprite = spriteNextFrameAt(this.ctx, now, pace > 0 ? now : next);
    // A new frame of a sprite the shell draws changes nothing on the page:
    // the loop takes it from a timer. An animation frame for it would cost
    // the web view a rendering update and keep the display's frame timer
    // ticking for a third of a second (a walking pet's steps between the
    // walks the shell carries asked for about one a second).
    this.spriteStepAt = pace === 0 && spriteFramesOffPage(this.ctx) ? sprite : Number.POSITIVE_INFINITY;
    if (this.spriteStepAt === Number.POSITIVE_INFINITY) next = Math.min(next, sprite);
    return pace > 0 ? Math.max(next, now + pace) : next;
  }

  // When the next step that draws nothing on the page is needed (a game the
  // shell draws, a sprite frame the shell draws); the loop runs it from a
  // timer.
  nextStepAt(now: number): number {
    let next = this.spriteStepAt;
    for (const { face } of this.ctx.featureOrder) next = Math.min(next, face.nextStepAt?.(now) ?? next);
    return next;
  }

  // One frame. Each step is isolated, so a failing one does not stop the
  // sprite or the window from following the pet. A carried move the page
  // ended since the last frame, or ends in this one, stops the shell's play
  // that carries it.
  tick(delta: number, now: number): void {
    const { ctx } = this;
    followCarriedMove(ctx);
    for (const { name, face } of ctx.featureOrder) {
      if (face.beforePhysics) this.run(`Feature ${name}`, () => face.beforePhysics?.(now));
    }
    this.run('Platform refresh', () => void refreshPlatformWindows(ctx, now));
    this.run('Physics', () => updatePhysics(ctx, delta, now));
    this.run('Sprite update', () => updateSprite(ctx, delta));
    this.run('Layout', () => requestPhysicsLayout(ctx, now));
    followCarriedMove(ctx);
  }

  private run(label: string, step: () => void): void {
    try {
      step();
    } catch (error) {
      this.report(label, error);
    }
  }

  private async guarded(label: string, step: () => unknown): Promise<void> {
    try {
      await step();
    } catch (error) {
      this.ctx.env.log.debug(`${label} skipped:`, error);
    }
  }

  async boot(): Promise<void> {
    const { ctx } = this;
    const features = ctx.features;
    ctx.env.document.documentElement.classList.add(PET_BOOTING_CLASS);
    // Until the first layout the window shows nothing and takes no clicks
    // (without a compositor its transparent area would be a black box). The
    // answer tells whether the drawn shape is used at all.
    await this.guarded('Window shape', async () =>
      noteWindowShapeAnswer(ctx, await ctx.env.bridge.setWindowShape({ input: [], visible: [] })),
    );
    try {
      await this.guarded('Config', () => initializeConfig(ctx));
      await this.guarded('Display bounds', () => refreshNativeWorld(ctx));
      await this.guarded('Start position', () => initializePosition(ctx));
      await this.guarded('Chat sessions', async () => {
        await features.chatSessions.load();
        features.chatSessions.refreshUi();
      });
      await this.guarded('Greeting', () => randomBubbleText(ctx));
      void refreshPlatformWindows(ctx, ctx.env.clock(), true);
      await this.guarded('Avatar', () => initializeAvatar(ctx));
      await this.guarded('First frame', () => updateSprite(ctx, 0));
      await this.guarded('Page listeners', () => this.attachDomListeners());
      await this.attachGlobalEvents();
      await this.guarded('AI chat config', () => features.asking.loadConfig());
      void this.guarded('Control permission status', () => features.talk.refreshControlPermissionStatus());
      await this.guarded('Notifications', () => features.notifications.start());
      await this.guarded('First layout', async () => {
        const applied = await ctx.requestLayout({
          reason: 'boot',
          visibility: 'visible',
          priority: 'interactive',
          waitForReady: true,
        });
        if (!applied) ctx.env.log.debug('First layout not applied');
      });
    } finally {
      // Whatever failed above, the pet is shown and the loop runs; without a
      // layout the whole window is shown.
      if (!ctx.appliedLayout) {
        await this.guarded('Window shape', () => ctx.env.bridge.setWindowShape({ input: null, visible: null }));
      }
      ctx.env.document.body.classList.add(PET_READY_CLASS);
      ctx.env.window.dispatchEvent(new Event(PET_READY_EVENT));
      this.ticker.start();
      this.settleTimer = ctx.env.setTimer(() => this.settle(), STARTUP_SETTLE_MS);
    }
  }

  // What waits until the first frame is on screen: the page's own fonts and
  // the text that is not shown join the layout, the sheet's frame masks are
  // worked out, and the notifications feed is fetched once (so that the
  // tray's unread count and the bubbles do not wait for the first timed
  // refresh).
  // Runs once, on its timer or when called earlier.
  settle(): void {
    if (this.settleTimer === null) return;
    this.ctx.env.clearTimer(this.settleTimer);
    this.settleTimer = null;
    this.run('Start-up settling', () => {
      this.ctx.env.document.documentElement.classList.remove(PET_BOOTING_CLASS);
      settleSheetMasks(this.ctx);
    });
    this.run('Notifications fetch at boot', () => this.ctx.features.notifications.fetchAtBoot());
  }

  private async subscribe(event: BridgeEventName, handler: (payload: unknown) => void | Promise<void>): Promise<void> {
    const { ctx } = this;
    const safeHandler = (payload: unknown) => {
      try {
        const result = handler(payload);
        if (result instanceof Promise) {
          result
            .catch((error: unknown) => this.report(`Event ${event}`, error))
            .finally(() => this.ticker.wake());
        }
      } catch (error) {
        this.report(`Event ${event}`, error);
      }
      this.ticker.wake();
    };
    try {
      await ctx.env.bridge.listen(event, safeHandler);
    } catch (error) {
      ctx.env.log.warn(`Subscription to ${event} failed:`, error);
    }
  }

  private async attachGlobalEvents(): Promise<void> {
    const { ctx } = this;
    const { state, features } = ctx;
    await this.subscribe(WINDOW_SHAPE_DRAWN_EVENT, (payload) => noteWindowShapeAnswer(ctx, windowShapeAnswer(payload)));
    await this.subscribe('pal-control-double', (payload) => features.talk.controlDouble(payload));
    await this.subscribe('pal-screen-tutor-cue', (payload) => features.screenTutor.cue(payload));
    await this.subscribe('pal-play-toggle', (payload) => features.talk.playToggle(payload));
    await this.subscribe('pal-option-state', (payload) => features.talk.playOptionState(payload));
    await this.subscribe('pal-play-game-menu-request', (payload) => features.talk.playGameMenuRequest(payload));
    await this.subscribe('pal-play-game-selected', (payload) => features.talk.selectPlayGame(payload));
    await this.subscribe('pal-play-game-menu-visibility', (payload) => {
      state.playGameMenuOpen = Boolean(payload);
    });
    await this.subscribe('pal-surface-error', (payload) => {
      ctx.env.log.debug('Surface window action failed:', payload);
      state.playGameMenuOpen = false;
      features.play.cancelResetHold(true);
    });
    await this.subscribe('pal-global-pointer', (payload) => features.pointer.globalPointer(payload));
    await this.subscribe('pal-control-listener-status', (payload) => features.talk.controlListenerStatus(payload));
    await this.subscribe('pal-config-changed', (payload) => applyExternalConfig(ctx, payload));
    await this.subscribe('mirevan-notifications-changed', (payload) => features.notifications.changed(payload));
    await this.subscribe(AI_RUNTIME_STATUS_EVENT, (payload) => features.asking.runtimeStatus(payload));
    await this.subscribe('murro-chat-sessions-updated', () => chatSessionsChanged(ctx, 'chat-surface-update'));
    // The screens or the work area changed: follow them so the pet never
    // stays stranded outside the visible desktop.
    await this.subscribe('pal-display-changed', () => followDisplayChange(ctx));
  }

  private attachDomListeners(): void {
    const { ctx } = this;
    const { elements, features, state } = ctx;
    const win = ctx.env.window;
    // Page events may start what needs frames (a drag, a bubble), so each
    // wakes the loop, except the pointer tracking that only records.
    const on = <E extends Event>(
      target: EventTarget | null,
      type: string,
      handler: (event: E) => void,
      options?: AddEventListenerOptions & { wake?: boolean },
    ) => {
      const wake = options?.wake ?? true;
      target?.addEventListener(
        type,
        (event) => {
          try {
            handler(event as E);
          } catch (error) {
            this.report(`Listener ${type}`, error);
          }
          if (wake) this.ticker.wake();
        },
        options,
      );
    };
    const stop = (event: Event) => event.stopPropagation();

    on<PointerEvent>(elements.pal, 'pointerdown', (event) => features.pointer.pointerDown(event));
    on<PointerEvent>(elements.pal, 'pointermove', (event) => features.pointer.pointerMove(event));
    on<PointerEvent>(elements.pal, 'pointerup', (event) => features.pointer.pointerUp(event));
    on<PointerEvent>(elements.pal, 'pointercancel', (event) => features.pointer.pointerUp(event));
    on<MouseEvent>(elements.pal, 'contextmenu', (event) => {
      // The web view's own menu never opens on the pet.
      event.preventDefault();
      features.pointer.contextMenu(event);
    });
    on<PointerEvent>(elements.bubble, 'pointerenter', () => features.bubble.pointerEnter());
    on<PointerEvent>(elements.bubble, 'pointerleave', () => features.bubble.pointerLeave());
    on<MouseEvent>(elements.bubble, 'click', (event) => features.bubble.activate(event));
    on<KeyboardEvent>(elements.bubble, 'keydown', (event) => features.bubble.activate(event));
    on<WheelEvent>(win, 'wheel', (event) => features.pointer.wheel(event), { passive: false });
    // A held key repeats 25 or more times a second and changes nothing:
    // only a fresh press wakes the loop.
    on<KeyboardEvent>(
      elements.pal,
      'keydown',
      (event) => {
        features.play.keyDown(event);
        if (!event.repeat) this.ticker.wake();
      },
      { wake: false },
    );
    on<KeyboardEvent>(elements.pal, 'keyup', (event) => features.play.keyUp(event));
    on<SubmitEvent>(elements.chatForm, 'submit', (event) => {
      // The form never navigates the page.
      event.preventDefault();
      features.asking.submit(event);
    });
    on(elements.chatForm, 'pointerdown', stop);
    on(elements.chatForm, 'click', stop);
    on<MouseEvent>(elements.chatAttach, 'click', (event) => {
      event.preventDefault();
      event.stopPropagation();
      ctx.env.bridge
        .invoke('focus_pet_window')
        .catch((error: unknown) => ctx.env.log.debug('Pet window focus skipped:', error));
      (elements.chatFile as HTMLInputElement | null)?.click();
    });
    on(elements.chatFile, 'change', (event) => features.composer.fileChosen(event));
    const focusInput = (event: Event) => {
      event.stopPropagation();
      elements.chatInput?.focus();
    };
    on(elements.chatInput, 'pointerdown', focusInput);
    on(elements.chatInput, 'click', focusInput);
    on<KeyboardEvent>(elements.chatInput, 'keydown', (event) => {
      event.stopPropagation();
      features.composer.inputKeyDown(event);
    });
    on<MouseEvent>(elements.chatIndicator, 'click', (event) => {
      event.stopPropagation();
      features.chatSessions.toggleHistory();
    });
    on(elements.chatIndicator, 'pointerdown', stop);
    on(elements.chatHistory, 'pointerdown', stop);
    on<FocusEvent>(elements.pal, 'blur', (event) => features.play.palBlur(event));
    on<FocusEvent>(win, 'blur', (event) => features.play.windowBlur(event));
    on<PointerEvent>(
      win,
      'pointermove',
      (event) => {
        if (isStaleDragMove(state, event)) return;
        state.lastPointer = { screenX: event.screenX, screenY: event.screenY, x: event.screenX, y: event.screenY };
      },
      { wake: false },
    );
    on<StorageEvent>(win, 'storage', (event) => {
      if (event.key === CHAT_SESSIONS_KEY) chatSessionsChanged(ctx, 'chat-storage-update');
    });
  }
}
