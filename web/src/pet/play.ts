// Play mode on the page: the play physics in the frame loop (fixed steps),
// the keyboard on the pet element with its focus (taken from the native side
// and given back, throttled), the blur reactions, the hold of the menu
// modifier with its meter, the air puff and the dash flash. The rules are
// core/play; this module feeds them the page's events.

import { showPlayFunctionBubble } from './chatterView';
import type { PetContext } from './context';
import { registerFeature, type PlayFeature } from './features';
import type { LayoutRecord, Rect } from './core/layout';
import {
  isMacPlatform,
  keyboardEventIsPlayMenuModifier,
  keyboardEventToPlayCommand,
  keyboardEventToPlayKey,
  resetPlayInput,
  setPlayKeyState,
  type PlayKey,
} from './core/play/keys';
import { createPlay, petAtRest, PLAY, PLAY_STEP_SECONDS, stepPlayFixed, type DashAxis, type Play, type PlayState } from './core/play/physics';
import { findPlayStretch, stretchStepsDue, type PlayStretch } from './core/play/carry';
import {
  cancelPlayResetHold,
  completePlayResetHold,
  playHoldMeterVisible,
  startPlayResetHold,
  stepPlayResetHold,
} from './core/play/resetHold';
import {
  currentPlayGameDefinition,
  playGameTokenRadius,
  playGameVisible,
  playHoldMeterRect,
  playTokenTouched,
} from './core/games/framework';
import { bubbleNextFrameAt } from './core/talk/bubbleTiming';
import { MAX_IDLE_SLEEP_MS, maxFrameStepSeconds } from './core/ticker';
import type { World } from './core/world';
import type { HoldMeter } from '../shared/generated/nativeCommands';
import { getWorld, palHeight, palWidth } from './geometry';
import { MOTION_FRAME_INTERVAL_MS, roamInput } from './roaming';
import { showPlayGameMenu } from './talk';
import { catchUpSpriteWithShell, SHELL_PLAY_MIN_MS, startSteppedMove } from './shellDrawnSprite';
import { stopCarriedMove, type CarriedMove } from './core/place';
import { px } from './core/tables';
import { LAYOUTING_CLASS } from './windowLayout';

export const PLAY_FOCUS_GRAB_MIN_INTERVAL_MS = 300;
// The second focus attempt of a scheduled grab, and the refocus after the
// window took the keyboard.
const PLAY_FOCUS_SECOND_TRY_MS = 90;
const PLAY_FOCUS_REFOCUS_MS = 30;
const AIR_PUFF_MAX_MS = 900;
const DASH_CLASSES = ['is-dashing', 'is-dash-horizontal', 'is-dash-vertical'];
// On the hold meter while the shell draws it in a window of its own.
export const SHELL_DRAWN_METER_CLASS = 'is-shell-drawn';

// The hold meter as the shell draws it: its place (world points), the
// bar's fill now and the time until it is full, and whether the hold
// completed.
export type ShellHoldMeter = HoldMeter;

// A stretch the shell carries: when it began (page time), the time gathered
// toward its first step then (seconds), the stretch and the pet's carried
// move.
interface CarriedStretch {
  t0: number;
  gathered: number;
  stretch: PlayStretch;
  move: CarriedMove | null;
}

export class PlayController {
  // Time left over by the fixed steps.
  private carry = 0;
  // The stretch the shell carries now, if any.
  private carried: CarriedStretch | null = null;
  // The page time up to which the physics has accounted for the time, when
  // a carried stretch was settled outside a frame.
  private accountedUntil: number | null = null;
  // The page time of the last frame's steps.
  private steppedUntil: number | null = null;
  private focusGrabPending = false;
  private lastFocusGrabAt = Number.NEGATIVE_INFINITY;
  // Set while the page itself takes the focus off the pet to give the
  // keyboard back, so its blur does not start a new grab.
  private releasing = false;
  // Watches the stage come back after a layout hid it under the focused pet.
  private stageWatch: MutationObserver | null = null;
  private readonly isMac: boolean;
  // Whether the shell draws the hold meter (null: not asked yet), and the
  // meter last sent to it.
  private meterInShell: boolean | null = null;
  private sentMeter: string | null = null;

