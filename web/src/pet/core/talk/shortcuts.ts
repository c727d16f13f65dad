// What the pet does with the global shortcuts and the related shell events:
// the Control double tap (free <-> standby, or out of play), the play toggle,
// the play reset hold's key state, the play game menu's visibility and game
// choice, failures of auxiliary windows, and the listener status that turns
// into the permission hint (at most once every 12 s).

import type { PetState } from '../state';
import type { ModeController } from './modes';
import { CONTROL_PERMISSION_HINT } from './texts';

export const PERMISSION_HINT_INTERVAL_MS = 12000;
export const PERMISSION_HINT_DURATION_MS = 8500;

export const PLAY_GAME_MODES = Object.freeze(['raw', 'coinRush', 'mouseTease', 'rainning', 'bossDodge', 'basketToss'] as const);
export type PlayGameMode = (typeof PLAY_GAME_MODES)[number];

// A named game, else "coinRush".
export function playGameModeFrom(payload: unknown): PlayGameMode {
  return (PLAY_GAME_MODES as readonly unknown[]).includes(payload) ? (payload as PlayGameMode) : 'coinRush';
}

export type ControlTapDecision = 'ignore' | 'exit-play' | 'enter-standby' | 'enter-free';
export type PlayTapDecision = 'ignore' | 'enter-play' | 'exit-play';

type TapState = Pick<PetState, 'mode' | 'teleport' | 'modeTransitionBusy'>;

export function controlTapDecision(state: TapState): ControlTapDecision {
  if (state.modeTransitionBusy || state.teleport) return 'ignore';
  if (state.mode === 'play') return 'exit-play';
  return state.mode === 'free' ? 'enter-standby' : 'enter-free';
}

// The play toggle also waits for a Control change being started: entering
// play between the standby set-up and its teleport would mix the two modes.
export function playTapDecision(state: TapState): PlayTapDecision {
  if (state.modeTransitionBusy || state.teleport) return 'ignore';
  return state.mode === 'play' ? 'exit-play' : 'enter-play';
}

// True when a hint may be shown now: the first one at once, later ones only
// 12 s after the last.
export function permissionHintDue(lastHintAt: number | null, now: number): boolean {
  return lastHintAt === null || now - lastHintAt >= PERMISSION_HINT_INTERVAL_MS;
}

export interface ShortcutEffects {
  clock(): number;
  showBubble(text: string, options: { placement: 'top' | 'side'; durationMs: number }): void;
  // The play reset hold (its own module): start, cancel (force also cancels
  // a completed hold), complete now; `holdActive` tells whether one runs.
  startPlayResetHold(): void;
  cancelPlayResetHold(force: boolean): void;
  completePlayResetHold(): void;
  holdActive(): boolean;
  showPlayGameMenu(): void;
  hidePlayGameMenu(): void;
  resetPlayInput(): void;
  resetPlayGameProgress(options: { forceAttachToStart: boolean }): void;
  requestLayout(transaction: Record<string, unknown>): void;
  log?(message: string, detail: unknown): void;
}

export type ListenerStatus = 'unknown' | 'ready' | 'permission-needed' | string;

export class ShortcutController {
  controlListenerStatus: ListenerStatus = 'unknown';
  controlPermissionStatus: Record<string, unknown> | null = null;
  // Page time of the last hint; null until the first.
  lastHintAt: number | null = null;

  constructor(
    private readonly state: PetState,
    private readonly modes: ModeController,
    private readonly fx: ShortcutEffects,
  ) {}

  // "pal-control-double". Resolves once the change has started (or was
  // refused); the result tells what was decided.
  async handleControlDouble(): Promise<ControlTapDecision> {
    const decision = controlTapDecision(this.state);
    if (decision === 'exit-play') this.modes.exitPlayMode();
    else if (decision === 'enter-standby') await this.modes.guarded(() => this.modes.enterStandby());
    else if (decision === 'enter-free') await this.modes.guarded(() => this.modes.enterFree());
    return decision;
  }

  // "pal-play-toggle".
  handlePlayToggle(): PlayTapDecision {
    const decision = playTapDecision(this.state);
    if (decision === 'enter-play') this.modes.enterPlayMode();
    else if (decision === 'exit-play') this.modes.exitPlayMode();
    return decision;
  }

  // "pal-option-state": the play key held down starts the reset hold;
  // releasing it cancels the hold unless it completed.
  handlePlayOptionState(payload: unknown): void {
    if (payload === true) {
      if (this.state.mode === 'play') this.fx.startPlayResetHold();
    } else {
      this.fx.cancelPlayResetHold(false);
    }
  }

  // "pal-play-game-menu-request".
  handlePlayGameMenuRequest(): void {
    if (this.state.mode !== 'play') return;
    if (this.fx.holdActive()) this.fx.completePlayResetHold();
    else this.fx.showPlayGameMenu();
  }

  // "pal-play-game-selected".
  selectPlayGameMode(payload: unknown): PlayGameMode {
    const game = playGameModeFrom(payload);
    const state = this.state;
    state.playGame.mode = game;
    if (state.mode !== 'play') {
      state.playGame.initialized = false;
      return game;
    }
    state.playGameMenuOpen = false;
    this.fx.resetPlayInput();
    this.fx.cancelPlayResetHold(true);
    this.fx.resetPlayGameProgress({ forceAttachToStart: true });
    this.fx.hidePlayGameMenu();
    this.fx.requestLayout({
      reason: 'play-game-switch',
      visibility: 'visible',
      input: 'focus-play',
      priority: 'interactive',
      waitForReady: true,
      skipHiddenLayout: true,
    });
    return game;
  }

  // "pal-play-game-menu-visibility".
  handlePlayGameMenuVisibility(payload: unknown): void {
    this.state.playGameMenuOpen = Boolean(payload);
  }

  // "pal-surface-error": the pet no longer believes a game menu is open.
  handleSurfaceError(payload: unknown): void {
    this.fx.log?.('Surface window action failed:', payload);
    this.state.playGameMenuOpen = false;
    this.fx.cancelPlayResetHold(true);
  }

  // "pal-control-listener-status". True when the hint was shown.
  handleControlListenerStatus(payload: unknown): boolean {
    const status = typeof payload === 'string' ? payload : String(payload);
    this.controlListenerStatus = status;
    if (status === 'ready') return false;
    const now = this.fx.clock();
    if (!permissionHintDue(this.lastHintAt, now)) return false;
    this.lastHintAt = now;
    this.state.lastControlPermissionHintAt = now;
    this.fx.showBubble(CONTROL_PERMISSION_HINT, { placement: 'top', durationMs: PERMISSION_HINT_DURATION_MS });
    return true;
  }

  // The answer of `get_control_permission_status` (or null).
  handleControlPermissionSnapshot(record: unknown): boolean {
    const value = record !== null && typeof record === 'object' ? (record as Record<string, unknown>) : null;
    this.controlPermissionStatus = value;
    return this.handleControlListenerStatus(value?.ready === true ? 'ready' : 'permission-needed');
  }
}
