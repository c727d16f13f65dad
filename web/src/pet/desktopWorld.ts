// The pet's world at run time: the native work area read once at boot (else
// the browser's screen), keeping the pet inside it, and the throttled refresh
// of the other applications' windows it may stand on.

import type { PetContext } from './context';
import { setPlace, stopCarriedMove } from './core/place';
import { keepInside, normalizeNativeWorld, sanitizePlatformWindows, type PlatformWindow } from './core/world';
import { getWorld, palHeight, palWidth } from './geometry';
import { followCarriedMove } from './shellDrawnSprite';

export async function refreshNativeWorld(ctx: PetContext): Promise<void> {
  try {
    ctx.nativeWorld = normalizeNativeWorld(await ctx.env.bridge.invoke('get_display_bounds'), ctx.platform);
  } catch (error) {
    ctx.env.log.debug('Native display bounds unavailable, using browser screen:', error);
    ctx.nativeWorld = null;
  }
}

// Puts the pet at (x, y): a carried move ends, and at once the shell's play
// that carried it.
export function placePet(ctx: PetContext, x: number, y: number): void {
  setPlace(ctx.state, x, y);
  followCarriedMove(ctx);
}

// Puts the pet inside the world, from where a carried move has brought it
// (the move ends).
export function keepInsideWorld(ctx: PetContext): void {
  const { state } = ctx;
  stopCarriedMove(state, ctx.env.clock());
  const { x, y } = keepInside(state, getWorld(ctx), palWidth(ctx), palHeight(ctx));
  placePet(ctx, x, y);
}

// Starts a platform-window query when none is in flight and the throttle
// allows (always with `force`). A failure empties the list and waits the
// retry delay. The loop is woken only when the answer changed the list or
// the query failed: an unchanged list changes no step, and a pet the shell
// carries meanwhile goes on undisturbed.
export async function refreshPlatformWindows(ctx: PetContext, now: number, force = false): Promise<void> {
  const { state, platform } = ctx;
  if (state.platformRefreshBusy) return;
  if (!force && now < state.nextPlatformRefreshAt) return;
  state.platformRefreshBusy = true;
  state.nextPlatformRefreshAt = now + platform.refreshMs;
  let changed = true;
  try {
    const answer = await ctx.env.bridge.invoke('get_platform_windows');
    const windows = sanitizePlatformWindows(answer, getWorld(ctx), platform);
    changed = !sameWindows(state.platformWindows, windows);
    if (changed) state.platformWindows = windows;
  } catch (error) {
    ctx.env.log.debug('Platform window refresh skipped:', error);
    state.platformWindows = [];
    state.nextPlatformRefreshAt = ctx.env.clock() + platform.retryMs;
  } finally {
    state.platformRefreshBusy = false;
    // A sleeping loop (a resting pet) looks at the new list at once: its
    // edge may have moved or gone.
    if (changed) ctx.wake();
  }
}

function sameWindows(a: readonly PlatformWindow[], b: readonly PlatformWindow[]): boolean {
  return (
    a.length === b.length &&
    a.every((w, i) => w.id === b[i].id && w.x === b[i].x && w.y === b[i].y && w.width === b[i].width && w.height === b[i].height)
  );
}
