// What the roaming code works on: the motion fields of the pet's state, the
// scene it moves in (world, sprite box, platform settings, configuration) and
// a seeded random source. Everything here is pure; the page builds a `Roam`
// once per step from its context and hands it to the edge, decision,
// movement and fall modules.

import { nonNegativeNumber, positiveNumber, type AppConfig } from '../../../shared/config';
import type { RandomTools } from '../random';
import { facingFromDirection, spriteActionRotation } from '../sprite';
import type { PetState } from '../state';
import type { PlatformTable } from '../tables';
import type { World } from '../world';
import { getEdges, type Edge, type GamePlatform } from './edges';

// The fields of the pet's state that roaming reads and writes.
export type RoamState = Pick<
  PetState,
  | 'mode'
  | 'edge'
  | 'attachedEdge'
  | 'behavior'
  | 'x'
  | 'y'
  | 'vx'
  | 'targetVx'
  | 'vy'
  | 'wallVelocity'
  | 'wallDirection'
  | 'pauseUntil'
  | 'celebrateUntil'
  | 'nextDecisionAt'
  | 'moveTarget'
  | 'airTarget'
  | 'action'
  | 'facing'
  | 'spriteRotation'
  | 'frameIndex'
  | 'frameClock'
  | 'platformWindows'
  | 'playDropThrough'
  | 'playAirJumpsRemaining'
>;

// The surroundings of one step, as the page knows them.
export interface RoamInput {
  world: World;
  // The sprite box in points.
  palWidth: number;
  palHeight: number;
  platform: Pick<PlatformTable, 'edgePadding'>;
  // The sanitised configuration.
  config: AppConfig;
  // Platforms of the play game layer while it is shown.
  gamePlatforms?: readonly GamePlatform[];
  // True while the pet drops through that game platform; landing skips it.
  isDropThroughEdge?: (edge: Edge, now: number) => boolean;
  // Air jumps given back on every attach (the play table's maximum).
  maxAirJumps?: number;
  // A free-mode rest began (the page may offer a chatter bubble).
  onRestStarted?: (now: number) => void;
}

export interface Roam {
  state: RoamState;
  input: RoamInput;
  random: RandomTools;
  // The edge list of this step: built once from the world, the platform
  // windows and the pet's size, which do not change within a step.
  edges: Edge[];
}

export function createRoam(state: RoamState, input: RoamInput, random: RandomTools): Roam {
  return { state, input, random, edges: getEdges(input, state.platformWindows) };
}

// The walk target on the current edge.
export type MoveTarget = {
  edgeId: string;
  axis: 'x' | 'y';
  value: number;
  transferSide: 'left' | 'right' | null;
  transferTop: boolean;
  transferBottom: boolean;
  transferFloor: boolean;
  speed: number;
  acceleration: number;
};

// The edge a jump started from or aims at, and the hops still to make on it.
export type AirTarget = {
  edgeId: string;
  hopsRemaining: number;
};

function isFiniteNumber(value: unknown): value is number {
  return typeof value === 'number' && Number.isFinite(value);
}

// The state keeps these records loosely typed (snapshots copy them around),
// so they are read back through a check.
export function readMoveTarget(state: RoamState): MoveTarget | null {
  const target = state.moveTarget;
  if (!target || typeof target.edgeId !== 'string' || !isFiniteNumber(target.value) || !isFiniteNumber(target.speed)) {
    return null;
  }
  return target as MoveTarget;
}

export function readAirTarget(state: RoamState): AirTarget | null {
  const target = state.airTarget;
  if (!target || typeof target.edgeId !== 'string') return null;
  return { edgeId: target.edgeId, hopsRemaining: isFiniteNumber(target.hopsRemaining) ? target.hopsRemaining : 0 };
}

// The id of the attached edge record, if it has one.
export function attachedEdgeId(state: RoamState): string | null {
  const id = state.attachedEdge?.id;
  return typeof id === 'string' ? id : null;
}

// Changes the action as the sprite module does: the rotation always follows
// the action, and a new action starts its animation from the first frame.
export function setAction(state: RoamState, name: string): void {
  state.spriteRotation = spriteActionRotation(name);
  if (name === state.action) return;
  state.action = name;
  state.frameIndex = 0;
  state.frameClock = 0;
}

export function setFacing(state: RoamState, direction: number): void {
  state.facing = facingFromDirection(direction, state.facing);
}

// Motion settings as read at their point of use.
export function runSpeed(config: AppConfig): number {
  return positiveNumber(config.motion.default_run_speed_x, 110);
}

export function gravity(config: AppConfig): number {
  return positiveNumber(config.motion.vertical_acceleration, 800);
}

export function horizontalAcceleration(config: AppConfig): number {
  return nonNegativeNumber(config.motion.horizontal_acceleration, 600);
}

export function jumpVelocity(config: AppConfig): number {
  return Number.isFinite(config.motion.jump_velocity_y) ? config.motion.jump_velocity_y : -420;
}

// The behaviour timings the sanitiser leaves alone, with their fallbacks.
export function behaviorTimings(config: AppConfig) {
  const behavior = config.behavior;
  return {
    decisionMinMs: positiveNumber(behavior.decision_min_ms, 1300),
    decisionJitterMs: nonNegativeNumber(behavior.decision_jitter_ms, 2600),
    pauseMinMs: positiveNumber(behavior.pause_min_ms, 650),
    pauseJitterMs: nonNegativeNumber(behavior.pause_jitter_ms, 900),
    celebrateMs: positiveNumber(behavior.celebrate_ms, 720),
  };
}
