import { describe, expect, it } from 'vitest';
import type { PetState } from '../state';
import type { VerticalEdge } from './edges';
import {
  applyFreeAirSteering,
  fallingOverlapWindow,
  horizontalTravelTime,
  positiveTimeForVerticalTravel,
  reachableWallDuringFreeFall,
  releaseIntoFreePhysics,
  startFreeFallOrAttach,
} from './fall';
import { stepFreeMode } from './free';
import { floorState, roamOf, sceneInput, scriptedRandom, windowAt } from './testScene';

// A pet hanging in the air at (x, y), as at the end of a drag.
function inTheAir(x: number, y: number, mode: PetState['mode'] = 'free'): PetState {
  const state = floorState(x);
  state.y = y;
  state.mode = mode;
  state.edge = 'floating';
  state.behavior = 'floating';
  return state;
}

describe('releasing the pet', () => {
  const window = windowAt(1, 300, 300, 400, 300); // top line y 300 from 300 to 700

  it('stands on a window top within 10 points under its feet, resting 650 ms', () => {
    const state = inTheAir(400, 192); // feet 8 above the line
    state.platformWindows = [window];
    state.vx = -20;
    releaseIntoFreePhysics(roamOf(state), 5000);
    expect(state).toMatchObject({ edge: 'window:1:top', behavior: 'attached', y: 200, pauseUntil: 5650, action: 'idle' });
    expect(state.facing).toBe(-1);
  });

  it('falls when the feet are 12 points above the line', () => {
    const state = inTheAir(400, 188);
    state.platformWindows = [window];
    releaseIntoFreePhysics(roamOf(state), 5000);
    expect(state).toMatchObject({ edge: 'falling', behavior: 'air', pauseUntil: 0, action: 'jump' });
  });

  it.each([
    // vy, wall velocity -> wall direction
    [0, 0, 1],
    [-50, 0, -1],
    [50, -30, -1],
  ])('clings to a desktop wall 2 points away (vy %s, wall velocity %s): direction %s', (vy, wallVelocity, direction) => {
    const state = inTheAir(2, 300);
    state.vy = vy;
    state.wallVelocity = wallVelocity;
    releaseIntoFreePhysics(roamOf(state), 0);
    expect(state).toMatchObject({ edge: 'leftWall', x: 0, y: 300, wallDirection: direction, behavior: 'attached' });
  });

  it('steers a free-mode fall toward a reachable wall and drops a play-mode pet straight down', () => {
    // 40 points from the left wall, 1 s above the floor: the fastest run
    // (top speed 123.2, acceleration 600) takes 0.2053 + 27.35 / 123.2 = 0.4273 s,
    // so it plans 40 / 0.4273 = 93.6 points per second to the left.
    const free = inTheAir(40, 300);
    startFreeFallOrAttach(roamOf(free), 0);
    expect(free.vx).toBeCloseTo(-93.6, 1);
    expect(free.targetVx).toBe(free.vx);
    const play = inTheAir(40, 300, 'play');
    releaseIntoFreePhysics(roamOf(play), 0);
    expect(play).toMatchObject({ edge: 'falling', vx: 0, targetVx: 0 });
  });

  it.each([
    [-300, 0],
    [Number.NaN, 0],
    [undefined, 0],
    [200, 200],
  ])('never starts a fall upward (vy %s gives %s)', (vy, expected) => {
    const state = inTheAir(600, 300);
    releaseIntoFreePhysics(roamOf(state), 0, { vy });
    expect(state.vy).toBe(expected);
  });
});

