// A steered pet's motion on a known path. While the keys, the surface and
// the physics' regime stay as they are (a held arrow's run at its speed or
// toward it, a fall or a jump under one gravity, a climb, friction to a
// stop), each fixed step changes only the pet's place and speeds, and those
// follow one simple rule per axis: the step's velocity approaches a limit
// by a fixed amount, and the place moves by velocity x step. Such a stretch
// is found by running the real play physics ahead on a copy of the state;
// it ends before the first step that would decide anything else (a landing,
// a wall, the end of an edge, a token touched, an expired jump buffer, a
// gravity change). One turn of the sprite may fall inside it: a step that
// changes only the action and the facing (the pet running the other way)
// is sent with the stretch, and the shell switches the row at that step.
// The shell then moves the window along it on its own timer and the page
// sleeps until the stretch ends or a key changes.

import { approach } from '../roam/attach';
import { createRandomTools } from '../random';
import { keepInside } from '../world';
import { createPlay, PLAY_STEP_SECONDS, updatePlay, type Play, type PlayState } from './physics';

// One axis of a carried stretch, step by step: the first step moves the
// place by `velocity` x step; each later step's velocity approaches `limit`
// by `acceleration` x step from the one before and moves the place by it.
export interface AxisPath {
  from: number;
  velocity: number;
  acceleration: number;
  limit: number;
}

// The pet's speeds, as the physics keeps them.
export interface PlayKinetics {
  x: number;
  y: number;
  vx: number;
  vy: number;
  wallVelocity: number;
  targetVx: number;
}

// The sprite's turn inside a stretch: from the end of step `step` on, the
// pet shows `action` facing `facing`, its animation from the first frame.
export interface StretchTurn {
  step: number;
  action: string;
  facing: number;
}

export interface PlayStretch {
  // Fixed steps the stretch lasts.
  steps: number;
  // The turn, when one falls within the steps.
  turn?: StretchTurn;
  x: AxisPath;
  y: AxisPath;
  // The pet after each step (index 0: before the first).
  after: PlayKinetics[];
}

// The place an axis path gives after `steps` whole steps of `stepSeconds`.
export function axisPlaceAfter(path: AxisPath, steps: number, stepSeconds: number): number {
  let place = path.from;
  let velocity = path.velocity;
  const change = path.acceleration * stepSeconds;
  for (let step = 1; step <= steps; step += 1) {
    if (step > 1) velocity = approach(velocity, path.limit, change);
    place += velocity * stepSeconds;
  }
  return place;
}

// Fields a step may change inside a stretch; any other change ends it. The
// speed aimed at follows the keys: it changes in the first step after a key
// did, and then stays.
const MOVING_FIELDS = new Set<string>(['x', 'y', 'vx', 'vy', 'wallVelocity', 'targetVx', 'moveTarget']);

// Fields a turn changes: the action sets the animation back to its first
// frame.
const TURN_FIELDS = new Set<string>(['action', 'facing', 'frameIndex', 'frameClock']);

function sameDecisions(a: Record<string, unknown>, b: Record<string, unknown>, also: ReadonlySet<string> = MOVING_FIELDS): boolean {
  for (const key of Object.keys(a)) {
    if (MOVING_FIELDS.has(key) || also.has(key)) continue;
    const left = a[key];
    const right = b[key];
    if (left === right) continue;
    // The attached edge is found again from the edge list each step.
    if (key === 'attachedEdge' && left && right && (left as { id: string }).id === (right as { id: string }).id) continue;
    return false;
  }
  return true;
}

function kinetics(state: PlayState): PlayKinetics {
  return { x: state.x, y: state.y, vx: state.vx, vy: state.vy, wallVelocity: state.wallVelocity, targetVx: state.targetVx };
}