  constructor(private readonly ctx: PetContext) {
    this.isMac = isMacPlatform(ctx.env.window.navigator?.platform ?? '');
  }

  play(): Play {
    const { ctx } = this;
    return createPlay(ctx.state, roamInput(ctx), ctx.random, {
      airJumpPuff: () => this.spawnAirJumpPuff(),
      dashEffect: (axis) => this.triggerPlayDashEffect(axis),
    });
  }

  update(delta: number, now: number): void {
    // Frames come about MOTION_FRAME_INTERVAL_MS apart while the pet moves,
    // further apart over a shown game: each steps by the whole time between.
    const pace = Math.max(MOTION_FRAME_INTERVAL_MS, this.ctx.features.games.framePaceMs());
    const limit = maxFrameStepSeconds(pace);
    this.settleStretch(now);
    let step = delta;
    if (this.accountedUntil !== null) {
      step = Math.max(0, now - this.accountedUntil) / 1000;
      this.accountedUntil = null;
      this.carry = Math.min(this.carry, limit);
    }
    this.carry = stepPlayFixed(this.play(), Math.min(limit, step), now, this.carry);
    this.steppedUntil = now;
  }

  // A play pet needs frames while it moves or input waits; standing still
  // it only needs its sprite's frames (keys wake the loop). A stretch on a
  // known path is carried by the shell until the next decision (or the
  // frame another feature needs, `earlier`).
  nextFrameAt(now: number, earlier = Number.POSITIVE_INFINITY): number {
    const { state } = this.ctx;
    const hold = this.holdNextFrameAt(now);
    if (state.mode !== 'play' || state.dragging || state.teleport) return hold;
    const until = Math.min(earlier, hold);
    const next = !petAtRest(state)
      ? (this.carryStretch(now, until) ?? now + MOTION_FRAME_INTERVAL_MS)
      : state.edge.startsWith('window:')
        ? Math.max(now, state.nextPlatformRefreshAt)
        : Number.POSITIVE_INFINITY;
    return Math.min(next, hold);
  }

  // The reset hold's next frame: every frame while the page draws its meter;
  // while the shell draws it (and fills its bar), only when the hold
  // completes or its full meter goes, and at once to end it outside play.
  private holdNextFrameAt(now: number): number {
    const { state } = this.ctx;
    const hold = state.playResetHold;
    if (!hold.active && !hold.completed) return Number.POSITIVE_INFINITY;
    if (state.mode !== 'play' || !this.meterDrawnByShell()) return now;
    return Math.max(now, hold.active ? hold.completeAt : hold.hideAt);
  }

  // Hands the stretch from now to the shell when it lasts long enough;
  // the time it ends, or null when the page steps on itself. The
  // window-list check ends a stretch only where the windows can change
  // the pet's way within it: on a window, or in the air (a landing).
  // Elsewhere it waits for the next wake, as it does for a resting pet.
  // A check asked and not yet answered does not hold a stretch back: the
  // stretch runs on the list the page would step on meanwhile, and an
  // answer that changes the list wakes the page, which ends the stretch.
  private carryStretch(now: number, earlier: number): number | null {
    const { ctx } = this;
    const { state } = ctx;
    if (this.carried) return this.carried.t0 + this.stretchMs(this.carried.gathered, this.carried.stretch.steps);
    if (!stretchGame(state)) return null;
    const until = Math.min(
      earlier,
      now + MAX_IDLE_SLEEP_MS,
      offWindows(state) ? Number.POSITIVE_INFINITY : state.nextPlatformRefreshAt,
      bubbleNextFrameAt(state, now, state.aiChat.active),
    );
    const gathered = this.carry;
    const maxSteps = Math.floor(((until - now) / 1000 + gathered) / PLAY_STEP_SECONDS + 1e-6);
    if (!(this.stretchMs(gathered, maxSteps) >= SHELL_PLAY_MIN_MS)) return null;
    const play = this.play();
    const stretch = findPlayStretch(play, {
      firstStepAt: now + (PLAY_STEP_SECONDS - gathered) * 1000,
      maxSteps,
      allowed: tokenFree(ctx, play.roam.input.palWidth, play.roam.input.palHeight, now),
      turns: true,
    });
    if (!stretch) return null;
    const ms = this.stretchMs(gathered, stretch.steps);
    if (ms < SHELL_PLAY_MIN_MS) return null;
    const last = stretch.after[stretch.steps];
    const first = stretch.after[0];
    const carried: CarriedStretch = { t0: now, gathered, stretch, move: null };
    const path = (_from: { x: number; y: number }, at: number) => {
      const pet = stretch.after[Math.min(stretch.steps, stretchStepsDue(gathered, (at - now) / 1000))];
      return { x: pet.x, y: pet.y, vx: pet.vx, vy: pet.vy, wallVelocity: pet.wallVelocity, targetVx: pet.targetVx };
    };
    carried.move = startSteppedMove(
      ctx,
      now,
      {
        ms,
        to: { x: last.x - first.x, y: last.y - first.y },
        elapsed: gathered * 1000,
        x: stretch.x,
        y: stretch.y,
        ...(stretch.turn
          ? { turn: { at: this.stretchMs(gathered, stretch.turn.step), action: stretch.turn.action, facing: stretch.turn.facing } }
          : {}),
      },
      path,
      () => {
        // Ended elsewhere (a place written, the sprite's play replaced): the
        // page steps on from where the pet stands.
        if (this.carried !== carried) return;
        this.settleStretch(ctx.env.clock());
        ctx.wake();
      },
    );
    if (!carried.move) return null;
    this.carried = carried;
    return now + ms;
  }

