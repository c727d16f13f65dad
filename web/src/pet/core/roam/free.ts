// The free-mode entry points the page calls: one step of roaming per frame,
// the follow-up to a changed work area, and when the next frame is needed.
// Each step also repairs a position that stopped being a number (the pet
// goes back to the floor) and ends with the pet inside the world.

import type { RandomTools } from '../random';
import type { PetState } from '../state';
import { keepInside, spawnPosition } from '../world';
import { finishAttach, setVerticalAction } from './attach';
import { clamp } from '../../../shared/config';
import { edgeTarget, findEdgeById, FLOOR_EDGE_ID, movementRange, type VerticalEdge } from './edges';
import { updateFree } from './movement';
import { attachedEdgeId, createRoam, gravity, readMoveTarget, type Roam, type RoamInput, type RoamState } from './roam';

// The longest time step of the motion, in seconds; a longer frame is run as
// several steps (a moving pet gets about 20 frames a second).
export const MAX_STEP_SECONDS = 0.05;
// The longest time a frame may cover, in seconds: a page that was paused
// does not make the pet jump.
export const MAX_FRAME_SECONDS = 0.1;

function finiteOrZero(value: number): number {
  return Number.isFinite(value) ? value : 0;
}

// Velocities that are not numbers become 0; a position that is not a number
// puts the pet back on the floor (at its x when that is still a number, else
// where it first appeared). True when the position had to be repaired.
export function recoverLostPosition(roam: Roam): boolean {
  const { state, input } = roam;
  state.vx = finiteOrZero(state.vx);
  state.targetVx = finiteOrZero(state.targetVx);
  state.vy = finiteOrZero(state.vy);
  state.wallVelocity = finiteOrZero(state.wallVelocity);
  if (Number.isFinite(state.x) && Number.isFinite(state.y)) return false;
  if (!Number.isFinite(state.x)) state.x = spawnPosition(input.config, input.world, input.palHeight).x;
  state.y = input.world.bottom - input.palHeight;
  finishAttach(roam, FLOOR_EDGE_ID, { vxDirection: state.facing });
  return true;
}

function keepRoamInsideWorld(roam: Roam): void {
  const { state, input } = roam;
  const inside = keepInside(state, input.world, input.palWidth, input.palHeight);
  state.x = inside.x;
  state.y = inside.y;
}

// One free-mode frame of `delta` seconds ending at page time `now` (ms), in
// equal steps of at most MAX_STEP_SECONDS.
export function stepFreeMode(
  state: RoamState,
  input: RoamInput,
  delta: number,
  random: RandomTools,
  now: number,
): void {
  const roam = createRoam(state, input, random);
  recoverLostPosition(roam);
  const total = Number.isFinite(delta) && delta > 0 ? Math.min(delta, MAX_FRAME_SECONDS) : 0;
  const steps = Math.max(1, Math.ceil(total / MAX_STEP_SECONDS - 1e-9));
  const step = total / steps;
  for (let index = 0; index < steps; index += 1) {
    updateFree(roam, step, now - (steps - 1 - index) * step * 1000);
    keepRoamInsideWorld(roam);
  }
}

// The work area changed (a monitor was plugged in or removed, the resolution
// or the panels changed): the pet is brought inside the new world and, when
// it stands on an edge that still exists, put in its place there (on the new
// floor line, at the new wall). An edge that no longer exists makes the next
// free step start a fall. Works in every mode.
export function followWorldChange(state: RoamState, input: RoamInput, random: RandomTools): void {
  const roam = createRoam(state, input, random);
  recoverLostPosition(roam);
  keepRoamInsideWorld(roam);
  if (state.behavior !== 'attached') return;
  const edge = findEdgeById(roam.edges, attachedEdgeId(state) ?? state.edge);
  if (!edge) return;
  const placement = edgeTarget(edge, state, input);
  if (!placement) return;
  state.attachedEdge = edge;
  state.x = placement.x;
  state.y = placement.y;
}

// When a free-mode pet next needs a frame: a resting pet holds still until
// its rest ends, or until the platform windows are asked for again when it
// rests on a window (so a window that moves or closes is noticed); anything
// else moves every frame.
export function freeModeNextFrameAt(
  state: Pick<PetState, 'behavior' | 'edge' | 'pauseUntil' | 'nextPlatformRefreshAt'>,
  now: number,
): number {
  if (state.behavior !== 'attached' || !(now < state.pauseUntil)) return now;
  const onWindow = state.edge.startsWith('window:');
  return onWindow ? Math.max(now, Math.min(state.pauseUntil, state.nextPlatformRefreshAt)) : state.pauseUntil;
}

// A walk along an edge at its full speed (on the floor or a window's top,
// or up or down a side), which goes on unchanged until `until` (page ms),
// the next decision, or a step short of where it starts braking toward its
// target: its axis, speed (points a second along it) and how long it lasts
// (ms). Each free step of such a walk only adds speed x time to x (or y),
// so whoever carries it on may take the place from the time. Null for
// anything else (at rest, in the air, accelerating or braking, a random
// acceleration per step).
export function straightWalk(
  state: RoamState,
  input: RoamInput,
  random: RandomTools,
  now: number,
  until: number,
): { axis: 'x' | 'y'; velocity: number; ms: number } | null {
  if (state.mode !== 'free' || state.behavior !== 'attached') return null;
  if (now < state.pauseUntil || now < state.celebrateUntil) return null;
  const roam = createRoam(state, input, random);
  const edge = findEdgeById(roam.edges, attachedEdgeId(state) ?? state.edge);
  const range = edge ? movementRange(edge, input) : null;
  const target = readMoveTarget(state);
  if (!edge || !range || !target || target.edgeId !== edge.id || target.axis !== range.axis) return null;
  const horizontal = edge.orientation === 'horizontal';
  // As the walking and climbing steps take it (a horizontal target without
  // one draws a random one at every step: not carried).
  const acceleration =
    Number.isFinite(target.acceleration) && target.acceleration >= 0
      ? target.acceleration
      : horizontal
        ? Number.NaN
        : 0.45 * gravity(input.config);
  if (Number.isNaN(acceleration)) return null;
  const speed = target.speed;
  const velocity = horizontal ? state.vx : state.wallVelocity;
  const distance = clamp(target.value, range.min, range.max) - (horizontal ? state.x : state.y);
  if (!(speed > 6) || Math.abs(velocity) !== speed || Math.sign(velocity) !== Math.sign(distance)) return null;
  if (horizontal) {
    if (state.action !== (velocity > 0 ? 'run_right' : 'run_left')) return null;
  } else {
    // The climbing row the step keeps setting.
    const probe = { action: state.action, spriteRotation: 0, frameIndex: 0, frameClock: 0, wallDirection: state.wallDirection };
    setVerticalAction(probe as RoamState, edge as VerticalEdge);
    if (Math.sign(state.wallDirection) !== Math.sign(velocity) || probe.action !== state.action) return null;
  }
  const braking = acceleration > 0 ? (speed * speed) / (2 * acceleration) : 0;
  const settling = Math.max(2, Math.min(8, (horizontal ? 0.06 : 0.05) * (horizontal ? input.palWidth : input.palHeight)));
  const free = Math.abs(distance) - Math.max(braking, settling) - speed * MAX_STEP_SECONDS;
  const ms = Math.min((free / speed) * 1000, until - now, state.nextDecisionAt - now);
  return ms > 0 ? { axis: horizontal ? 'x' : 'y', velocity, ms } : null;
}