describe('wall seeking', () => {
  it('lets the sideways drift die out when no wall can be reached before the floor', () => {
    const state = inTheAir(600, 300);
    state.edge = 'falling';
    state.behavior = 'air';
    state.vx = 100;
    const input = sceneInput();
    const random = scriptedRandom([]);
    // Drift decays at max(120, 600) = 600 per second squared: 10 per 1/60 s step.
    const speeds: number[] = [];
    for (let step = 1; step <= 12; step += 1) {
      stepFreeMode(state, input, 1 / 60, random, step * 16.67);
      speeds.push(state.vx);
    }
    expect(speeds[0]).toBeCloseTo(90, 9);
    expect(speeds.slice(9)).toEqual([0, 0, 0]);
  });

  it('picks the wall reachable sooner', () => {
    // Pet at (500, 100), feet at 200, 1.2247 s above the floor. Window 1's right
    // side (x 450) is 50 away: fastest 0.2053 + 37.35 / 123.2 = 0.5085 s, score
    // 0.5085 + 0.2 x 50 / 123.2 = 0.5897. Window 2's left side puts the pet at
    // 600, 100 away: 0.9143 s, score 1.0767. The desktop walls are out of reach.
    const state = inTheAir(500, 100);
    state.platformWindows = [windowAt(1, 100, 50, 350, 700), windowAt(2, 700, 50, 300, 700)];
    const best = reachableWallDuringFreeFall(roamOf(state));
    expect(best?.edge.id).toBe('window:1:right');
    expect(best?.direction).toBe(-1);
    expect(best?.speed).toBeCloseTo(50 / 0.50851, 2);
    expect(best?.score).toBeCloseTo(0.5897, 3);
  });

  it.each([
    // pet y -> speed: a wall 4 points away, nearly instant acceleration
    [300, 80], // plans 0.05 s at least: 4 / 0.05
    [698, 98.25], // the floor is 0.0707 s away: latest 0.0407 s wins over 0.05
  ])('plans at least 0.05 s of travel unless the window closes sooner (y %s)', (y, speed) => {
    const state = inTheAir(4, y);
    const input = sceneInput({ configPatch: { motion: { horizontal_acceleration: 100000 } } });
    expect(reachableWallDuringFreeFall(roamOf(state, input))?.speed).toBeCloseTo(speed, 1);
  });

  it('steers toward the chosen wall at no more than the top speed', () => {
    const state = inTheAir(40, 300);
    state.edge = 'falling';
    state.behavior = 'air';
    const roam = roamOf(state);
    applyFreeAirSteering(roam, 0.05);
    expect(state.vx).toBe(-30); // approaches -93.6 by 600 x 0.05
    expect(state.targetVx).toBeCloseTo(-93.6, 1);
  });

  it('catches the wall it steered to on the way down', () => {
    const state = inTheAir(40, 300);
    startFreeFallOrAttach(roamOf(state), 0);
    let now = 0;
    while (state.behavior === 'air' && now < 3000) {
      now += 1000 / 60;
      stepFreeMode(state, sceneInput(), 1 / 60, scriptedRandom([]), now);
    }
    expect(state).toMatchObject({ edge: 'leftWall', x: 0, wallDirection: 1 });
  });
});

describe('travel times', () => {
  const side: VerticalEdge = { id: 's', kind: 'windowLeft', orientation: 'vertical', side: 'left', x: 500, y1: 300, y2: 700 };

  it.each([
    // pet top -> overlap window with the padded span 310..690 (vy 0, g 800)
    [0, { start: 0.72457, end: 1.31339 }], // feet reach 310 at sqrt(210 / 400); top reaches 690 at sqrt(690 / 400)
    [400, { start: 0, end: 0.85147 }], // overlapping already; the top reaches 690 at sqrt(290 / 400), before the floor
    [691, null], // already below the span
  ])('overlaps a side from top %s: %j', (top, expected) => {
    const state = inTheAir(300, top);
    const window = fallingOverlapWindow(roamOf(state), side, 800);
    if (expected === null) {
      expect(window).toBeNull();
      return;
    }
    expect(window?.start).toBeCloseTo(expected.start, 4);
    expect(window?.end).toBeCloseTo(expected.end, 4);
  });

  it.each([
    // start, target, velocity, acceleration -> seconds
    [100, 50, 0, 800, 0], // already past
    [0, 100, 50, 0, 2],
    [0, 100, 0, 0, null], // never moves
    [0, 100, -5, 0, null],
    [0, 400, 0, 800, 1], // 400 t^2 = 400
    [0, 100, -400, 800, 1.20711], // rises first: (400 + sqrt(320000)) / 800
    [0, 100, 10, -800, null], // turns back before the target
  ])('reaches %s -> %s (v %s, a %s) in %s s', (start, target, velocity, acceleration, seconds) => {
    const time = positiveTimeForVerticalTravel(start, target, velocity, acceleration);
    if (seconds === null) expect(time).toBeNull();
    else expect(time).toBeCloseTo(seconds, 4);
  });

  it.each([
    // distance, speed, acceleration -> seconds
    [0, 100, 600, 0],
    [100, 100, 0, 1],
    [5, 100, 600, 0.1291], // within the 8.33 points of speeding up: sqrt(10 / 600)
    [100, 100, 600, 1.08333], // 1/6 s to top speed over 8.33, then 91.67 / 100
    [-5, 0, -1, 0], // unsafe inputs made safe
    [10, 0, 0, 10], // speed at least 1
  ])('covers %s points (top speed %s, acceleration %s) in %s s', (distance, speed, acceleration, seconds) => {
    expect(horizontalTravelTime(distance, speed, acceleration)).toBeCloseTo(seconds, 4);
  });
});