  // Milliseconds from the start of a stretch to the end of its last step.
  private stretchMs(gathered: number, steps: number): number {
    return (steps * PLAY_STEP_SECONDS - gathered) * 1000;
  }

  // A carried stretch ends at `now`: the pet stands and moves as the steps
  // due by then have left it (or as the page left it when it ended the move
  // meanwhile: a place written, the pet taken over), and the time after
  // them is left to the physics.
  private settleStretch(now: number): void {
    const carried = this.carried;
    if (!carried) return;
    this.carried = null;
    const { state } = this.ctx;
    const elapsed = Math.max(0, now - carried.t0) / 1000;
    const steps = Math.min(carried.stretch.steps, stretchStepsDue(carried.gathered, elapsed));
    const turn = carried.stretch.turn;
    if (turn && steps >= turn.step) {
      // The pet has turned as the shell shows it: its new action from the
      // frame the shell's clock gives.
      state.action = turn.action;
      state.facing = turn.facing;
      state.frameIndex = 0;
      state.frameClock = 0;
      catchUpSpriteWithShell(this.ctx);
    }
    if (carried.move && state.carried === carried.move) stopCarriedMove(state, now);
    this.carry = carried.gathered + elapsed - steps * PLAY_STEP_SECONDS;
    this.accountedUntil = now;
  }

  private pal(): HTMLElement | null {
    return this.ctx.elements.pal;
  }

  isPlayKeyboardActive(): boolean {
    return this.ctx.state.mode === 'play' && this.ctx.env.document.activeElement === this.pal();
  }

  private focusPal(): void {
    if (this.ctx.state.mode === 'play') this.pal()?.focus({ preventScroll: true });
  }

  // Takes the keyboard now. Never while the game menu is open: the pet
  // window brought to the front would cover the menu and swallow its clicks.
  focusPlayKeyboard(): void {
    const { ctx } = this;
    if (ctx.state.mode !== 'play' || ctx.state.playGameMenuOpen) return;
    this.focusPal();
    ctx.env.bridge.invoke('focus_pet_window').then(
      () => {
        this.focusPal();
        ctx.env.setTimer(() => this.focusPal(), PLAY_FOCUS_REFOCUS_MS);
      },
      (error: unknown) => ctx.env.log.debug('Pal keyboard focus skipped:', error),
    );
  }

