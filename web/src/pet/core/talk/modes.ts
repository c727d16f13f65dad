// The pet's three modes and the changes between them. "free": it roams on
// its own. "standby": it floats next to the cursor waiting for the user.
// "play": the user steers it. Each mode is an object with `enter` and
// `exit`; the controller runs a change as exit of the old mode then enter of
// the new one, under a busy guard so that a second shortcut arriving while a
// change awaits (the cursor answer, the teleport start) is refused instead of
// leaving a mixed state. The page's effects (teleport, chat surface, layout,
// roaming) are passed in as `ModeEffects`.

import { setPlace, stopCarriedMove } from '../place';
import type { RandomSource } from '../random';
import type { PetMode, PetState } from '../state';
import type { Point, World } from '../world';
import { hideBubbleNow } from './bubbleTiming';
import { clampTeleportTarget, cursorTarget, settlesBefore, type CursorAnswer, type TeleportOptions, type Timers } from './teleport';

// How long standby waits for the cursor answer before it uses the last
// pointer seen (or the pet's place): a shell that never answers must not
// hold the busy guard, and with it every Control tap, forever.
export const CURSOR_ANSWER_LIMIT_MS = 1000;

export interface RuntimeSnapshot {
  mode: PetMode;
  x: number;
  y: number;
  vx: number;
  targetVx: number;
  vy: number;
  wallVelocity: number;
  wallDirection: number;
  edge: string;
  attachedEdgeId: string | null;
  behavior: PetState['behavior'];
  action: string;
  facing: number;
  spriteRotation: number;
  bubbleVisible: boolean;
  bubbleClosingUntil: number;
  bubblePlacement: PetState['bubblePlacement'];
  bubbleAutoHideAt: number;
  bubbleAutoHideStartedAt?: number;
  bubbleAutoHideDurationMs?: number;
  bubblePaused?: boolean;
  bubbleSessionId?: string | null;
  bubbleAction?: Record<string, unknown> | null;
  bubbleText?: string;
  playJumpHolding?: boolean;
  playJumpHoldUntil?: number;
  playJumpCutQueued?: boolean;
  playJumpQueuedUntil?: number;
  playAirJumpsRemaining?: number;
  playDashCooldownUntil?: number;
}

function edgeId(edge: Record<string, unknown> | null): string | null {
  const id = edge?.id;
  return typeof id === 'string' || typeof id === 'number' ? String(id) : null;
}

// A copy of the runtime fields. Times are absolute page-clock values, so a
// restored countdown that already ran out closes at once.
export function snapshotRuntimeState(state: PetState, bubbleText: string): RuntimeSnapshot {
  return {
    mode: state.mode,
    x: state.x,
    y: state.y,
    vx: state.vx,
    targetVx: state.targetVx,
    vy: state.vy,
    wallVelocity: state.wallVelocity,
    wallDirection: state.wallDirection,
    edge: state.edge,
    attachedEdgeId: edgeId(state.attachedEdge),
    behavior: state.behavior,
    action: state.action,
    facing: state.facing,
    spriteRotation: state.spriteRotation,
    bubbleVisible: state.bubbleVisible,
    bubbleClosingUntil: state.bubbleClosingUntil,
    bubblePlacement: state.bubblePlacement,
    bubbleAutoHideAt: state.bubbleAutoHideAt,
    bubbleAutoHideStartedAt: state.bubbleAutoHideStartedAt,
    bubbleAutoHideDurationMs: state.bubbleAutoHideDurationMs,
    bubblePaused: state.bubblePaused,
    bubbleSessionId: state.bubbleSessionId,
    bubbleAction: state.bubbleAction,
    bubbleText,
    playJumpHolding: state.playJumpHolding,
    playJumpHoldUntil: state.playJumpHoldUntil,
    playJumpCutQueued: state.playJumpCutQueued,
    playJumpQueuedUntil: state.playJumpQueuedUntil,
    playAirJumpsRemaining: state.playAirJumpsRemaining,
    playDashCooldownUntil: state.playDashCooldownUntil,
  };
}

