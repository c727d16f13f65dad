import { describe, expect, it } from 'vitest';
import { createRandomTools, type RandomTools } from '../random';
import type { PetState } from '../state';
import { startArcJumpToEdge, startLocalJump, targetVelocityForDistance } from './attach';
import { findEdgeById, type Edge } from './edges';
import { stepFreeMode } from './free';
import { readAirTarget, type RoamInput } from './roam';
import { floorState, roamOf, sceneInput, scriptedRandom, seededSource, windowAt } from './testScene';

const DT = 1 / 60;

// Steps the free mode from `now` for `seconds`; `onStep` sees the state after
// each step and may stop the run by returning true.
function run(
  state: PetState,
  options: { input?: RoamInput; random?: RandomTools; seconds: number; dt?: number; now?: number },
  onStep: (state: PetState, now: number) => boolean | void = () => undefined,
): number {
  const input = options.input ?? sceneInput();
  const random = options.random ?? scriptedRandom([], 1);
  const dt = options.dt ?? DT;
  let now = options.now ?? 1000;
  const end = now + options.seconds * 1000;
  while (now < end) {
    now += dt * 1000;
    stepFreeMode(state, input, dt, random, now);
    if (onStep(state, now)) break;
  }
  return now;
}

function edgeOf(state: PetState, id: string, input = sceneInput()): Edge {
  const edge = findEdgeById(roamOf(state, input).edges, id);
  if (!edge) throw new Error(`no edge ${id}`);
  return edge;
}

function walkTarget(value: number, speed: number, acceleration: number, edgeId = 'floor', axis = 'x') {
  return {
    edgeId,
    axis,
    value,
    transferSide: null,
    transferTop: false,
    transferBottom: false,
    transferFloor: false,
    speed,
    acceleration,
  };
}

describe('walking and climbing', () => {
  it.each([
    // start x, target x, speed, acceleration, time step
    [400, 700, 110, 600, DT],
    [400, 700, 149.6, 888, 0.05],
    [700, 400, 70.4, 312, DT],
    [400, 403, 110, 600, DT], // a target within the settle distance of a standing pet
    [1000, 1180, 110, 600, 0.05], // the end of the range
  ])('walks from %s to %s (%s pt/s, %s pt/s², step %s s) and settles without oscillating', (start, value, speed, acceleration, dt) => {
    const state = floorState(start);
    state.moveTarget = walkTarget(value, speed, acceleration);
    const direction = Math.sign(value - start);
    let previousX = state.x;
    const xs: number[] = [];
    run(state, { seconds: 10, dt }, (pet) => {
      xs.push(pet.x);
      // Never moves away from the target, never passes it, never exceeds the target speed.
      expect((pet.x - previousX) * direction).toBeGreaterThanOrEqual(-1e-9);
      expect((value - pet.x) * direction).toBeGreaterThanOrEqual(-1e-9);
      expect(Math.abs(pet.vx)).toBeLessThanOrEqual(speed + 1e-9);
      previousX = pet.x;
      return pet.pauseUntil > 0;
    });
    expect(state.x).toBe(value);
    expect(state.vx).toBe(0);
    expect(state.pauseUntil).toBeGreaterThan(0); // arrival ends in a rest
    expect(state.moveTarget).toBeNull();
  });

  it('settles a pet that stands at its target with a small leftover speed', () => {
    // Settle speed max(8, 0.12 x 110) = 13.2.
    const state = floorState(700);
    state.vx = 13;
    state.moveTarget = walkTarget(700, 110, 600);
    run(state, { seconds: DT });
    expect(state).toMatchObject({ x: 700, vx: 0, targetVx: 0, moveTarget: null });
    expect(state.pauseUntil).toBeGreaterThan(0);
  });

  it('brakes a pet that arrives too fast and settles after at most one turn', () => {
    const state = floorState(700);
    state.vx = 60;
    state.moveTarget = walkTarget(700, 110, 600);
    let turns = 0;
    let previous = state.vx;
    run(state, { seconds: 2 }, (pet) => {
      if (Math.sign(pet.vx) * Math.sign(previous) < 0) turns += 1;
      if (pet.vx !== 0) previous = pet.vx;
      return pet.pauseUntil > 0;
    });
    expect(turns).toBeLessThanOrEqual(1);
    expect(state.pauseUntil).toBeGreaterThan(0);
    expect(Math.abs(state.x - 700)).toBeLessThanOrEqual(6); // the settle distance, 0.06 x 100
  });

  it('walks at the target speed at once and stops dead without acceleration', () => {
    const state = floorState(400);
    state.moveTarget = walkTarget(700, 100, 0);
    run(state, { seconds: 0.05, dt: 0.05 });
    expect(state.vx).toBe(100);
    expect(state.x).toBeCloseTo(405, 9);
    const speeds: number[] = [];
    run(state, { seconds: 10, dt: 0.05 }, (pet) => {
      speeds.push(pet.vx);
      return pet.pauseUntil > 0;
    });
    // Full speed up to the step that reaches 700, then 0.
    expect(speeds.slice(0, -2).every((speed) => speed === 100)).toBe(true);
    expect(speeds.at(-2)).toBe(0);
    expect(state.x).toBe(700);
  });

  it('settles at the end of a window top that shrank under its target', () => {
    const state = floorState(500);
    state.y = 200;
    state.edge = 'window:1:top';
    state.platformWindows = [windowAt(1, 400, 300, 400, 300)];
    state.moveTarget = walkTarget(690, 110, 600, 'window:1:top');
    state.platformWindows = [windowAt(1, 400, 300, 300, 300)]; // range now 400..600
    run(state, { seconds: 10 }, (pet) => pet.pauseUntil > 0);
    expect(state).toMatchObject({ x: 600, edge: 'window:1:top' });
    expect(state.pauseUntil).toBeGreaterThan(0);
  });

  it('climbs up a wall to its target and rests upright there', () => {
    const state = floorState(0);
    state.edge = 'leftWall';
    state.y = 600;
    state.moveTarget = walkTarget(200, 70, 360, 'leftWall', 'y');
    let previousY = state.y;
    let climbing = '';
    run(state, { seconds: 20 }, (pet) => {
      expect(pet.y).toBeLessThanOrEqual(previousY + 1e-9);
      expect(pet.y).toBeGreaterThanOrEqual(200 - 1e-9);
      previousY = pet.y;
      if (pet.pauseUntil === 0) climbing = pet.action;
      return pet.pauseUntil > 0;
    });
    expect(climbing).toBe('move_up_left');
    expect(state).toMatchObject({ x: 0, y: 200, wallVelocity: 0, edge: 'leftWall', spriteRotation: 0 });
  });

  it('walks down a desktop wall to its foot and runs onto the floor away from it', () => {
    const state = floorState(1180);
    state.edge = 'rightWall';
    state.y = 300;
    // Climb target draw 0.1 wins the 0.18 corner draw: down to the foot (y 700).
    run(state, { seconds: 20, random: scriptedRandom([0.1], 4) }, (pet) => pet.edge === 'floor');
    expect(state).toMatchObject({ edge: 'floor', x: 1180, y: 700, facing: -1 });
    expect(state.vx).toBeLessThan(0);
  });

  it('keeps a resting pet exactly where it is until the rest ends', () => {
    const state = floorState(400);
    state.pauseUntil = 3000;
    state.action = 'wave';
    run(state, { seconds: 1.9 });
    expect(state).toMatchObject({ x: 400, y: 700, action: 'wave', edge: 'floor' });
  });
});