  // A grab on the next frame and again 90 ms later, at most once per 300 ms,
  // so a focus that does not stick cannot flood the native side.
  schedulePlayKeyboardFocus(): void {
    const { ctx } = this;
    if (ctx.state.mode !== 'play' || ctx.state.playGameMenuOpen) return;
    const now = ctx.env.clock();
    if (this.focusGrabPending || now - this.lastFocusGrabAt < PLAY_FOCUS_GRAB_MIN_INTERVAL_MS) return;
    this.focusGrabPending = true;
    this.lastFocusGrabAt = now;
    ctx.env.requestFrame(() => this.focusPlayKeyboard());
    ctx.env.setTimer(() => {
      this.focusGrabPending = false;
      this.focusPlayKeyboard();
    }, PLAY_FOCUS_SECOND_TRY_MS);
  }

  deactivatePlayKeyboardFocus(): void {
    const { ctx } = this;
    resetPlayInput(ctx.state);
    const pal = this.pal();
    if (pal && ctx.env.document.activeElement === pal) {
      this.releasing = true;
      try {
        pal.blur();
      } finally {
        this.releasing = false;
      }
    }
    ctx.env.bridge
      .invoke('release_pet_keyboard_focus')
      .catch((error: unknown) => ctx.env.log.debug('Pal keyboard focus release skipped:', error));
  }

  // The pet lost the focus: no key stays held. A relayout that dropped it
  // gets it back; a move to the composer, a release by the page and a switch
  // to another window keep it where it went.
  onPalBlur(): void {
    const { ctx } = this;
    if (ctx.state.mode !== 'play') return;
    resetPlayInput(ctx.state);
    if (this.releasing) return;
    if (this.refocusWhenStageShows()) return;
    ctx.env.requestFrame(() => {
      if (ctx.state.mode !== 'play') return;
      const document = ctx.env.document;
      if (typeof document.hasFocus === 'function' && !document.hasFocus()) return;
      const active = document.activeElement;
      if (active === ctx.elements.chatInput || (active && ctx.elements.chatForm?.contains(active))) return;
      this.schedulePlayKeyboardFocus();
    });
  }

  // A layout that hides the stage while the window changes size (a bubble's
  // room given back) hides the focused pet, and the page drops its focus;
  // the window keeps the keyboard. The pet takes the focus back itself when
  // the stage shows again: no grab, no animation frame, no request to
  // activate the window. False when that does not apply (the stage shown,
  // the window without the keyboard, no way to watch the stage).
  private refocusWhenStageShows(): boolean {
    const { ctx } = this;
    const document = ctx.env.document;
    const body = document.body;
    const stageHidden = () => body.classList.contains(LAYOUTING_CLASS);
    if (!body || typeof MutationObserver === 'undefined' || !stageHidden()) return false;
    if (typeof document.hasFocus === 'function' && !document.hasFocus()) return false;
    if (this.stageWatch) return true;
    const watch = new MutationObserver(() => {
      if (stageHidden()) return;
      watch.disconnect();
      this.stageWatch = null;
      if (ctx.state.mode !== 'play' || ctx.state.playGameMenuOpen) return;
      if (typeof document.hasFocus === 'function' && !document.hasFocus()) return;
      // The focus went somewhere of the user's choosing meanwhile.
      const active = document.activeElement;
      if (active && active !== body) return;
      this.focusPal();
      if (document.activeElement !== this.pal()) this.schedulePlayKeyboardFocus();
    });
    watch.observe(body, { attributes: true, attributeFilter: ['class'] });
    this.stageWatch = watch;
    return true;
  }

  onWindowBlur(): void {
    if (this.ctx.state.mode === 'play') resetPlayInput(this.ctx.state);
  }

  onPlayKeyDown(event: KeyboardEvent): void {
    const { ctx } = this;
    if (!this.isPlayKeyboardActive()) return;
    if (keyboardEventIsPlayMenuModifier(event, this.isMac)) {
      event.preventDefault();
      event.stopPropagation();
      if (!event.repeat) this.startPlayResetHold();
      return;
    }
    const command = keyboardEventToPlayCommand(event);
    if (command) {
      event.preventDefault();
      event.stopPropagation();
      if (!event.repeat) showPlayFunctionBubble(ctx, command);
      return;
    }
    const key = keyboardEventToPlayKey(event);
    if (!key) return;
    event.preventDefault();
    event.stopPropagation();
    // The auto-repeat of a held key changes nothing.
    if (event.repeat && ctx.state.playKeys[key]) return;
    this.keyChanged(key, true, event.repeat);
  }

