// What a free-mode pet decides on its own: the gap between behaviour rolls,
// rests, walk and climb targets (with corner transfers onto connected edges),
// which platform to jump to, and the behaviour roll itself. The liveliness
// knob scales gaps, rest lengths, target spread and the odds of resting and
// jumping.

import { clamp, livelinessValue, type AppConfig } from '../../../shared/config';
import { finishAttach, setRunDirection, startArcJumpToEdge, startLocalJump } from './attach';
import {
  connectedBottomEdge,
  connectedSideEdge,
  connectedTopEdge,
  edgeTarget,
  FLOOR_EDGE_ID,
  movementRange,
  type Edge,
  type EdgeSide,
  type HorizontalEdge,
} from './edges';
import {
  behaviorTimings,
  gravity,
  horizontalAcceleration,
  readMoveTarget,
  runSpeed,
  setAction,
  type MoveTarget,
  type Roam,
} from './roam';

// Strengths of the liveliness multiplier for each of its uses.
export const LIVELINESS = Object.freeze({
  decisionGap: -1,
  restPause: -0.7,
  roamSpread: 0.6,
  restOdds: -0.6,
  jumpOdds: 0.6,
});

// 2^((L - 0.5) x 2 x strength): 1 at neutral liveliness for every strength.
export function livelinessMul(config: AppConfig, strength: number): number {
  const liveliness = livelinessValue(config);
  return 2 ** ((liveliness - 0.5) * 2 * strength);
}

export function scheduleNextDecision(roam: Roam, now: number): void {
  const timings = behaviorTimings(roam.input.config);
  const gap = timings.decisionMinMs + roam.random.randomBetween(0, 1) * timings.decisionJitterMs;
  roam.state.nextDecisionAt = now + livelinessMul(roam.input.config, LIVELINESS.decisionGap) * gap;
}

// Stops where the pet is and rests, showing the given action or, by chance,
// "idle" or "wave".
export function restForAWhile(roam: Roam, now: number, options: { action?: string } = {}): void {
  const { state, input, random } = roam;
  state.moveTarget = null;
  state.vx = 0;
  state.targetVx = 0;
  state.wallVelocity = 0;
  const timings = behaviorTimings(input.config);
  const length = timings.pauseMinMs + random.randomBetween(0, 1) * timings.pauseJitterMs;
  state.pauseUntil = now + livelinessMul(input.config, LIVELINESS.restPause) * length;
  setAction(state, options.action ?? (random.randomBetween(0, 1) < 0.68 ? 'idle' : 'wave'));
  input.onRestStarted?.(now);
}

export function randomRunSpeed(roam: Roam): number {
  const jitter = clamp(roam.input.config.behavior.speed_jitter, 0, 0.75);
  return runSpeed(roam.input.config) * roam.random.randomBetween(1 - jitter, 1 + jitter);
}

export function randomHorizontalAcceleration(roam: Roam): number {
  const jitter = clamp(roam.input.config.behavior.acceleration_jitter, 0, 0.85);
  return horizontalAcceleration(roam.input.config) * roam.random.randomBetween(1 - jitter, 1 + jitter);
}

const CORNER_TRANSFER_WALK_CHANCE = 0.16;
const CORNER_TRANSFER_CLIMB_CHANCE = 0.18;