// The path rule that gives this sequence of places (places[0] before the
// first step), and the number of steps from the start it gives within
// `tolerance` points.
function fitAxis(places: number[], stepSeconds: number, tolerance: number): { path: AxisPath; steps: number } {
  const velocities = places.slice(1).map((place, index) => (place - places[index]) / stepSeconds);
  const first = velocities[0] ?? 0;
  const second = velocities[1] ?? first;
  const last = velocities[velocities.length - 1] ?? first;
  const path: AxisPath = {
    from: places[0],
    velocity: first,
    acceleration: Math.abs(second - first) / stepSeconds,
    limit: last,
  };
  let steps = 0;
  let place = path.from;
  let velocity = path.velocity;
  const change = path.acceleration * stepSeconds;
  for (let step = 1; step < places.length; step += 1) {
    if (step > 1) velocity = approach(velocity, path.limit, change);
    place += velocity * stepSeconds;
    if (Math.abs(place - places[step]) > tolerance) break;
    steps = step;
  }
  return { path, steps };
}

export interface StretchOptions {
  // The time the next step falls due at (ms), and the most steps to look at.
  firstStepAt: number;
  maxSteps: number;
  // Called with the copy after each step: false ends the stretch before
  // that step (a token the pet would touch).
  allowed?: (state: PlayState) => boolean;
  // Whether a turn of the sprite may fall inside the stretch.
  turns?: boolean;
}

// How far the places of the path may drift from the stepped ones.
export const STRETCH_TOLERANCE = 1e-6;

// The stretch the pet would follow from now with the keys as they are;
// null when the very next step decides something. The state is not touched.
export function findPlayStretch(play: Play, options: StretchOptions): PlayStretch | null {
  const original = play.state;
  // The keys are only read by a step.
  const copy = { ...original } as PlayState;
  // A draw would only come with a decision, which ends the stretch: the
  // page's own random sequence is left alone.
  const ahead = createPlay(copy, play.roam.input, createRandomTools(() => 0.5), {});
  const { world, palWidth, palHeight } = ahead.roam.input;
  const after: PlayKinetics[] = [kinetics(copy)];
  let reference = original as unknown as Record<string, unknown>;
  let turn: StretchTurn | undefined;
  for (let step = 1; step <= options.maxSteps; step += 1) {
    updatePlay(ahead, PLAY_STEP_SECONDS, options.firstStepAt + (step - 1) * PLAY_STEP_SECONDS * 1000);
    const inside = keepInside(copy, world, palWidth, palHeight);
    if (inside.x !== copy.x || inside.y !== copy.y) break;
    const stepped = copy as unknown as Record<string, unknown>;
    if (!sameDecisions(reference, stepped)) {
      // A turn goes on within the stretch when the shell may show it, once:
      // a new action, whose row starts from its first frame (a facing that
      // changes alone keeps the row's frame, and ends the stretch).
      if (!options.turns || turn || copy.action === reference.action || !sameDecisions(reference, stepped, TURN_FIELDS)) break;
      turn = { step, action: copy.action, facing: copy.facing };
      reference = { ...stepped };
    }
    if (options.allowed && !options.allowed(copy)) break;
    after.push(kinetics(copy));
  }
  if (after.length < 2) return null;
  const x = fitAxis(after.map((k) => k.x), PLAY_STEP_SECONDS, STRETCH_TOLERANCE);
  const y = fitAxis(after.map((k) => k.y), PLAY_STEP_SECONDS, STRETCH_TOLERANCE);
  const steps = Math.min(x.steps, y.steps);
  if (steps < 1) return null;
  const stretch: PlayStretch = { steps, x: x.path, y: y.path, after: after.slice(0, steps + 1) };
  if (turn && turn.step <= steps) stretch.turn = turn;
  return stretch;
}

// Whole steps due `elapsedSeconds` after the stretch began with `carry`
// seconds already gathered toward the first.
export function stretchStepsDue(carry: number, elapsedSeconds: number): number {
  return Math.max(0, Math.floor((carry + elapsedSeconds) / PLAY_STEP_SECONDS + 1e-6));
}
