// The hold that opens the play game menu: holding the menu modifier for 3 s
// in play mode fills a meter; when it is full the menu opens and the full
// meter stays 420 ms. Releasing early hides it; a completed hold ignores the
// release and ends on its own. Pure over `state.playResetHold`.

import type { PetState, PlayResetHold } from '../state';
import { PLAY } from './physics';

type HoldState = Pick<PetState, 'mode' | 'playResetHold'>;

export function idleHold(): PlayResetHold {
  return { active: false, startedAt: 0, completeAt: 0, hideAt: 0, completed: false };
}

// Starts the hold (play mode only, not while one runs). True when started.
export function startPlayResetHold(state: HoldState, now: number): boolean {
  if (state.mode !== 'play' || state.playResetHold.active) return false;
  state.playResetHold = { active: true, startedAt: now, completeAt: now + PLAY.gameMenuHoldMs, hideAt: 0, completed: false };
  return true;
}

// Ends the hold; a completed one stays unless forced. True when it ended.
export function cancelPlayResetHold(state: HoldState, force: boolean): boolean {
  const hold = state.playResetHold;
  if (hold.completed && !force) return false;
  const changed = hold.active || hold.completed;
  state.playResetHold = idleHold();
  return changed;
}

export function completePlayResetHold(state: HoldState, now: number): void {
  state.playResetHold = {
    ...state.playResetHold,
    active: false,
    completed: true,
    hideAt: now + PLAY.gameMenuCompleteVisibleMs,
  };
}

export type HoldStep =
  | { kind: 'idle' }
  | { kind: 'progress'; progress: number }
  | { kind: 'completed' }
  | { kind: 'ended' };

// One frame of the hold: its progress, its completion (the caller opens the
// menu) or its end.
export function stepPlayResetHold(state: HoldState, now: number): HoldStep {
  const hold = state.playResetHold;
  if (state.mode !== 'play') return cancelPlayResetHold(state, true) ? { kind: 'ended' } : { kind: 'idle' };
  if (hold.active) {
    const progress = (now - hold.startedAt) / Math.max(1, hold.completeAt - hold.startedAt);
    if (progress >= 1) {
      completePlayResetHold(state, now);
      return { kind: 'completed' };
    }
    return { kind: 'progress', progress };
  }
  if (hold.completed && now >= hold.hideAt) {
    cancelPlayResetHold(state, true);
    return { kind: 'ended' };
  }
  return { kind: 'idle' };
}

export function playHoldMeterVisible(state: HoldState): boolean {
  return state.mode === 'play' && (state.playResetHold.active || state.playResetHold.completed);
}
