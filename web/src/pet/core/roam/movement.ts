// Free-mode movement: walking along horizontal edges and climbing vertical
// ones toward the move target with a braking profile, noticing an edge that
// vanished, and the ballistic air step with wall catch and landing.

import { clamp } from '../../../shared/config';
import { approach, finishAttach, setVerticalAction, targetVelocityForDistance, type AttachOptions } from './attach';
import { ensureMoveTarget, maybeStartEdgeBehavior, randomHorizontalAcceleration, settleMoveTarget } from './decisions';
import {
  edgeTarget,
  findEdgeById,
  findLandingEdge,
  findWallCatchEdge,
  FLOOR_EDGE_ID,
  movementRange,
  verticalContactEdgeAtCurrentPosition,
  type Edge,
  type HorizontalEdge,
  type VerticalEdge,
} from './edges';
import { applyFreeAirSteering, releaseIntoFreePhysics } from './fall';
import { attachedEdgeId, gravity, readMoveTarget, setAction, setFacing, type Roam } from './roam';

function nonNegativeOr(value: number, fallback: () => number): number {
  return Number.isFinite(value) && value >= 0 ? value : fallback();
}

// One walking step on a horizontal edge.
export function updateHorizontalEdge(roam: Roam, edge: HorizontalEdge, delta: number, now: number): void {
  const { state, input } = roam;
  const range = movementRange(edge, input);
  if (!range) return;
  state.y = edge.y - input.palHeight;
  state.x = clamp(state.x, range.min, range.max);

  if (maybeStartEdgeBehavior(roam, edge, now)) return;
  if (!ensureMoveTarget(roam, edge)) return;
  const target = readMoveTarget(state);
  if (!target) return;

  const acceleration = nonNegativeOr(target.acceleration, () => randomHorizontalAcceleration(roam));
  // A target beyond a range that shrank (a narrower window) is walked to the
  // range's end, where the pet settles instead of running in place.
  const goal = clamp(target.value, range.min, range.max);
  const distance = goal - state.x;
  const settleDistance = Math.max(2, Math.min(8, 0.06 * input.palWidth));
  const settleSpeed = Math.max(8, 0.12 * target.speed);
  if (Math.abs(distance) <= settleDistance && Math.abs(state.vx) <= settleSpeed) {
    state.x = goal;
    state.vx = 0;
    state.targetVx = 0;
    settleMoveTarget(roam, edge, now);
    return;
  }

  const desired = targetVelocityForDistance(distance, target.speed, acceleration);
  state.targetVx = desired;
  state.vx = acceleration > 0 ? approach(state.vx, desired, acceleration * delta) : desired;
  state.x += state.vx * delta;
  if ((distance > 0 && state.x > goal) || (distance < 0 && state.x < goal)) {
    state.x = goal;
    state.vx = 0;
    state.targetVx = 0;
  }
  if (state.x <= range.min) {
    state.x = range.min;
    state.vx = Math.max(0, state.vx);
  } else if (state.x >= range.max) {
    state.x = range.max;
    state.vx = Math.min(0, state.vx);
  }

  if (Math.abs(state.vx) > 6 || Math.abs(desired) > 6) {
    const direction = state.vx !== 0 ? state.vx : desired;
    setFacing(state, direction);
    setAction(state, direction > 0 ? 'run_right' : 'run_left');
  } else {
    setAction(state, 'idle');
  }
}

// One climbing step on a vertical edge: the same scheme along y.
export function updateVerticalEdge(roam: Roam, edge: VerticalEdge, delta: number, now: number): void {
  const { state, input } = roam;
  const placement = edgeTarget(edge, state, input);
  const range = movementRange(edge, input);
  if (!placement || !range) return;
  state.x = placement.x;
  state.y = clamp(state.y, range.min, range.max);

  if (maybeStartEdgeBehavior(roam, edge, now)) return;
  if (!ensureMoveTarget(roam, edge)) return;
  const target = readMoveTarget(state);
  if (!target) return;

  const acceleration = nonNegativeOr(target.acceleration, () => 0.45 * gravity(input.config));
  const goal = clamp(target.value, range.min, range.max);
  const distance = goal - state.y;
  const settleDistance = Math.max(2, Math.min(8, 0.05 * input.palHeight));
  const settleSpeed = Math.max(6, 0.16 * target.speed);
  if (Math.abs(distance) <= settleDistance && Math.abs(state.wallVelocity) <= settleSpeed) {
    state.y = goal;
    state.wallVelocity = 0;
    settleMoveTarget(roam, edge, now);
    return;
  }

  const desired = targetVelocityForDistance(distance, target.speed, acceleration);
  state.wallVelocity = acceleration > 0 ? approach(state.wallVelocity, desired, acceleration * delta) : desired;
  state.wallDirection =
    Math.sign(state.wallVelocity) || Math.sign(desired) || Math.sign(state.wallDirection) || -1;
  state.y += state.wallVelocity * delta;
  if ((distance > 0 && state.y > goal) || (distance < 0 && state.y < goal)) {
    state.y = goal;
    state.wallVelocity = 0;
  }
  state.y = clamp(state.y, range.min, range.max);
  setVerticalAction(state, edge);
}