  // A key takes effect from its own time, whoever moves the pet: the steps
  // due before it run with the keys as they were. A stretch the shell
  // carries ends where the pet stands now; a pet the page steps is stepped
  // up to now; a pet that stood still has nothing to step, and its steps
  // start from the key. Otherwise the next frame's steps would also cover
  // the time before the key (the loop's sleep, or up to a motion frame), as
  // if the key had been down (or up) all that while: a tap's release would
  // come several steps into a full jump, and a run would start early or
  // stop early. The loop then takes the next frame. A field game the shell
  // draws steps the pet on its own clock, every display frame, and keeps a
  // resting pet still until its last step due: its next step takes the key.
  private keyChanged(key: PlayKey, down: boolean, repeat: boolean): void {
    const { ctx } = this;
    const { state } = ctx;
    const now = ctx.env.clock();
    if (this.carried) {
      this.settleStretch(now);
      ctx.wake();
    } else if (state.mode === 'play' && !state.dragging && !state.teleport && !ctx.features.games.stepsOnOwnClock()) {
      if (petAtRest(state)) {
        this.carry = 0;
        this.accountedUntil = now;
      } else if (this.stepUpTo(now)) this.accountedUntil = now;
    }
    setPlayKeyState(this.play(), key, down, repeat, now);
  }

  // Runs the steps due between the last step and `now`; false when the
  // last step is older than a frame may step (no frame stepped the pet
  // meanwhile: a drag, a teleport, a stay out of play), and the next frame
  // steps as it would have.
  private stepUpTo(now: number): boolean {
    const from = this.accountedUntil ?? this.steppedUntil;
    const pace = Math.max(MOTION_FRAME_INTERVAL_MS, this.ctx.features.games.framePaceMs());
    const limit = maxFrameStepSeconds(pace);
    if (from === null || !(now >= from) || (now - from) / 1000 > limit) return false;
    this.carry = stepPlayFixed(this.play(), (now - from) / 1000, now, this.carry);
    return true;
  }

  onPlayKeyUp(event: KeyboardEvent): void {
    const { ctx } = this;
    if (ctx.state.mode !== 'play') return;
    if (keyboardEventIsPlayMenuModifier(event, this.isMac)) {
      event.preventDefault();
      event.stopPropagation();
      this.cancelPlayResetHold(false);
      return;
    }
    if (keyboardEventToPlayCommand(event)) {
      event.preventDefault();
      event.stopPropagation();
      return;
    }
    const key = keyboardEventToPlayKey(event);
    if (!key) return;
    event.preventDefault();
    event.stopPropagation();
    this.keyChanged(key, false, false);
  }

  startPlayResetHold(): void {
    const { ctx } = this;
    if (!startPlayResetHold(ctx.state, ctx.env.clock())) return;
    this.setPlayResetHoldVisual(0);
    // The page's meter makes the window grow to take it in.
    if (!this.meterDrawnByShell()) this.layoutForMeter();
    ctx.wake();
  }

  private layoutForMeter(): void {
    const { ctx } = this;
    ctx.state.lastLayout = null;
    void ctx.requestLayout({ reason: 'play-reset-hold', visibility: 'visible' });
  }

  cancelPlayResetHold(force: boolean): void {
    if (!cancelPlayResetHold(this.ctx.state, force)) return;
    this.holdEnded();
  }

  completePlayResetHold(): void {
    const { ctx } = this;
    completePlayResetHold(ctx.state, ctx.env.clock());
    this.setPlayResetHoldVisual(1);
    showPlayGameMenu(ctx);
  }

  updatePlayResetHold(now: number): void {
    const step = stepPlayResetHold(this.ctx.state, now);
    if (step.kind === 'progress') this.setPlayResetHoldVisual(step.progress);
    else if (step.kind === 'completed') {
      this.setPlayResetHoldVisual(1);
      showPlayGameMenu(this.ctx);
    } else if (step.kind === 'ended') this.holdEnded();
  }

  private holdEnded(): void {
    this.setPlayResetHoldVisual(0);
    if (!this.meterDrawnByShell()) this.layoutForMeter();
  }

