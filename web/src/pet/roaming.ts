// Free-mode roaming on the page: hands the pure roaming modules the pet's
// state, the current world and sprite size, and the page's random source;
// joins the frame loop (one roaming step per frame, sleeping while the pet
// rests), follows a changed work area, and offers the releases the drag and
// mode code call.

import type { PetContext } from './context';
import { registerFeature, type RoamingFeature } from './features';
import { releaseIntoFreePhysics, type ReleaseOptions } from './core/roam/fall';
import { celebrationDue, followWorldChange, freeModeNextFrameAt, stepFreeMode } from './core/roam/free';
import { findWalkStretch, WALK_STEP_MS, type WalkKinetics } from './core/roam/walkStretch';
import { bubbleNextFrameAt } from './core/talk/bubbleTiming';
import { MAX_IDLE_SLEEP_MS } from './core/ticker';
import { createRoam, type Roam, type RoamInput } from './core/roam/roam';
import { sameWorld, sanitizePlatformWindows } from './core/world';
import { getWorld, palHeight, palWidth } from './geometry';
import { startWalkMove } from './shellDrawnSprite';
import { stopCarriedMove, type CarriedMove } from './core/place';
import { refreshNativeWorld, refreshPlatformWindows } from './desktopWorld';

// The surroundings of one roaming step as the page knows them now.
export function roamInput(ctx: PetContext): RoamInput {
  return {
    world: getWorld(ctx),
    palWidth: palWidth(ctx),
    palHeight: palHeight(ctx),
    platform: ctx.platform,
    config: ctx.config,
    gamePlatforms: ctx.features.games.platforms(),
    onRestStarted: (now) => ctx.features.chatter.restStarted(now),
  };
}

export function petRoam(ctx: PetContext): Roam {
  return createRoam(ctx.state, roamInput(ctx), ctx.random);
}

// A moving pet steps about 20 times a second, the rate at which its window
// follows it (the layout's own limit): the display frames in between would
// only cost rendering work without showing anything new, and each window
// move costs both processes work (measured on a walking pet: 20 moves a
// second cost about a point of a core less than 30). The loop sleeps this
// long and then takes the next display frame, so steps come 42 to 59 ms
// apart; sprite frames still change at their own times in between.
export const MOTION_FRAME_INTERVAL_MS = 42;

// Free-mode motion in the frame loop: one roaming step per frame, and a
// frame when the pet next moves, a walk the shell carries until the frame
// the features installed before it need.
export function installRoaming(ctx: PetContext): RoamingFeature {
  return registerFeature(ctx, 'roaming', {
    step: (delta, now) => {
      // A walk the shell carried: the step covers only the time after its
      // last step due.
      settleWalk(ctx, now);
      const covered = walkCoveredUntil.get(ctx);
      walkCoveredUntil.delete(ctx);
      const seconds = covered === undefined ? delta : Math.min(delta, Math.max(0, now - covered) / 1000);
      stepFreeMode(ctx.state, roamInput(ctx), seconds, ctx.random, now);
    },
    nextFrameAt: (now, earlier) => {
      const { state } = ctx;
      if (state.mode !== 'free' || state.dragging || state.teleport) return Number.POSITIVE_INFINITY;
      // The celebration shows from the next display frame on.
      if (celebrationDue(state, now)) return now;
      const motion = freeModeNextFrameAt(state, now);
      return motion <= now ? (carryWalk(ctx, now, earlier) ?? now + MOTION_FRAME_INTERVAL_MS) : motion;
    },
  });
}

// A walk the shell carries: when it began, the pet after each step, and the
// pet's carried move.
interface CarriedWalk {
  t0: number;
  after: WalkKinetics[];
  move: CarriedMove | null;
}

const carriedWalks = new WeakMap<PetContext, CarriedWalk>();
// The page time up to which a walk the shell carried has moved the pet.
const walkCoveredUntil = new WeakMap<PetContext, number>();
// The least time a walk is handed to the shell for: three of its steps
// cost the page three wakes and as many window moves, a carried walk one
// message to start it and the step that ends it.
export const WALK_CARRY_MIN_MS = 3 * WALK_STEP_MS;

// No walk is handed over before this time: the last one looked at decides
// something before it would last long enough.
const noWalkBefore = new WeakMap<PetContext, number>();

function stepsDue(walk: CarriedWalk, at: number): number {
  return Math.min(walk.after.length - 1, Math.max(0, Math.floor((at - walk.t0) / WALK_STEP_MS + 1e-6)));
}

