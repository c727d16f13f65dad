// When the platform windows are asked for again, as pure functions of the
// page clock: at most one request in flight, at most one per refresh
// interval unless forced, and a longer wait after a failure. The page runs
// the request itself and reports back through these functions.

import type { PetState } from '../state';
import type { PlatformTable } from '../tables';
import type { PlatformWindow, World } from '../world';

export type PlatformRefreshState = Pick<PetState, 'platformRefreshBusy' | 'nextPlatformRefreshAt' | 'platformWindows'>;

export function platformRefreshDue(state: PlatformRefreshState, now: number, force = false): boolean {
  if (state.platformRefreshBusy) return false;
  return force || !(now < state.nextPlatformRefreshAt);
}

export function beginPlatformRefresh(
  state: PlatformRefreshState,
  now: number,
  platform: Pick<PlatformTable, 'refreshMs'>,
): void {
  state.platformRefreshBusy = true;
  state.nextPlatformRefreshAt = now + platform.refreshMs;
}

// The answer arrived: it replaces the whole list.
export function finishPlatformRefresh(state: PlatformRefreshState, windows: PlatformWindow[]): void {
  state.platformWindows = windows;
  state.platformRefreshBusy = false;
}

// The request failed at `now`: no platforms until a retry after the retry
// delay succeeds.
export function failPlatformRefresh(
  state: PlatformRefreshState,
  now: number,
  platform: Pick<PlatformTable, 'retryMs'>,
): void {
  state.platformWindows = [];
  state.nextPlatformRefreshAt = now + platform.retryMs;
  state.platformRefreshBusy = false;
}

// True when two work areas are the same rectangle (a null area is the
// browser's screen, equal only to another null).
export function sameWorld(a: World | null, b: World | null): boolean {
  if (a === null || b === null) return a === b;
  return a.left === b.left && a.top === b.top && a.width === b.width && a.height === b.height;
}