// Picks where to walk or climb to on an edge: now and then an end that leads
// around a corner onto a connected edge, otherwise a point spread around the
// middle, preferably not right where the pet already is.
export function chooseMoveTarget(roam: Roam, edge: Edge): boolean {
  const { state, input, random, edges } = roam;
  const range = movementRange(edge, input);
  if (!range) return false;
  const center = (range.min + range.max) / 2;
  const ratio = clamp(
    clamp(input.config.behavior.roam_sigma_ratio, 0.05, 0.5) * livelinessMul(input.config, LIVELINESS.roamSpread),
    0.05,
    0.5,
  );
  const sigma = Math.max(0.35 * input.palWidth, range.span * ratio);
  const horizontal = edge.orientation === 'horizontal';
  const minimumTravel = Math.min(0.22 * range.span, horizontal ? input.palWidth : input.palHeight);

  const target: MoveTarget = {
    edgeId: edge.id,
    axis: range.axis,
    value: center,
    transferSide: null,
    transferTop: false,
    transferBottom: false,
    transferFloor: false,
    speed: 0,
    acceleration: 0,
  };
  let transfer = false;
  if (horizontal) {
    const sides = (['left', 'right'] as const).filter((side) => connectedSideEdge(edges, edge, side));
    if (sides.length > 0 && random.randomBetween(0, 1) < CORNER_TRANSFER_WALK_CHANCE) {
      const side: EdgeSide = sides[random.randomInt(0, sides.length - 1)] ?? sides[0];
      target.transferSide = side;
      target.value = side === 'left' ? range.min : range.max;
      transfer = true;
    }
  } else if (random.randomBetween(0, 1) < CORNER_TRANSFER_CLIMB_CHANCE) {
    const ends = [
      ...(connectedTopEdge(edges, edge) ? (['top'] as const) : []),
      ...(connectedBottomEdge(edges, edge) ? (['bottom'] as const) : []),
    ];
    if (ends.length > 0) {
      const end = ends[random.randomInt(0, ends.length - 1)] ?? ends[0];
      if (end === 'top') {
        target.transferTop = true;
        target.value = range.min;
      } else {
        target.transferBottom = true;
        target.value = range.max;
      }
      transfer = true;
    } else if (edge.kind === 'desktopLeftWall' || edge.kind === 'desktopRightWall') {
      // Down to the wall's foot, then onto the floor.
      target.transferFloor = true;
      target.value = range.max;
      transfer = true;
    }
  }
  if (!transfer) {
    const current = horizontal ? state.x : state.y;
    for (let draw = 0; draw < 6; draw += 1) {
      target.value = random.truncatedGaussian(center, sigma, range.min, range.max);
      if (Math.abs(target.value - current) >= minimumTravel) break;
    }
  }
  if (horizontal) {
    target.speed = randomRunSpeed(roam);
    target.acceleration = randomHorizontalAcceleration(roam);
  } else {
    target.speed = input.config.motion.wall_climb_speed * random.randomBetween(0.72, 1.36);
    target.acceleration = gravity(input.config) * random.randomBetween(0.28, 0.62);
  }
  state.moveTarget = target;
  return true;
}

// Keeps the current target when it belongs to this edge, else picks one.
export function ensureMoveTarget(roam: Roam, edge: Edge): boolean {
  const target = readMoveTarget(roam.state);
  if (target && target.edgeId === edge.id && movementRange(edge, roam.input)) return true;
  return chooseMoveTarget(roam, edge);
}

// The pet arrived at its target: a corner transfer attaches it to the
// connected edge (no rest, the decision clock runs on); anything else ends in
// a rest and a new decision time.
export function settleMoveTarget(roam: Roam, edge: Edge, now: number): boolean {
  const { edges } = roam;
  const target = readMoveTarget(roam.state);
  if (target?.transferSide) {
    const side = connectedSideEdge(edges, edge, target.transferSide);
    if (side) {
      finishAttach(roam, side, { wallDirection: edge.kind === 'desktopFloor' ? -1 : 1 });
      return true;
    }
  }
  const fromLeftSide = edge.orientation === 'vertical' && edge.side === 'left';
  if (target?.transferTop) {
    const top = connectedTopEdge(edges, edge);
    if (top) {
      finishAttach(roam, top, { vxDirection: fromLeftSide ? 1 : -1 });
      return true;
    }
  }
  if (target?.transferBottom) {
    const bottom = connectedBottomEdge(edges, edge);
    if (bottom) {
      finishAttach(roam, bottom, { vxDirection: fromLeftSide ? 1 : -1 });
      return true;
    }
  }
  if (target?.transferFloor && (edge.kind === 'desktopLeftWall' || edge.kind === 'desktopRightWall')) {
    const away = edge.kind === 'desktopLeftWall' ? 1 : -1;
    setRunDirection(roam, away);
    finishAttach(roam, FLOOR_EDGE_ID, { vxDirection: away });
    return true;
  }
  restForAWhile(roam, now);
  scheduleNextDecision(roam, now);
  return true;
}

// Horizontal edges the pet fits on, other than the excluded one, in order.
export function horizontalEdgesForTravel(roam: Roam, excludedId: string | null): HorizontalEdge[] {
  return roam.edges.filter(
    (edge): edge is HorizontalEdge =>
      edge.orientation === 'horizontal' && edge.id !== excludedId && movementRange(edge, roam.input) !== null,
  );
}

