import { describe, expect, it } from 'vitest';
import { sanitizeConfig } from '../../../shared/config';
import { createRandomTools } from '../random';
import type { PetState } from '../state';
import { worldFromRect, type PlatformWindow } from '../world';
import { followWorldChange, freeModeNextFrameAt, stepFreeMode } from './free';
import { floorState, PET, sceneInput, scriptedRandom, seededSource, windowAt, WORLD } from './testScene';

describe('a lost position', () => {
  it.each([
    // x, y -> x back on the floor (spawn x = min(240, max(32, 1280 x 0.18)) = 230.4)
    [Number.NaN, 300, 230.4],
    [Number.POSITIVE_INFINITY, Number.NaN, 230.4],
    [500, Number.NaN, 500],
    [500, Number.NEGATIVE_INFINITY, 500],
  ])('puts a pet at (%s, %s) back on the floor at x %s', (x, y, expectedX) => {
    const state = floorState();
    state.edge = 'jumping';
    state.behavior = 'air';
    state.x = x;
    state.y = y;
    state.vy = Number.NaN;
    // A zero step: the repair alone, without the walk that follows it.
    stepFreeMode(state, sceneInput(), 0, scriptedRandom([]), 1000);
    expect(state).toMatchObject({ edge: 'floor', behavior: 'attached', y: 700, vy: 0 });
    expect(state.x).toBeCloseTo(expectedX, 9);
    expect(Number.isFinite(state.vx)).toBe(true);
  });

  it('zeroes speeds that are not numbers and leaves a good position alone', () => {
    const state = floorState(400);
    state.pauseUntil = 5000;
    state.vx = Number.NaN;
    state.wallVelocity = Number.POSITIVE_INFINITY;
    stepFreeMode(state, sceneInput(), 1 / 60, scriptedRandom([]), 1000);
    expect(state).toMatchObject({ x: 400, y: 700, vx: 0, wallVelocity: 0 });
  });
});

describe('a changed work area', () => {
  const smaller = worldFromRect(0, 0, 1024, 600);

  it('puts a pet on the floor onto the new floor, inside the new world', () => {
    const state = floorState(1100);
    followWorldChange(state, sceneInput({ world: smaller }), scriptedRandom([]));
    expect(state).toMatchObject({ x: 924, y: 500, edge: 'floor' });
    expect(state.attachedEdge).toMatchObject({ y: 600, x2: 1024 });
  });

  it('moves a pet on the right wall to the new right wall', () => {
    const state = floorState(1180);
    state.edge = 'rightWall';
    state.y = 300;
    followWorldChange(state, sceneInput({ world: worldFromRect(0, 0, 1920, 1080) }), scriptedRandom([]));
    expect(state).toMatchObject({ x: 1820, y: 300, edge: 'rightWall' });
  });

  it('brings a pet off the new screen back inside in every mode', () => {
    // The monitor on the left was removed: the world now starts at 1280.
    const beside = worldFromRect(1280, 0, 1280, 800);
    for (const mode of ['free', 'standby', 'play'] as const) {
      const state = floorState(400);
      state.mode = mode;
      state.edge = mode === 'standby' ? 'floating' : 'jumping';
      state.behavior = mode === 'standby' ? 'floating' : 'air';
      state.y = 100;
      followWorldChange(state, sceneInput({ world: beside }), scriptedRandom([]));
      expect(state.x).toBe(1280);
      expect(state.y).toBe(100);
    }
  });

  it('leaves a pet whose edge is gone where it is, to fall on the next step', () => {
    // A taller monitor gave way to a 1280 x 800 one; the window left the list.
    const state = floorState(500);
    state.y = 500;
    state.edge = 'window:4:top';
    state.platformWindows = [];
    followWorldChange(state, sceneInput(), scriptedRandom([]));
    expect(state).toMatchObject({ x: 500, y: 500, edge: 'window:4:top' });
    stepFreeMode(state, sceneInput(), 1 / 60, scriptedRandom([]), 1000);
    expect(state).toMatchObject({ edge: 'falling', x: 500 });
  });
});

