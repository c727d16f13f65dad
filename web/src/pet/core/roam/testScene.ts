// Fixtures for the roaming tests: a seeded random source, a source that
// plays given numbers first, a 1280 x 800 world with a 100 x 100 point pet,
// and the pet's state standing on the floor.

import { sanitizeConfig } from '../../../shared/config';
import { createRandomTools, seededRandom as seededSource, type RandomTools } from '../random';
import { createPetState, type PetState } from '../state';
import { worldFromRect, type PlatformWindow, type World } from '../world';
import { createRoam, type Roam, type RoamInput } from './roam';

export { seededRandom as seededSource } from '../random';

// Plays the given numbers in order, then continues with a seeded sequence.
export function scriptedRandom(values: number[], seed = 1): RandomTools {
  const queue = [...values];
  const rest = seededSource(seed);
  return createRandomTools(() => (queue.length > 0 ? (queue.shift() as number) : rest()));
}

export const PET = 100;
export const WORLD: World = worldFromRect(0, 0, 1280, 800);

export function sceneInput(overrides: Partial<RoamInput> & { configPatch?: unknown } = {}): RoamInput {
  const { configPatch, ...rest } = overrides;
  return {
    world: WORLD,
    palWidth: PET,
    palHeight: PET,
    platform: { edgePadding: 10 },
    config: sanitizeConfig(configPatch ?? {}),
    ...rest,
  };
}

// The pet standing still on the floor of the scene's world at x, in free
// mode, with no decision due before `decisionAt`.
export function floorState(x = 400, world: World = WORLD, decisionAt = 1e12): PetState {
  const state = createPetState(0);
  state.x = x;
  state.y = world.bottom - PET;
  state.vx = 0;
  state.targetVx = 0;
  state.edge = 'floor';
  state.nextDecisionAt = decisionAt;
  return state;
}

export function windowAt(id: number, x: number, y: number, width: number, height: number): PlatformWindow {
  return { id, x, y, width, height };
}

export function roamOf(state: PetState, input: RoamInput = sceneInput(), random: RandomTools = scriptedRandom([])): Roam {
  return createRoam(state, input, random);
}
