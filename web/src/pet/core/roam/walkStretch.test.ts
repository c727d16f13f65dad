import { describe, expect, it } from 'vitest';
import type { PetState } from '../state';
import { stepFreeMode } from './free';
import { floorState, sceneInput, scriptedRandom } from './testScene';
import { findWalkStretch, WALK_STEP_MS } from './walkStretch';

// Standing on the floor at x 400 with a target at `value`: starts off at 600
// points a second squared toward 110, runs, and brakes before the target.
function startingOff(value: number, overrides: Partial<PetState> = {}): PetState {
  const state = floorState(400);
  state.behavior = 'attached';
  state.attachedEdge = null;
  state.action = 'run_right';
  state.facing = 1;
  state.moveTarget = { edgeId: 'floor', axis: 'x', value, transferSide: null, transferTop: false, transferBottom: false, transferFloor: false, speed: 110, acceleration: 600 };
  return Object.assign(state, overrides);
}

// Climbing down the screen's left side from standing toward y 500.
function climbingDown(): PetState {
  const state = floorState(0);
  state.behavior = 'attached';
  state.edge = 'leftWall';
  state.spriteRotation = 90;
  state.attachedEdge = null;
  state.y = 200;
  state.vx = 0;
  state.wallVelocity = 0;
  state.wallDirection = 1;
  state.action = 'move_down_left';
  state.moveTarget = { edgeId: 'leftWall', axis: 'y', value: 500, transferSide: null, transferTop: false, transferBottom: false, transferFloor: false, speed: 70, acceleration: 300 };
  return state;
}

describe('a walk stretch', () => {
  it("is what the page's own steps do, from starting off through braking, and ends before the arrival", () => {
    for (const state of [startingOff(700), startingOff(100, { action: 'run_left', facing: -1 }), climbingDown()]) {
      const before = JSON.stringify(state);
      const stretch = findWalkStretch(state, sceneInput(), 1000, 200);
      expect(JSON.stringify(state)).toBe(before);
      expect(stretch).not.toBeNull();
      expect(stretch!.decides).toBe(true);
      const stepped = { ...state };
      const random = scriptedRandom([]);
      const steps = stretch!.after.length - 1;
      for (let step = 1; step <= steps; step += 1) {
        stepFreeMode(stepped, sceneInput(), WALK_STEP_MS / 1000, random, 1000 + step * WALK_STEP_MS);
        expect(stretch!.after[step]).toEqual({ x: stepped.x, y: stepped.y, vx: stepped.vx, targetVx: stepped.targetVx, wallVelocity: stepped.wallVelocity });
      }
      // Speeding up, then slowing down, all in the stretch.
      const speeds = stretch!.after.map((k) => Math.abs(k.vx || k.wallVelocity));
      expect(Math.max(...speeds)).toBeGreaterThan(speeds[1]);
      expect(Math.max(...speeds)).toBeGreaterThan(speeds[steps]);
      // The next step settles at the target (a decision).
      const action = stepped.action;
      const target = stepped.moveTarget;
      stepFreeMode(stepped, sceneInput(), WALK_STEP_MS / 1000, random, 1000 + (steps + 1) * WALK_STEP_MS);
      expect(stepped.action !== action || stepped.moveTarget !== target || stepped.pauseUntil !== state.pauseUntil).toBe(true);
    }
  });

  it('stops at the step limit or before a decision, and is not found at rest, in the air or with a drawn acceleration', () => {
    const limited = findWalkStretch(startingOff(1000), sceneInput(), 1000, 8);
    expect([limited!.after.length, limited!.decides]).toEqual([9, false]);
    // The decision falls due within the third step.
    const decided = findWalkStretch(startingOff(1000, { nextDecisionAt: 1120 }), sceneInput(), 1000, 200);
    expect([decided!.after.length, decided!.decides]).toEqual([3, true]);
    for (const state of [
      startingOff(1000, { pauseUntil: 5000 }),
      startingOff(1000, { behavior: 'air', edge: 'falling' }),
      startingOff(1000, { moveTarget: { ...startingOff(1000).moveTarget!, acceleration: Number.NaN } }),
      startingOff(1000, { nextDecisionAt: 1010 }),
    ]) {
      expect(findWalkStretch(state, sceneInput(), 1000, 200)).toBeNull();
    }
  });
});
