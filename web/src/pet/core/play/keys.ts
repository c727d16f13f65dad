// The play keyboard: which keys steer the pet, which give a reply, which is
// the menu modifier (Command on a Mac, Alt elsewhere), the held keys with
// the jump press buffer and the jump release, and single and double taps of
// the arrows (letting go of a wall, dashes). Pure over the pet's state; the
// page owns the listeners and the focus.

import type { PlayKeys } from '../state';
import { cutPlayJumpShort, PLAY, startPlayDash, tryReleaseFromWallByDirection, type DashAxis, type Play, type PlayState } from './physics';

export type PlayKey = keyof PlayKeys;
export type ArrowKey = 'left' | 'right' | 'up' | 'down';
export type PlayCommand = 'positive' | 'tsundere';

const KEY_MAP: Readonly<Record<string, PlayKey>> = Object.freeze({
  ArrowLeft: 'left',
  ArrowRight: 'right',
  ArrowUp: 'up',
  ArrowDown: 'down',
  ' ': 'jump',
  Spacebar: 'jump',
  Shift: 'boost',
});

export function keyboardEventToPlayKey(event: { key: string }): PlayKey | null {
  return Object.hasOwn(KEY_MAP, event.key) ? KEY_MAP[event.key] : null;
}

export function keyboardEventToPlayCommand(event: { key: string }): PlayCommand | null {
  const key = String(event.key ?? '').toLowerCase();
  if (key === 'z') return 'positive';
  if (key === 'x') return 'tsundere';
  return null;
}

// True on a Mac when the platform string names an Apple system.
export function isMacPlatform(platform: string): boolean {
  return /Mac|iPhone|iPad|iPod/.test(platform);
}

export function keyboardEventIsPlayMenuModifier(event: { key: string; code?: string }, isMac: boolean): boolean {
  if (isMac) return event.key === 'Meta' || event.code === 'MetaLeft' || event.code === 'MetaRight';
  return event.key === 'Alt' || event.code === 'AltLeft' || event.code === 'AltRight';
}

// Every play key let go and every pending press forgotten. The air jump
// count stays.
export function resetPlayInput(state: PlayState): void {
  const keys = state.playKeys;
  for (const key of Object.keys(keys) as PlayKey[]) keys[key] = false;
  state.playJumpQueuedUntil = 0;
  state.playJumpHolding = false;
  state.playJumpHoldUntil = 0;
  state.playJumpCutQueued = false;
  state.playDropThrough = null;
  state.playDashCooldownUntil = 0;
  state.playLastTapAt = { left: 0, right: 0, up: 0, down: 0 };
}

const TAPS: Readonly<Record<ArrowKey, { axis: DashAxis; direction: 1 | -1 }>> = Object.freeze({
  left: { axis: 'horizontal', direction: -1 },
  right: { axis: 'horizontal', direction: 1 },
  up: { axis: 'vertical', direction: -1 },
  down: { axis: 'vertical', direction: 1 },
});

// A fresh press of an arrow: let go of a wall pointing away from it, or a
// dash on the second press of the same arrow within 260 ms (the pair is used
// up whether or not the dash could move).
export function handlePlayDirectionalTap(play: Play, key: ArrowKey, now: number): void {
  const { state } = play;
  const tap = TAPS[key];
  if (tap.axis === 'horizontal' && tryReleaseFromWallByDirection(play, tap.direction)) {
    state.playLastTapAt[key] = now;
    return;
  }
  const last = state.playLastTapAt[key];
  if (last && now - last <= PLAY.dashDoubleTapMs && !(now < state.playDashCooldownUntil)) {
    startPlayDash(play, tap.axis, tap.direction, now);
    state.playLastTapAt[key] = 0;
    return;
  }
  state.playLastTapAt[key] = now;
}

// One play key goes down or up. `repeat` marks the keyboard's auto-repeat,
// which never starts a jump, a tap or a dash.
export function setPlayKeyState(play: Play, key: string, down: boolean, repeat: boolean, now: number): void {
  const { state } = play;
  if (!Object.hasOwn(state.playKeys, key)) return;
  const playKey = key as PlayKey;
  if (state.mode !== 'play') {
    state.playKeys[playKey] = false;
    return;
  }
  const wasDown = state.playKeys[playKey];
  state.playKeys[playKey] = down;
  const fresh = down && !wasDown && !repeat;
  if (playKey === 'jump') {
    if (fresh) {
      state.playJumpHolding = true;
      state.playJumpCutQueued = false;
      state.playJumpQueuedUntil = now + PLAY.jumpBufferMs;
    } else if (!down && wasDown) {
      state.playJumpHolding = false;
      state.playJumpHoldUntil = 0;
      const inAir = state.edge === 'jumping' || state.edge === 'falling';
      if (state.playJumpQueuedUntil && !inAir) state.playJumpCutQueued = true;
      else cutPlayJumpShort(play);
    }
    return;
  }
  if (fresh && playKey !== 'boost') handlePlayDirectionalTap(play, playKey, now);
}