describe('edges that move or vanish', () => {
  function onWindowTop(x = 500) {
    const state = floorState(x);
    state.y = 200;
    state.edge = 'window:1:top';
    state.platformWindows = [windowAt(1, 300, 300, 500, 300)];
    state.moveTarget = walkTarget(700, 110, 600, 'window:1:top');
    return state;
  }

  it('carries the pet along with a window that moves', () => {
    const state = onWindowTop();
    run(state, { seconds: DT });
    state.platformWindows = [windowAt(1, 320, 250, 500, 300)];
    run(state, { seconds: DT });
    expect(state).toMatchObject({ edge: 'window:1:top', y: 150, behavior: 'attached' });
  });

  it('lets the pet fall from where it stood when the window closes, then land on the floor', () => {
    const state = onWindowTop(500);
    run(state, { seconds: DT });
    const standingX = state.x;
    state.platformWindows = [];
    run(state, { seconds: DT });
    // No wall is reachable before the floor (1 s away), so it drops straight down.
    expect(state).toMatchObject({ edge: 'falling', behavior: 'air', x: standingX, vx: 0, action: 'jump' });
    let landedAt: { x: number; y: number } | null = null;
    run(state, { seconds: 3 }, (pet) => {
      if (pet.edge === 'floor') landedAt = { x: pet.x, y: pet.y };
      return landedAt !== null;
    });
    expect(landedAt).toEqual({ x: standingX, y: 700 });
  });

  it('lets a resting pet fall too', () => {
    const state = onWindowTop();
    state.pauseUntil = 1e9;
    state.platformWindows = [];
    run(state, { seconds: DT });
    expect(state.edge).toBe('falling');
    expect(state.pauseUntil).toBe(0);
  });
});