// The walk the shell carries ends at `at`: the pet stands and moves as the
// steps due by then have left it. A walk the page ended meanwhile (a place
// written, the pet taken over) leaves the pet as that left it.
function settleWalk(ctx: PetContext, at: number): void {
  const walk = carriedWalks.get(ctx);
  if (!walk) return;
  carriedWalks.delete(ctx);
  if (!walk.move || ctx.state.carried !== walk.move) return;
  stopCarriedMove(ctx.state, at);
  walkCoveredUntil.set(ctx, walk.t0 + stepsDue(walk, at) * WALK_STEP_MS);
}

// A walk or climb along an edge, from starting off to braking before its
// target, is handed to the shell until the next thing the page must look
// at: the walk's next decision (its arrival, a turn, a new target), on a
// window the next window-list check (a window under the pet that moved or
// closed is noticed as before; elsewhere the check waits for the next wake,
// as it does for a resting pet), a bubble's next change, another feature's
// next frame, or a second. A check asked and not yet answered does not hold
// a walk back: the walk runs on the list the page would step on meanwhile,
// and an answer that changes the list wakes the page, whose step ends the
// walk where the pet stands. The end time, or null when the page steps it
// itself.
function carryWalk(ctx: PetContext, now: number, otherWake: number): number | null {
  const { state } = ctx;
  if (now < (noWalkBefore.get(ctx) ?? Number.NEGATIVE_INFINITY)) return null;
  const onWindow = state.edge.startsWith('window:');
  const until = Math.min(
    otherWake,
    now + MAX_IDLE_SLEEP_MS,
    onWindow ? state.nextPlatformRefreshAt : Number.POSITIVE_INFINITY,
    bubbleNextFrameAt(state, now, state.aiChat.active),
  );
  const maxSteps = Math.floor((until - now) / WALK_STEP_MS + 1e-6);
  if (maxSteps * WALK_STEP_MS < WALK_CARRY_MIN_MS) return null;
  const stretch = findWalkStretch(state, roamInput(ctx), now, maxSteps);
  if (!stretch) return null;
  const ms = (stretch.after.length - 1) * WALK_STEP_MS;
  if (ms < WALK_CARRY_MIN_MS) {
    // Looking again before that decision finds no longer a walk.
    if (stretch.decides) noWalkBefore.set(ctx, now + ms);
    return null;
  }
  const walk: CarriedWalk = { t0: now, after: stretch.after, move: null };
  walk.move = startWalkMove(
    ctx,
    now,
    { ms, step: WALK_STEP_MS, places: stretch.after.slice(1) },
    (from, at) => {
      const pet = walk.after[stepsDue(walk, at)];
      const start = walk.after[0];
      return {
        x: from.x + (pet.x - start.x),
        y: from.y + (pet.y - start.y),
        vx: pet.vx,
        targetVx: pet.targetVx,
        wallVelocity: pet.wallVelocity,
      };
    },
    () => {
      // Ended elsewhere (a place written, the sprite's play replaced): the
      // page steps on from where the pet stands.
      if (carriedWalks.get(ctx) !== walk) return;
      settleWalk(ctx, ctx.env.clock());
      ctx.wake();
    },
  );
  if (!walk.move) return null;
  carriedWalks.set(ctx, walk);
  return now + ms;
}

// The end of a drag: stand on what lies under the feet, cling to a touched
// wall, or fall.
export function releaseAfterDrag(ctx: PetContext, now: number, options: ReleaseOptions = {}): void {
  releaseIntoFreePhysics(petRoam(ctx), now, options);
  ctx.wake();
}

// The screens or the work area changed: read the work area again and, when
// it differs, drop the platform windows outside it, bring the pet into the
// new world (onto the new floor line or wall when it stood on one) and lay
// the window out again.
export async function followDisplayChange(ctx: PetContext): Promise<void> {
  const previous = ctx.nativeWorld;
  await refreshNativeWorld(ctx);
  if (sameWorld(previous, ctx.nativeWorld)) return;
  const { state } = ctx;
  // The pet is put in the new world from where a carried walk has brought
  // it.
  stopCarriedMove(state, ctx.env.clock());
  state.platformWindows = sanitizePlatformWindows(state.platformWindows, getWorld(ctx), ctx.platform);
  followWorldChange(state, roamInput(ctx), ctx.random);
  state.lastLayout = null;
  void ctx.requestLayout({ reason: 'display-change', visibility: 'visible' });
  void refreshPlatformWindows(ctx, ctx.env.clock(), true);
  ctx.wake();
}