const NO_PLACEMENT_DISTANCE = 100000;
const NEAR_EDGE_DISTANCE = 160;

// Another horizontal edge to jump to, nearer ones favoured in inverse
// proportion to their distance (all within 160 points alike).
export function choosePlatformEdge(roam: Roam, current: Edge): HorizontalEdge | null {
  const { state, input, random } = roam;
  const candidates = horizontalEdgesForTravel(roam, current.id);
  if (candidates.length === 0) return null;
  const footX = state.x + input.palWidth / 2;
  const footY = state.y + input.palHeight;
  const weights = candidates.map((edge) => {
    const sampleX = random.truncatedGaussian(
      (edge.x1 + edge.x2 - input.palWidth) / 2,
      (edge.x2 - edge.x1) / 4,
      edge.x1,
      edge.x2 - input.palWidth,
    );
    const placed = edgeTarget(edge, { x: sampleX, y: state.y }, input);
    const distance = placed
      ? Math.hypot(placed.x + input.palWidth / 2 - footX, edge.y - footY)
      : NO_PLACEMENT_DISTANCE;
    return 1 / Math.max(NEAR_EDGE_DISTANCE, distance);
  });
  const total = weights.reduce((sum, weight) => sum + weight, 0);
  let roll = random.randomBetween(0, 1) * total;
  for (let index = 0; index < candidates.length; index += 1) {
    roll -= weights[index];
    if (roll <= 0) return candidates[index];
  }
  return candidates[candidates.length - 1];
}

// The slices of the first draw and the thresholds of the second and third,
// for the configured probabilities and liveliness.
export function behaviorOdds(config: AppConfig) {
  const behavior = config.behavior;
  const restFactor = livelinessMul(config, LIVELINESS.restOdds);
  const jumpFactor = livelinessMul(config, LIVELINESS.jumpOdds);
  return {
    rest: clamp(behavior.rest_probability * restFactor, 0, 0.6),
    localJump: behavior.local_jump_probability * jumpFactor,
    platformSwitch: behavior.platform_switch_probability * jumpFactor,
    arcJump: behavior.arc_jump_probability * jumpFactor,
    idle: behavior.idle_probability * restFactor,
    floorJump: behavior.floor_jump_probability * jumpFactor,
  };
}

// The behaviour roll at the start of every walking and climbing step, when
// the decision clock is due. True when it started a rest or a jump (the
// caller then does not move the pet this step). Climbing pets rest but never
// jump.
export function maybeStartEdgeBehavior(roam: Roam, edge: Edge, now: number): boolean {
  const { state, input, random } = roam;
  if (now < state.nextDecisionAt) return false;
  scheduleNextDecision(roam, now);
  const odds = behaviorOdds(input.config);
  const horizontal = edge.orientation === 'horizontal';
  const roll = random.randomBetween(0, 1);

  let threshold = odds.rest;
  if (roll < threshold) {
    restForAWhile(roam, now);
    return true;
  }
  if (horizontal) {
    threshold += odds.localJump;
    if (roll < threshold) return startLocalJump(roam, edge);
    threshold += odds.platformSwitch;
    if (roll < threshold) {
      const target = choosePlatformEdge(roam, edge);
      if (target && startArcJumpToEdge(roam, target)) return true;
    }
    threshold += odds.arcJump;
    const range = movementRange(edge, input);
    if (roll < threshold && range) {
      // A hop along the edge, toward a point a little way off.
      const direction = random.randomBetween(0, 1) < 0.5 ? -1 : 1;
      const distance = random.randomBetween(0.65 * input.palWidth, Math.min(0.45 * range.span, 3 * input.palWidth));
      const targetX = clamp(state.x + direction * distance, range.min, range.max);
      const flight = random.randomBetween(0.52, 0.88);
      return startLocalJump(roam, edge, { vx: (targetX - state.x) / flight, hopsRemaining: 0 });
    }
  }
  if (random.randomBetween(0, 1) < odds.idle) {
    restForAWhile(roam, now, { action: random.randomBetween(0, 1) < 0.55 ? 'idle' : 'wave' });
    return true;
  }
  if (edge.kind === 'desktopFloor' && random.randomBetween(0, 1) < odds.floorJump) {
    return startLocalJump(roam, edge);
  }
  return false;
}