  setPlayResetHoldVisual(progress: number): void {
    const { ctx } = this;
    const hold = ctx.state.playResetHold;
    ctx.render.setRootStyleProperty('--play-reset-progress', Math.min(1, Math.max(0, progress)).toFixed(3));
    const meter = ctx.elements.playResetHold;
    showHoldMeter(meter, hold.active || hold.completed);
    meter?.classList.toggle('is-complete', hold.completed);
    if (this.meterDrawnByShell()) this.sendHoldMeter(getWorld(ctx));
  }

  playGameRects(world: World): Rect[] {
    const { state } = this.ctx;
    if (!playHoldMeterVisible(state) || this.meterDrawnByShell()) return [];
    return [playHoldMeterRect(world, state.playGame.mode === 'raw')];
  }

  placePlayGameElements(layout: LayoutRecord): void {
    const { ctx } = this;
    const visible = playHoldMeterVisible(ctx.state);
    showHoldMeter(ctx.elements.playResetHold, visible);
    if (this.meterDrawnByShell()) {
      // The work area may have changed under a shown meter.
      if (visible) this.sendHoldMeter(layout.world);
      return;
    }
    if (!visible) return;
    const rect = playHoldMeterRect(layout.world, ctx.state.playGame.mode === 'raw');
    ctx.render.setRootStyleProperty('--play-hold-x', px(rect.x - layout.windowX));
    ctx.render.setRootStyleProperty('--play-hold-y', px(rect.y - layout.windowY));
  }

  // Whether the shell draws the hold meter: wherever the page has one, until
  // it refuses.
  private meterDrawnByShell(): boolean {
    if (this.meterInShell === null) {
      const { ctx } = this;
      this.meterInShell = (ctx.env.window as unknown as Record<string, unknown> | undefined)?.__MIREVAN__ !== undefined;
      if (this.meterInShell) ctx.elements.playResetHold?.classList.add(SHELL_DRAWN_METER_CLASS);
    }
    return this.meterInShell;
  }

  // Sends the meter as the hold stands now, when it differs from the last
  // one sent. The bar's fill is sent with the time left until it is full:
  // the shell fills it on its own timer.
  private sendHoldMeter(world: World): void {
    const { ctx } = this;
    const { state } = ctx;
    const hold = state.playResetHold;
    const now = ctx.env.clock();
    let meter: ShellHoldMeter = { visible: false };
    if (playHoldMeterVisible(state)) {
      const rect = playHoldMeterRect(world, state.playGame.mode === 'raw');
      meter = {
        visible: true,
        x: rect.x,
        y: rect.y,
        width: rect.width,
        height: rect.height,
        progress: hold.completed ? 1 : Math.min(1, Math.max(0, (now - hold.startedAt) / Math.max(1, hold.completeAt - hold.startedAt))),
        fullInMs: hold.active ? Math.max(0, hold.completeAt - now) : 0,
        complete: hold.completed,
      };
    }
    // The fill and its time change with the clock: a meter counts as sent
    // while its place and its stage (filling, complete) stay.
    const key = JSON.stringify({ ...meter, progress: undefined, fullInMs: undefined });
    if (key === this.sentMeter) return;
    if (!meter.visible && this.sentMeter === null) return;
    this.sentMeter = meter.visible ? key : null;
    ctx.env.bridge.invoke('draw_hold_meter', { meter }).catch((error: unknown) => {
      if (!this.meterInShell) return;
      ctx.env.log.warn('The shell does not draw the hold meter; the page draws it:', error);
      this.meterInShell = false;
      this.sentMeter = null;
      ctx.elements.playResetHold?.classList.remove(SHELL_DRAWN_METER_CLASS);
      if (playHoldMeterVisible(ctx.state)) {
        this.layoutForMeter();
        ctx.wake();
      }
    });
  }

