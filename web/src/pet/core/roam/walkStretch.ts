// A walk or climb on a known path. While the pet walks along an edge toward
// its target, each free step only moves it and changes its speed: starting
// off, running at full speed and braking before the target follow from the
// place and the speed alone. Such a stretch is found by running the real
// free-mode steps ahead on a copy of the state, in the page's longest step,
// and ends before the first step that changes anything else (the arrival,
// a turn, a new target, a rest, an edge that went). Whoever carries it on
// takes the place and speeds from the steps due by the time.

import { createRandomTools } from '../random';
import type { PetState } from '../state';
import { MAX_STEP_SECONDS, stepFreeMode } from './free';
import { readMoveTarget, type RoamInput, type RoamState } from './roam';

// The length of each step of a stretch, in ms.
export const WALK_STEP_MS = MAX_STEP_SECONDS * 1000;

// What a step of a walk changes.
export interface WalkKinetics {
  x: number;
  y: number;
  vx: number;
  targetVx: number;
  wallVelocity: number;
}

export interface WalkStretch {
  // The pet after each step (index 0: before the first); at least one step.
  after: WalkKinetics[];
  // Whether the step after the last would decide something (rather than
  // the stretch reaching its time limit).
  decides: boolean;
}

// Fields a walking step may write without deciding anything; the attached
// edge is found again from the edge list each step, so it is compared by id.
const MOVING_FIELDS = new Set<string>(['x', 'y', 'vx', 'targetVx', 'wallVelocity', 'attachedEdge']);

function sameDecisions(before: Record<string, unknown>, after: Record<string, unknown>): boolean {
  for (const key of Object.keys(before)) {
    if (MOVING_FIELDS.has(key) || before[key] === after[key]) continue;
    return false;
  }
  // An edge not found yet stands for the one its id names.
  const edgeId = (state: Record<string, unknown>) => (state.attachedEdge as { id?: string } | null)?.id ?? state.edge;
  return edgeId(before) === edgeId(after);
}

function kinetics(state: RoamState): WalkKinetics {
  return { x: state.x, y: state.y, vx: state.vx, targetVx: state.targetVx, wallVelocity: state.wallVelocity };
}

// The walk the pet follows from `now` for at most `maxSteps` steps of
// WALK_STEP_MS, the first ending at now + WALK_STEP_MS; null when it does
// not walk along an edge or its very next step decides something. The
// state is not touched.
export function findWalkStretch(state: PetState, input: RoamInput, now: number, maxSteps: number): WalkStretch | null {
  if (state.mode !== 'free' || state.behavior !== 'attached' || !(maxSteps >= 1)) return null;
  if (now < state.pauseUntil || now < state.celebrateUntil) return null;
  const target = readMoveTarget(state);
  // A horizontal target without an acceleration draws one at every step.
  if (!target || !(Number.isFinite(target.acceleration) && target.acceleration >= 0)) return null;
  const copy = { ...state };
  // A step that would draw or tell anything decides, which ends the
  // stretch before it: the page's own random sequence is left alone.
  const ahead: RoamInput = { ...input, onRestStarted: undefined };
  const random = createRandomTools(() => 0.5);
  const reference = state as unknown as Record<string, unknown>;
  const after: WalkKinetics[] = [kinetics(state)];
  let decides = false;
  for (let step = 1; step <= maxSteps; step += 1) {
    stepFreeMode(copy, ahead, MAX_STEP_SECONDS, random, now + step * WALK_STEP_MS);
    if (!sameDecisions(reference, copy as unknown as Record<string, unknown>)) {
      decides = true;
      break;
    }
    after.push(kinetics(copy));
  }
  return after.length > 1 ? { after, decides } : null;
}