// Copies a snapshot back; missing optional fields take their empty values.
// The attached edge is looked up again by id (null when it is gone: the next
// step starts a fall). Returns the bubble text to set, or undefined to keep
// the current one; nothing happens for a missing snapshot.
export function restoreRuntimeState(
  state: PetState,
  snapshot: RuntimeSnapshot | null | undefined,
  findEdge: (id: string) => Record<string, unknown> | null,
  maxAirJumps: number,
): { bubbleText: string | undefined } | null {
  if (!snapshot) return null;
  state.mode = snapshot.mode;
  setPlace(state, snapshot.x, snapshot.y);
  state.vx = snapshot.vx;
  state.targetVx = snapshot.targetVx;
  state.vy = snapshot.vy;
  state.wallVelocity = snapshot.wallVelocity;
  state.wallDirection = snapshot.wallDirection;
  state.edge = snapshot.edge;
  state.attachedEdge = snapshot.attachedEdgeId === null ? null : findEdge(snapshot.attachedEdgeId);
  state.behavior = snapshot.behavior;
  state.action = snapshot.action;
  state.facing = snapshot.facing;
  state.spriteRotation = snapshot.spriteRotation;
  state.bubbleVisible = snapshot.bubbleVisible;
  state.bubbleClosingUntil = snapshot.bubbleClosingUntil;
  state.bubblePlacement = snapshot.bubblePlacement;
  state.bubbleAutoHideAt = snapshot.bubbleAutoHideAt;
  state.bubbleAutoHideStartedAt = snapshot.bubbleAutoHideStartedAt ?? 0;
  state.bubbleAutoHideDurationMs = snapshot.bubbleAutoHideDurationMs ?? 0;
  state.bubblePaused = snapshot.bubblePaused ?? false;
  state.bubbleSessionId = snapshot.bubbleSessionId ?? null;
  state.bubbleAction = snapshot.bubbleAction ?? null;
  state.playJumpHolding = snapshot.playJumpHolding ?? false;
  state.playJumpHoldUntil = snapshot.playJumpHoldUntil ?? 0;
  state.playJumpCutQueued = snapshot.playJumpCutQueued ?? false;
  state.playJumpQueuedUntil = snapshot.playJumpQueuedUntil ?? 0;
  state.playAirJumpsRemaining = snapshot.playAirJumpsRemaining ?? maxAirJumps;
  state.playDashCooldownUntil = snapshot.playDashCooldownUntil ?? 0;
  state.lastLayout = null;
  return { bubbleText: snapshot.bubbleText };
}

// Which step the physics dispatcher runs this frame.
export type PhysicsStep = 'drag' | 'teleport' | 'standby' | 'play' | 'free';

export function physicsStepFor(state: Pick<PetState, 'dragging' | 'teleport' | 'mode'>): PhysicsStep {
  if (state.dragging) return 'drag';
  if (state.teleport) return 'teleport';
  return state.mode;
}

// What the page does for the mode changes.
export interface ModeEffects {
  clock(): number;
  random: RandomSource;
  world(): World;
  palSize(): { width: number; height: number };
  // `get_cursor_position`; null when it failed.
  cursorAnswer(): Promise<CursorAnswer | null>;
  timers: Timers;
  // Creates the teleport and resolves once its clock runs.
  startTeleport(to: Point, options: TeleportOptions): Promise<void>;
  bubbleText(): string;
  setBubbleText(text: string): void;
  // Re-applies the bubble element's classes and tab stop from the state.
  applyBubbleState(): void;
  setAiChatActive(active: boolean): void;
  hideChatHistory(): void;
  refreshChatIndicator(): void;
  hideAvatarMenu(): void;
  hidePlayGameMenu(): void;
  refreshPlatformWindows(force: boolean): void;
  findEdge(id: string): Record<string, unknown> | null;
  setRunDirection(direction: 1 | -1): void;
  startFreeFallOrAttach(): void;
  releaseIntoFreePhysics(options: { allowWallSeek: boolean }): void;
  // Re-resolves the attached edge and attaches again; false when there is
  // no edge to attach to.
  reattach(options: { runDirection: 1 | -1; wallDirection: 1 | -1 }): boolean;
  keepInsideWorld(): void;
  resetPlayInput(): void;
  deactivatePlayKeyboardFocus(): void;
  setPlayGameActive(active: boolean): void;
  ensurePlayGameInitialized(): void;
  renderPlayGame(): void;
  updatePlayGameHud(): void;
  requestLayout(transaction: Record<string, unknown>): void;
  celebrateMs: number;
  maxAirJumps: number;
  log?(message: string, error: unknown): void;
}