  // A puff under the feet of an air jump, placed from the pet element's live
  // position (the last layout may lag behind).
  spawnAirJumpPuff(): void {
    const { ctx } = this;
    const stage = ctx.elements.stage;
    const pal = this.pal();
    if (!stage || !pal) return;
    const width = palWidth(ctx);
    const size = Math.max(26, width * 0.58);
    const puff = ctx.env.document.createElement('span');
    puff.className = 'pal-air-puff';
    puff.style.width = px(size);
    puff.style.height = px(size);
    puff.style.left = px(pal.offsetLeft + width / 2 - size / 2);
    puff.style.top = px(pal.offsetTop + palHeight(ctx) - 0.32 * size);
    stage.append(puff);
    const remove = () => puff.remove();
    puff.addEventListener('animationend', remove, { once: true });
    ctx.env.setTimer(remove, AIR_PUFF_MAX_MS);
  }

  triggerPlayDashEffect(axis: DashAxis): void {
    const { ctx } = this;
    const pal = this.pal();
    ctx.state.playDashEffectToken += 1;
    const token = ctx.state.playDashEffectToken;
    if (!pal) return;
    pal.classList.remove(...DASH_CLASSES);
    // Reading the layout restarts the animation when the classes return.
    void pal.offsetWidth;
    pal.classList.add('is-dashing', `is-dash-${axis}`);
    ctx.env.setTimer(() => {
      if (ctx.state.playDashEffectToken === token) pal.classList.remove(...DASH_CLASSES);
    }, PLAY.dashEffectMs);
  }
}

// Shows or hides the hold meter. A hidden meter's rect leaves the window's
// layout with it, and the window shrinks back to the pet at the next
// layout, so its fade-out would hardly be seen: it ends at once instead of
// keeping the page compositing frames for it.
function showHoldMeter(meter: HTMLElement | null | undefined, shown: boolean): void {
  if (!meter || meter.classList.contains('is-active') === shown) return;
  meter.classList.toggle('is-active', shown);
  if (!shown) for (const animation of meter.getAnimations?.() ?? []) animation.finish();
}

// Whether the pet holds on to something no window-list check can take
// away: the desktop's floor or sides, or a game's platform.
function offWindows(state: PetContext['state']): boolean {
  return state.behavior === 'attached' && !state.edge.startsWith('window:');
}

// The games over which a stretch may be carried: none, or the collect game,
// whose tokens stand still (each is looked at along the way).
function stretchGame(state: PetContext['state']): boolean {
  if (!playGameVisible(state)) return true;
  return currentPlayGameDefinition(state.playGame).kind === 'collect';
}

// While the collect game is shown, a stretch stops before a step in which
// the pet would touch a token.
function tokenFree(ctx: PetContext, palWidth: number, palHeight: number, now: number): ((state: PlayState) => boolean) | undefined {
  const game = ctx.state.playGame;
  if (!playGameVisible(ctx.state)) return undefined;
  const definition = currentPlayGameDefinition(game);
  const live = game.collectibles.filter((item) => !item.collected);
  return (state) =>
    !live.some(
      (item) =>
        !(typeof item.cooldownUntil === 'number' && item.cooldownUntil > now) &&
        playTokenTouched({ state, palWidth, palHeight }, item, playGameTokenRadius(definition, item)),
    );
}

export function installPlay(ctx: PetContext): PlayFeature {
  const play = new PlayController(ctx);
  return registerFeature(ctx, 'play', {
    beforePhysics: (now) => play.updatePlayResetHold(now),
    step: (delta, now) => play.update(delta, now),
    nextFrameAt: (now, earlier) => play.nextFrameAt(now, earlier),
    keyDown: (event) => play.onPlayKeyDown(event),
    keyUp: (event) => play.onPlayKeyUp(event),
    palBlur: () => play.onPalBlur(),
    windowBlur: () => play.onWindowBlur(),
    focusKeyboard: () => play.focusPlayKeyboard(),
    deactivateKeyboardFocus: () => play.deactivatePlayKeyboardFocus(),
    startResetHold: () => play.startPlayResetHold(),
    cancelResetHold: (force) => play.cancelPlayResetHold(force),
    completeResetHold: () => play.completePlayResetHold(),
    layoutRects: (world) => play.playGameRects(world),
    placeElements: (layout) => play.placePlayGameElements(layout),
    applyLayoutInput: (input) => {
      if (input === 'focus-play') play.schedulePlayKeyboardFocus();
    },
  });
}
