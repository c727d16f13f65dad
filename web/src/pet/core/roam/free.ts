// The free-mode entry points the page calls: one step of roaming per frame,
// the follow-up to a changed work area, and when the next frame is needed.
// Each step also repairs a position that stopped being a number (the pet
// goes back to the floor) and ends with the pet inside the world.

import type { RandomTools } from '../random';
import type { PetState } from '../state';
import { keepInside, spawnPosition } from '../world';
import { finishAttach } from './attach';
import { edgeTarget, findEdgeById, FLOOR_EDGE_ID } from './edges';
import { updateFree } from './movement';
import { attachedEdgeId, createRoam, type Roam, type RoamInput, type RoamState } from './roam';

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

// Whether the celebration of a free-mode start is due and not shown yet:
// the start lands the pet in a rest, and only a step shows the celebration.
export function celebrationDue(state: Pick<PetState, 'celebrateUntil' | 'action'>, now: number): boolean {
  return now < state.celebrateUntil && state.action !== 'reviewed';
}

// When a free-mode pet next needs a frame: a resting pet holds still until
// its rest ends, or until the platform windows are asked for again when it
// rests on a window (so a window that moves or closes is noticed), once it
// shows the celebration that is due; anything else moves every frame.
export function freeModeNextFrameAt(
  state: Pick<PetState, 'behavior' | 'edge' | 'pauseUntil' | 'nextPlatformRefreshAt' | 'celebrateUntil' | 'action'>,
  now: number,
): number {
  if (state.behavior !== 'attached' || !(now < state.pauseUntil) || celebrationDue(state, now)) return now;
  const onWindow = state.edge.startsWith('window:');
  return onWindow ? Math.max(now, Math.min(state.pauseUntil, state.nextPlatformRefreshAt)) : state.pauseUntil;
}