// A mode: `enter` sets the pet up in it, `exit` leaves it. `enter` may be
// asynchronous (it settles once any teleport has started).
export interface ModeObject {
  readonly name: PetMode;
  enter(from: PetMode): Promise<boolean> | boolean;
  exit(to: PetMode): boolean;
}

const sign = (value: number, otherwise: 1 | -1): 1 | -1 => (value > 0 ? 1 : value < 0 ? -1 : otherwise);

export class ModeController {
  readonly modes: Readonly<Record<PetMode, ModeObject>>;

  constructor(
    private readonly state: PetState,
    private readonly fx: ModeEffects,
  ) {
    this.modes = Object.freeze({
      free: { name: 'free', enter: () => this.enterFree(), exit: () => true },
      standby: { name: 'standby', enter: () => this.enterStandby(), exit: () => true },
      play: { name: 'play', enter: () => this.enterPlayMode(), exit: () => this.exitPlayMode() },
    } satisfies Record<PetMode, ModeObject>);
  }

  get busy(): boolean {
    return this.state.modeTransitionBusy || this.state.teleport !== null;
  }

  // Runs a change under the busy guard. False when refused (busy or a
  // teleport) or when the change failed (logged).
  async guarded(change: () => Promise<boolean> | boolean): Promise<boolean> {
    if (this.busy) return false;
    this.state.modeTransitionBusy = true;
    try {
      return await change();
    } catch (error) {
      this.fx.log?.('Control mode transition skipped:', error);
      return false;
    } finally {
      this.state.modeTransitionBusy = false;
    }
  }

  private hideBubbleAndHistory(): void {
    hideBubbleNow(this.state);
    this.fx.hideChatHistory();
    this.fx.applyBubbleState();
  }

  // Free -> standby: a teleport to the cursor; the composer opens on arrival.
  async enterStandby(): Promise<boolean> {
    const state = this.state;
    if (state.mode !== 'free' || state.teleport) return false;
    const { width, height } = this.fx.palSize();
    let answer: CursorAnswer | null = null;
    const question = this.fx.cursorAnswer().then(
      (value) => {
        answer = value;
      },
      (error: unknown) => this.fx.log?.('Cursor position unavailable:', error),
    );
    const deadline = this.fx.clock() + CURSOR_ANSWER_LIMIT_MS;
    if (!(await settlesBefore(question, deadline, () => this.fx.clock(), this.fx.timers))) {
      this.fx.log?.('Cursor position unavailable:', 'no answer in time');
    }
    // Anything may have happened while the cursor answer was awaited.
    if (state.mode !== 'free' || state.teleport) return false;
    stopCarriedMove(state, this.fx.clock());
    const target = clampTeleportTarget(
      cursorTarget(answer, state.lastPointer, { x: state.x, y: state.y }, width, height),
      this.fx.world(),
      width,
      height,
    );
    state.standbyReturnTarget = { x: state.x, y: state.y };
    state.mode = 'standby';
    state.edge = 'floating';
    state.attachedEdge = null;
    state.behavior = 'floating';
    state.vy = 0;
    state.openChatAfterTeleport = true;
    this.hideBubbleAndHistory();
    this.fx.setAiChatActive(false);
    this.fx.refreshChatIndicator();
    await this.fx.startTeleport(target, { onComplete: 'standby-chat' });
    return true;
  }

  // Standby -> free: a teleport home; `finishEnterFree` runs on arrival.
  async enterFree(): Promise<boolean> {
    const state = this.state;
    if (state.mode !== 'standby' || state.teleport) return false;
    const target = state.standbyReturnTarget ?? { x: state.x, y: state.y };
    state.openChatAfterTeleport = false;
    this.hideBubbleAndHistory();
    this.fx.hideAvatarMenu();
    state.vy = 0;
    await this.fx.startTeleport(target, { onComplete: 'free' });
    return true;
  }

