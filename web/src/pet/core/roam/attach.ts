// The motion primitives the decisions, the walking step and the fall share:
// attaching to an edge, setting the run direction, the climbing action, the
// braking profile, and the two free-mode jumps (a hop in place or along the
// edge, and an arc jump onto another edge).

import { clamp } from '../../../shared/config';
import { edgeTarget, floorEdge, movementRange, resolveEdge, type Edge, type VerticalEdge } from './edges';
import {
  gravity,
  jumpVelocity,
  readAirTarget,
  runSpeed,
  setAction,
  setFacing,
  type AirTarget,
  type Roam,
  type RoamState,
} from './roam';

// Moves a value toward a target by at most `amount`, never past it.
export function approach(current: number, target: number, amount: number): number {
  if (current < target) return Math.min(current + amount, target);
  return Math.max(current - amount, target);
}

// The signed speed that reaches `maxSpeed` and brakes in time to stop after
// `distance` at the given deceleration (no braking when it is not positive).
export function targetVelocityForDistance(distance: number, maxSpeed: number, acceleration: number): number {
  if (distance === 0) return 0;
  const speed = acceleration <= 0 ? maxSpeed : Math.min(maxSpeed, Math.sqrt(2 * acceleration * Math.abs(distance)));
  return Math.sign(distance) * speed;
}

// Faces and runs that way at full speed at once.
export function setRunDirection(roam: Roam, direction: number): void {
  const sign = direction >= 0 ? 1 : -1;
  setFacing(roam.state, sign);
  roam.state.vx = sign * runSpeed(roam.input.config);
  roam.state.targetVx = roam.state.vx;
}

// The climbing action: the run rows turned toward the wall, up or down.
export function setVerticalAction(state: RoamState, edge: VerticalEdge): void {
  const wallOnLeft = edge.kind === 'desktopLeftWall' || edge.kind === 'windowRight';
  const up = state.wallDirection < 0;
  if (wallOnLeft) setAction(state, up ? 'move_up_left' : 'move_down_left');
  else setAction(state, up ? 'move_up_right' : 'move_down_right');
}

// +1 leaves a wall to the right (the desktop's left wall, a window's right
// side), -1 to the left.
export function awayDirectionFromVerticalEdge(edge: Edge): 1 | -1 {
  return edge.kind === 'desktopLeftWall' || edge.kind === 'windowRight' ? 1 : -1;
}

export interface AttachOptions {
  vxDirection?: number;
  wallDirection?: number;
  // The pet arrives from a jump or fall: a hop chain on this edge goes on.
  landed?: boolean;
}

function signOrNull(value: number): number | null {
  return Number.isFinite(value) && value !== 0 ? Math.sign(value) : null;
}

// Attaches the pet to an edge (an id not in the list means the floor) and
// puts it in its place there.
export function finishAttach(roam: Roam, edgeOrId: Edge | string, options: AttachOptions = {}): void {
  const { state, input } = roam;
  let edge = resolveEdge(roam.edges, edgeOrId) ?? floorEdge(input.world);
  let placement = edgeTarget(edge, state, input);
  if (!placement) {
    // Nowhere to stand on that edge: the floor instead.
    edge = floorEdge(input.world);
    placement = edgeTarget(edge, state, input);
  }
  if (!placement) return;
  const completed: AirTarget | null = options.landed ? readAirTarget(state) : null;

  state.edge = edge.id;
  state.attachedEdge = edge;
  state.behavior = 'attached';
  state.airTarget = null;
  state.moveTarget = null;
  state.vy = 0;
  state.wallVelocity = 0;
  state.playDropThrough = null;
  state.x = placement.x;
  state.y = placement.y;
  state.playAirJumpsRemaining = input.maxAirJumps ?? 1;

  if (edge.orientation === 'horizontal') {
    setRunDirection(roam, options.vxDirection ?? signOrNull(state.vx) ?? 1);
    if (Math.abs(state.vx) > 8) setAction(state, state.vx > 0 ? 'run_right' : 'run_left');
    else setAction(state, 'idle');
  } else {
    state.wallDirection = options.wallDirection ?? -1;
    setVerticalAction(state, edge);
  }

  if (completed && completed.hopsRemaining > 0 && edge.orientation === 'horizontal' && edge.id === completed.edgeId) {
    startLocalJump(roam, edge, { hopsRemaining: completed.hopsRemaining - 1, vx: 0 });
  }
}

function leaveForTheAir(state: RoamState, airTarget: AirTarget | null): void {
  state.airTarget = airTarget;
  state.moveTarget = null;
  state.edge = 'jumping';
  state.attachedEdge = null;
  state.behavior = 'air';
}

export interface LocalJumpOptions {
  hopsRemaining?: number;
  vx?: number;
  velocityMultiplier?: number;
}

// A jump from a horizontal edge, in place or along it; landing back on the
// same edge makes the next hop of the chain. False for other edges.
export function startLocalJump(roam: Roam, edge: Edge, options: LocalJumpOptions = {}): boolean {
  if (edge.orientation !== 'horizontal') return false;
  const { state, random } = roam;
  const hops = options.hopsRemaining !== undefined ? Math.max(0, options.hopsRemaining) : random.randomInt(0, 2);
  leaveForTheAir(state, { edgeId: edge.id, hopsRemaining: hops });
  state.vx = options.vx ?? 0;
  state.targetVx = state.vx;
  const multiplier = options.velocityMultiplier ?? random.randomBetween(0.58, 0.95);
  state.vy = jumpVelocity(roam.input.config) * multiplier;
  setFacing(state, state.vx);
  setAction(state, 'jump');
  return true;
}

export const ARC_JUMP_MAX_VX = 520;
export const ARC_JUMP_MIN_RISE = -760;
export const ARC_JUMP_MAX_RISE = -160;

// A ballistic jump aimed at a point of another horizontal edge; the pet
// lands wherever the flight meets an edge. False when the edge is not
// horizontal or the pet does not fit on it.
export function startArcJumpToEdge(roam: Roam, edge: Edge): boolean {
  if (edge.orientation !== 'horizontal') return false;
  const { state, input, random } = roam;
  const range = movementRange(edge, input);
  if (!range) return false;
  const center = (range.min + range.max) / 2;
  const sigma = Math.max(input.palWidth, 0.24 * range.span);
  const landingX = random.truncatedGaussian(center, sigma, range.min, range.max);
  const landingY = edge.y - input.palHeight;
  const g = gravity(input.config);
  const flight = random.randomBetween(0.62, 1.18);
  const dx = landingX - state.x;
  const dy = landingY - state.y;
  leaveForTheAir(state, { edgeId: edge.id, hopsRemaining: 0 });
  state.vx = clamp(dx / flight, -ARC_JUMP_MAX_VX, ARC_JUMP_MAX_VX);
  state.targetVx = state.vx;
  state.vy = clamp((dy - (g * flight * flight) / 2) / flight, ARC_JUMP_MIN_RISE, ARC_JUMP_MAX_RISE);
  setFacing(state, state.vx);
  setAction(state, 'jump');
  return true;
}
