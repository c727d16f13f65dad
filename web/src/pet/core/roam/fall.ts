// Letting go of the pet somewhere that is not an edge, and the sideways
// steering of a falling free-mode pet toward a wall or window side it can
// still reach before passing it or hitting the floor (the catch itself is the
// air step's). The steering is recomputed every step from the travel-time
// maths below.

import { approach, finishAttach } from './attach';
import {
  edgeTarget,
  horizontalSupportEdgeAtCurrentPosition,
  verticalContactEdgeAtCurrentPosition,
  type VerticalEdge,
} from './edges';
import { behaviorTimings, gravity, horizontalAcceleration, runSpeed, setAction, type Roam } from './roam';

export interface ReleaseOptions {
  // Steer toward a reachable wall while falling; by default exactly in free
  // mode.
  allowWallSeek?: boolean;
  // The vertical speed to fall with (never upward).
  vy?: number;
}

function signOr(value: number, fallback: number | null): number | null {
  return Number.isFinite(value) && value !== 0 ? Math.sign(value) : fallback;
}

// Stands on a surface under the feet (and pauses), clings to a wall the pet
// touches, or starts a fall.
export function releaseIntoFreePhysics(roam: Roam, now: number, options: ReleaseOptions = {}): void {
  const { state, input, edges } = roam;
  const support = horizontalSupportEdgeAtCurrentPosition(edges, input, state, 10);
  if (support) {
    finishAttach(roam, support, { vxDirection: signOr(state.vx, 1) ?? 1 });
    state.pauseUntil = now + behaviorTimings(input.config).pauseMinMs;
    setAction(state, 'idle');
    return;
  }
  const contact = verticalContactEdgeAtCurrentPosition(edges, input, state, 3);
  if (contact) {
    finishAttach(roam, contact, { wallDirection: signOr(state.wallVelocity, signOr(state.vy, 1)) ?? 1 });
    return;
  }
  const seek = options.allowWallSeek ?? state.mode === 'free';
  state.edge = 'falling';
  state.attachedEdge = null;
  state.behavior = 'air';
  state.moveTarget = null;
  state.airTarget = null;
  const vy = options.vy !== undefined && Number.isFinite(options.vy) ? options.vy : 0;
  state.vy = Math.max(0, vy);
  state.targetVx = seek ? freeFallSeekVelocity(roam) : 0;
  state.vx = state.targetVx;
  state.pauseUntil = 0;
  setAction(state, 'jump');
}

// The release on entering free mode: wall seeking allowed.
export function startFreeFallOrAttach(roam: Roam, now: number): void {
  releaseIntoFreePhysics(roam, now, { allowWallSeek: true });
}

// One steering step of a falling pet: its sideways speed approaches the
// speed toward the best reachable wall, or dies out when there is none.
export function applyFreeAirSteering(roam: Roam, delta: number): void {
  const { state, input } = roam;
  const desired = freeFallSeekVelocity(roam);
  const acceleration = Math.max(120, horizontalAcceleration(input.config));
  state.targetVx = desired;
  state.vx = approach(state.vx, desired, acceleration * delta);
}

export function freeFallSeekVelocity(roam: Roam): number {
  const best = reachableWallDuringFreeFall(roam);
  return best ? best.direction * best.speed : 0;
}

export interface ReachableWall {
  edge: VerticalEdge;
  direction: 1 | -1;
  speed: number;
  score: number;
}

// The wall or window side the falling pet can reach soonest while it still
// overlaps the side's usable span and before it hits the floor.
export function reachableWallDuringFreeFall(roam: Roam): ReachableWall | null {
  const { state, input, edges } = roam;
  const g = gravity(input.config);
  const topSpeed = Math.max(40, 1.12 * runSpeed(input.config));
  const acceleration = Math.max(120, horizontalAcceleration(input.config));
  let best: ReachableWall | null = null;
  for (const edge of edges) {
    if (edge.orientation !== 'vertical') continue;
    const placement = edgeTarget(edge, state, input);
    if (!placement) continue;
    const distance = Math.abs(placement.x - state.x);
    if (distance <= 3) continue;
    const window = fallingOverlapWindow(roam, edge, g);
    if (!window) continue;
    const fastest = horizontalTravelTime(distance, topSpeed, acceleration);
    const latest = window.end - 0.03;
    if (fastest > latest) continue;
    const wanted = Math.min(Math.max(Math.max(fastest, window.start + 0.04), 0.05), latest);
    const speed = Math.min(Math.max(distance / wanted, 0), topSpeed);
    const score = wanted + (0.2 * distance) / topSpeed;
    if (!best || score < best.score) {
      best = { edge, direction: placement.x > state.x ? 1 : -1, speed, score };
    }
  }
  return best;
}

// The time interval in which the falling pet overlaps a side's usable span,
// ending at the latest when it reaches the floor; null when there is none.
export function fallingOverlapWindow(
  roam: Roam,
  edge: VerticalEdge,
  g: number,
): { start: number; end: number } | null {
  const { state, input } = roam;
  const top = state.y;
  const bottom = state.y + input.palHeight;
  const spanTop = edge.y1 + input.platform.edgePadding;
  const spanBottom = edge.y2 - input.platform.edgePadding;
  if (top > spanBottom) return null;
  const enter = bottom >= spanTop ? 0 : positiveTimeForVerticalTravel(bottom, spanTop, state.vy, g);
  const exit = top >= spanBottom ? 0 : positiveTimeForVerticalTravel(top, spanBottom, state.vy, g);
  const floor = positiveTimeForVerticalTravel(bottom, input.world.bottom, state.vy, g);
  if (enter === null || exit === null || floor === null) return null;
  const start = Math.max(0, enter);
  const end = Math.min(exit, floor);
  return end > start ? { start, end } : null;
}

// Seconds until a coordinate moving down with this velocity and acceleration
// first reaches the target; 0 when it is already there, null never.
export function positiveTimeForVerticalTravel(
  start: number,
  target: number,
  velocity: number,
  acceleration: number,
): number | null {
  if (start >= target) return 0;
  const a = acceleration / 2;
  const b = velocity;
  const c = start - target;
  if (Math.abs(a) < 0.0001) return b <= 0 ? null : (target - start) / b;
  const discriminant = b * b - 4 * a * c;
  if (discriminant < 0) return null;
  const root = Math.sqrt(discriminant);
  const roots = [(-b - root) / (2 * a), (-b + root) / (2 * a)].filter((t) => Number.isFinite(t) && t >= 0);
  return roots.length > 0 ? Math.min(...roots) : null;
}

// Seconds to cover a distance from rest, accelerating up to a top speed.
export function horizontalTravelTime(distance: number, speed: number, acceleration: number): number {
  const d = Math.max(0, Number.isFinite(distance) ? distance : 0);
  const s = Math.max(1, Number.isFinite(speed) ? speed : 1);
  const a = Math.max(0, Number.isFinite(acceleration) ? acceleration : 0);
  if (d === 0) return 0;
  if (a === 0) return d / s;
  const accelerationTime = s / a;
  const accelerationDistance = (s * s) / (2 * a);
  if (d <= accelerationDistance) return Math.sqrt((2 * d) / a);
  return accelerationTime + (d - accelerationDistance) / s;
}