  // The arrival of the return teleport: free mode begins with a short
  // celebration.
  finishEnterFree(): void {
    const state = this.state;
    state.mode = 'free';
    state.openChatAfterTeleport = false;
    this.hideBubbleAndHistory();
    this.fx.refreshChatIndicator();
    this.fx.hideAvatarMenu();
    this.fx.hidePlayGameMenu();
    state.teleport = null;
    state.standbyReturnTarget = null;
    this.fx.refreshPlatformWindows(true);
    state.celebrateUntil = this.fx.clock() + this.fx.celebrateMs;
    this.fx.setRunDirection(this.fx.random() < 0.5 ? -1 : 1);
    state.action = 'reviewed';
    this.fx.startFreeFallOrAttach();
    this.fx.requestLayout({ reason: 'free-enter', visibility: 'visible' });
  }

  enterPlayMode(): boolean {
    const state = this.state;
    if (state.teleport || state.mode === 'play') return false;
    stopCarriedMove(state, this.fx.clock());
    state.playDesktopSnapshot = snapshotRuntimeState(state, this.fx.bubbleText()) as unknown as Record<string, unknown>;
    state.mode = 'play';
    this.hideBubbleAndHistory();
    this.fx.refreshChatIndicator();
    state.pauseUntil = 0;
    state.celebrateUntil = 0;
    state.moveTarget = null;
    state.airTarget = null;
    this.fx.resetPlayInput();
    this.fx.hideAvatarMenu();
    this.fx.hidePlayGameMenu();
    this.fx.refreshPlatformWindows(true);
    this.fx.setPlayGameActive(true);
    this.fx.ensurePlayGameInitialized();
    const resumed = state.playSnapshot as unknown as RuntimeSnapshot | null;
    if (resumed) {
      this.restore({ ...resumed, mode: 'play' });
    } else {
      state.playAirJumpsRemaining = this.fx.maxAirJumps;
      if (state.edge === 'floating' || state.behavior === 'floating') {
        this.fx.releaseIntoFreePhysics({ allowWallSeek: false });
      } else if (state.behavior === 'attached') {
        const attached = this.fx.reattach({
          runDirection: sign(state.vx, 1),
          wallDirection: sign(state.wallVelocity, sign(state.wallDirection, -1)),
        });
        if (!attached) this.fx.releaseIntoFreePhysics({ allowWallSeek: false });
      } else if (state.behavior !== 'air') {
        this.fx.releaseIntoFreePhysics({ allowWallSeek: false });
      }
    }
    this.fx.renderPlayGame();
    this.fx.updatePlayGameHud();
    this.fx.requestLayout({
      reason: 'play-enter',
      visibility: 'visible',
      input: 'focus-play',
      priority: 'interactive',
      waitForReady: true,
      skipHiddenLayout: true,
    });
    return true;
  }

  // Back to the mode, place and bubble of the moment play began.
  exitPlayMode(): boolean {
    const state = this.state;
    if (state.teleport || state.mode !== 'play') return false;
    stopCarriedMove(state, this.fx.clock());
    state.playSnapshot = { ...snapshotRuntimeState(state, this.fx.bubbleText()), mode: 'play' } as unknown as Record<
      string,
      unknown
    >;
    this.fx.setPlayGameActive(false);
    this.fx.hidePlayGameMenu();
    this.fx.renderPlayGame();
    this.fx.deactivatePlayKeyboardFocus();
    state.moveTarget = null;
    state.airTarget = null;
    state.pauseUntil = 0;
    state.celebrateUntil = 0;
    const desktop = state.playDesktopSnapshot as unknown as RuntimeSnapshot | null;
    state.playDesktopSnapshot = null;
    // Without a desktop snapshot the pet still must not stay in play.
    this.restore(desktop ?? { ...snapshotRuntimeState(state, this.fx.bubbleText()), mode: 'free' });
    this.fx.keepInsideWorld();
    this.fx.requestLayout({ reason: 'play-exit-restore', visibility: 'visible' });
    return true;
  }

  private restore(snapshot: RuntimeSnapshot): void {
    const restored = restoreRuntimeState(this.state, snapshot, (id) => this.fx.findEdge(id), this.fx.maxAirJumps);
    if (restored?.bubbleText !== undefined) this.fx.setBubbleText(restored.bubbleText);
    this.fx.applyBubbleState();
  }
}