describe('jumps', () => {
  it('rises 37 to 99 points in a jump in place and never gains energy in the air', () => {
    const source = seededSource(9);
    for (let round = 0; round < 50; round += 1) {
      const state = floorState(400);
      const random = createRandomTools(source);
      startLocalJump(roamOf(state, sceneInput(), random), edgeOf(state, 'floor'), { hopsRemaining: 0 });
      const v = -state.vy;
      // Apex of an exact flight v^2 / 2g, with v = 420 x 0.58..0.95.
      expect(v * v / 1600).toBeGreaterThanOrEqual(37);
      expect(v * v / 1600).toBeLessThanOrEqual(99.6);
      let energy = 0.5 * state.vy * state.vy - 800 * state.y;
      let highest = state.y;
      run(state, { random, seconds: 3 }, (pet) => {
        if (pet.behavior !== 'air') return true;
        const next = 0.5 * pet.vy * pet.vy - 800 * pet.y;
        expect(next).toBeLessThanOrEqual(energy + 1e-6);
        energy = next;
        highest = Math.min(highest, pet.y);
      });
      expect(700 - highest).toBeLessThanOrEqual((v * v) / 1600 + 1e-9);
      expect(state).toMatchObject({ edge: 'floor', x: 400, y: 700 });
    }
  });

  it('starts the next hop in the landing frame, in place', () => {
    const state = floorState(400);
    startLocalJump(roamOf(state), edgeOf(state, 'floor'), { hopsRemaining: 1, vx: 40, velocityMultiplier: 0.6 });
    let hopStart: { edge: string; vx: number; y: number } | null = null;
    run(state, { seconds: 5 }, (pet) => {
      const air = readAirTarget(pet);
      if (!hopStart && air?.hopsRemaining === 0) hopStart = { edge: pet.edge, vx: pet.vx, y: pet.y };
      return pet.behavior === 'attached';
    });
    expect(hopStart).toEqual({ edge: 'jumping', vx: 0, y: 700 });
    expect(state).toMatchObject({ edge: 'floor', behavior: 'attached', airTarget: null });
  });

  it('limits an arc jump to 520 points per second sideways and 160..760 upward', () => {
    const source = seededSource(21);
    for (let round = 0; round < 100; round += 1) {
      // From the floor's left end toward a far window top, and from that window top down to the floor.
      const state = floorState(0);
      state.platformWindows = [windowAt(2, 1000, 300, 280, 200)];
      const random = createRandomTools(source);
      startArcJumpToEdge(roamOf(state, sceneInput(), random), edgeOf(state, 'window:2:top'));
      expect(Math.abs(state.vx)).toBeLessThanOrEqual(520);
      expect(state.vy).toBeGreaterThanOrEqual(-760);
      expect(state.vy).toBeLessThanOrEqual(-160);
      const down = floorState(1100);
      down.y = 200;
      down.platformWindows = state.platformWindows;
      startArcJumpToEdge(roamOf(down, sceneInput(), random), edgeOf(down, 'floor'));
      expect(down.vy).toBe(-160); // always upward, even toward a lower edge
      expect(down.airTarget).toEqual({ edgeId: 'floor', hopsRemaining: 0 });
    }
  });

  it('catches the side of a window it rises past before it can land on the top', () => {
    // Window 5's left side is at 500 (the pet clings at x 400); its top at y 400.
    const state = floorState(300);
    state.platformWindows = [windowAt(5, 500, 400, 400, 300)];
    const random = scriptedRandom([], 3);
    startArcJumpToEdge(roamOf(state, sceneInput(), random), edgeOf(state, 'window:5:top'));
    let caught: { edge: string; wallDirection: number } | null = null;
    run(state, { random, seconds: 3 }, (pet) => {
      if (pet.behavior === 'attached') caught = { edge: pet.edge, wallDirection: pet.wallDirection };
      return caught !== null;
    });
    expect(caught).toEqual({ edge: 'window:5:left', wallDirection: -1 });
    expect(state.x).toBe(400);
  });

  it('lands on a window top it falls onto', () => {
    const state = floorState(450);
    state.y = 100;
    state.platformWindows = [windowAt(5, 300, 400, 400, 300)];
    startLocalJump(roamOf(state), edgeOf(state, 'floor'), { hopsRemaining: 0, velocityMultiplier: 0.1 });
    state.airTarget = { edgeId: 'floor', hopsRemaining: 0 };
    run(state, { seconds: 3 }, (pet) => pet.behavior === 'attached');
    expect(state).toMatchObject({ edge: 'window:5:top', y: 300, x: 450 });
  });
});

it('brakes along sqrt(2 a d) and never above the top speed', () => {
  expect(targetVelocityForDistance(0, 100, 600)).toBe(0);
  expect(targetVelocityForDistance(3, 100, 600)).toBeCloseTo(60, 9); // sqrt(2 x 600 x 3)
  expect(targetVelocityForDistance(-300, 100, 600)).toBe(-100);
  expect(targetVelocityForDistance(-3, 100, 0)).toBe(-100);
});