describe('roaming for a minute (properties)', () => {
  const layouts: PlatformWindow[][] = [
    [],
    [windowAt(1, 340, 300, 600, 400)],
    [windowAt(1, 100, 420, 420, 260), windowAt(2, 700, 200, 500, 350)],
    [windowAt(3, -200, 500, 1800, 200)], // wider than the world
  ];
  const cases = [0, 0.5, 1].flatMap((liveliness) =>
    layouts.map((windows, layout) => ({ liveliness, windows, layout })),
  );

  // The first broken rule of a run, or null.
  function roam(liveliness: number, windows: PlatformWindow[], seed: number): string | null {
    const input = sceneInput({ configPatch: { behavior: { liveliness } } });
    const random = createRandomTools(seededSource(seed * 97 + windows.length));
    const state = floorState(300, WORLD, 0);
    state.platformWindows = windows;
    let now = 1000;
    let previous = { ...state };
    for (let step = 0; step < 3600; step += 1) {
      now += 1000 / 60;
      stepFreeMode(state, input, 1 / 60, random, now);
      const at = `step ${step} (${JSON.stringify({ edge: state.edge, x: state.x, y: state.y })})`;
      if (![state.x, state.y, state.vx, state.vy, state.wallVelocity].every(Number.isFinite)) return `not finite at ${at}`;
      if (state.x < WORLD.left || state.x > WORLD.right - PET || state.y < WORLD.top || state.y > WORLD.bottom - PET) {
        return `outside the world at ${at}`;
      }
      const resting = previous.behavior === 'attached' && now < previous.pauseUntil && state.edge === previous.edge;
      if (resting && (state.x !== previous.x || state.y !== previous.y)) return `moved while resting at ${at}`;
      // In one flight the ballistic energy never grows and the sideways speed stays.
      if (state.behavior === 'air' && previous.airTarget && state.airTarget === previous.airTarget) {
        const before = 0.5 * previous.vy ** 2 - 800 * previous.y;
        const after = 0.5 * state.vy ** 2 - 800 * state.y;
        if (after > before + 1e-6 || state.vx !== previous.vx) return `gained energy at ${at}`;
      }
      if (Math.abs(state.vx) > 520) return `too fast at ${at}`;
      previous = { ...state };
    }
    return null;
  }

  it.each(cases)(
    'keeps the pet inside, finite, still while resting and without energy gain (liveliness $liveliness, layout $layout)',
    ({ liveliness, windows }) => {
      for (const seed of [1, 2, 3]) expect(roam(liveliness, windows, seed)).toBeNull();
    },
  );

  it('reaches the top of a window within a minute at liveliness 1 for most seeds', () => {
    // An xterm-like window in the middle of the screen; the default pet size (153.6 x 166.4).
    const input = sceneInput({
      palWidth: 153.6,
      palHeight: 166.4,
      config: sanitizeConfig({ behavior: { liveliness: 1 } }),
    });
    const reached: number[] = [];
    for (let seed = 1; seed <= 20; seed += 1) {
      const random = createRandomTools(seededSource(seed));
      const state: PetState = floorState(230, WORLD, 0);
      state.y = WORLD.bottom - 166.4;
      state.platformWindows = [windowAt(42, 400, 250, 640, 400)];
      let now = 0;
      while (now < 60000 && state.edge !== 'window:42:top') {
        now += 1000 / 60;
        stepFreeMode(state, input, 1 / 60, random, now);
      }
      if (state.edge === 'window:42:top') reached.push(seed);
    }
    // Climbing pets never jump and walk around a corner only now and then,
    // so some seeds spend the minute on a wall; most get there.
    expect(reached.length).toBeGreaterThanOrEqual(12);
  });
});

it.each([
  // behaviour, edge, pause until, next refresh, celebration until, action -> next frame at (now 1000)
  ['attached', 'floor', 3000, 1500, 0, 'idle', 3000], // resting on the floor: until the rest ends
  ['attached', 'window:1:top', 3000, 1500, 0, 'idle', 1500], // resting on a window: until the next refresh
  ['attached', 'window:1:top', 3000, 0, 0, 'idle', 1000],
  ['attached', 'floor', 500, 0, 0, 'idle', 1000], // walking
  ['air', 'jumping', 3000, 0, 0, 'jump', 1000],
  // A free-mode start: the celebration is shown at once, then the rest goes on.
  ['attached', 'floor', 1650, 0, 1720, 'idle', 1000],
  ['attached', 'floor', 1650, 0, 1720, 'reviewed', 1650],
  ['attached', 'floor', 3000, 0, 900, 'idle', 3000],
] as const)(
  'asks for the next frame of a %s pet on %s resting until %s (refresh %s, celebrating until %s, %s) at %s',
  (behavior, edge, pauseUntil, nextPlatformRefreshAt, celebrateUntil, action, expected) => {
    expect(freeModeNextFrameAt({ behavior, edge, pauseUntil, nextPlatformRefreshAt, celebrateUntil, action }, 1000)).toBe(expected);
  },
);

describe('a frame longer than one step', () => {
  const falling = () => {
    const state = floorState(500);
    Object.assign(state, { edge: 'falling', behavior: 'air', attachedEdge: null, y: 100, vx: 0, targetVx: 0, vy: 0 });
    return state;
  };

  it('runs as equal steps, and covers at most 0.1 s', () => {
    const once = falling();
    stepFreeMode(once, sceneInput(), 0.1, scriptedRandom([]), 1100);
    const twice = falling();
    stepFreeMode(twice, sceneInput(), 0.05, scriptedRandom([]), 1050);
    stepFreeMode(twice, sceneInput(), 0.05, scriptedRandom([]), 1100);
    expect(once.y).toBeGreaterThan(100);
    expect(once.y).toBeCloseTo(twice.y, 9);
    expect(once.vy).toBeCloseTo(twice.vy, 9);
    // A page that was paused for a second does not make the pet jump.
    const paused = falling();
    stepFreeMode(paused, sceneInput(), 1, scriptedRandom([]), 2000);
    expect(paused.y).toBeCloseTo(once.y, 9);
  });
});