// The attached edge as it is now; when it is gone (the window moved away,
// closed or shrank) the pet starts falling from where it is.
export function currentAttachedEdge(roam: Roam, now: number): Edge | null {
  const { state } = roam;
  const edge = findEdgeById(roam.edges, attachedEdgeId(state) ?? state.edge);
  if (edge) {
    state.edge = edge.id;
    state.attachedEdge = edge;
    return edge;
  }
  state.edge = 'falling';
  state.attachedEdge = null;
  state.behavior = 'air';
  state.moveTarget = null;
  state.airTarget = null;
  state.vy = Math.max(state.vy, 0);
  releaseIntoFreePhysics(roam, now, { allowWallSeek: state.mode === 'free', vy: state.vy });
  return null;
}

function inTheAir(edge: string): boolean {
  return edge === 'jumping' || edge === 'falling';
}

// The ballistic air step: steer (only when falling freely), move, then catch
// a wall, land on an edge or reach the floor.
function updateAir(roam: Roam, delta: number, now: number): void {
  const { state, input } = roam;
  const previous = { x: state.x, y: state.y };
  const previousBottom = state.y + input.palHeight;
  if (!state.airTarget) applyFreeAirSteering(roam, delta);
  state.x += state.vx * delta;
  state.vy += gravity(input.config) * delta;
  state.y += state.vy * delta;

  // A steered fall also takes hold of a side it has come within reach of:
  // the steering aims at a side's placement and eases off in the last
  // points, so it would otherwise stop just short of the side it chose.
  const wall =
    findWallCatchEdge(roam.edges, input, previous, state) ??
    (state.airTarget ? null : verticalContactEdgeAtCurrentPosition(roam.edges, input, state));
  if (endAirStep(roam, wall, previousBottom, now, { landed: true })) return;
  setAction(state, 'jump');
}

// The end of an air step that moved the pet: it takes hold of the wall it
// caught, lands on an edge its feet crossed (not the one it drops through)
// or on the floor. False when it is still in the air.
export function endAirStep(
  roam: Roam,
  wall: VerticalEdge | null,
  previousBottom: number,
  now: number,
  landing: AttachOptions,
): boolean {
  const { state, input } = roam;
  if (wall) {
    finishAttach(roam, wall, { wallDirection: state.vy < 0 ? -1 : 1 });
    return true;
  }
  const edge = findLandingEdge(roam.edges, input, {
    position: state,
    vy: state.vy,
    previousBottom,
    nextBottom: state.y + input.palHeight,
    isDropThroughEdge: input.isDropThroughEdge ? (candidate) => input.isDropThroughEdge?.(candidate, now) ?? false : undefined,
  });
  if (edge) {
    finishAttach(roam, edge, landing);
    return true;
  }
  if (state.y + input.palHeight < input.world.bottom) return false;
  state.y = input.world.bottom - input.palHeight;
  finishAttach(roam, FLOOR_EDGE_ID, landing);
  return true;
}

// Holds a resting pet in its place on the edge.
function holdOnEdge(roam: Roam, edge: Edge): void {
  const { state, input } = roam;
  const range = movementRange(edge, input);
  if (edge.orientation === 'horizontal') {
    state.y = edge.y - input.palHeight;
    if (range) state.x = clamp(state.x, range.min, range.max);
    return;
  }
  const placement = edgeTarget(edge, state, input);
  if (placement) state.x = placement.x;
  if (range) state.y = clamp(state.y, range.min, range.max);
}

// The free-mode step.
export function updateFree(roam: Roam, delta: number, now: number): void {
  const { state } = roam;
  if (now < state.celebrateUntil) setAction(state, 'reviewed');
  if (inTheAir(state.edge)) {
    updateAir(roam, delta, now);
    return;
  }
  const edge = currentAttachedEdge(roam, now);
  if (!edge) return;
  if (now < state.pauseUntil) {
    holdOnEdge(roam, edge);
    return;
  }
  if (edge.orientation === 'horizontal') updateHorizontalEdge(roam, edge, delta, now);
  else updateVerticalEdge(roam, edge, delta, now);
}
