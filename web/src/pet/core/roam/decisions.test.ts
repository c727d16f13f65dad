import { describe, expect, it } from 'vitest';
import { sanitizeConfig } from '../../../shared/config';
import { createRandomTools } from '../random';
import {
  behaviorOdds,
  chooseMoveTarget,
  choosePlatformEdge,
  livelinessMul,
  LIVELINESS,
  maybeStartEdgeBehavior,
  restForAWhile,
  scheduleNextDecision,
  settleMoveTarget,
} from './decisions';
import { findEdgeById, type Edge } from './edges';
import { readMoveTarget, type Roam } from './roam';
import { floorState, PET, roamOf, sceneInput, scriptedRandom, seededSource, windowAt } from './testScene';

const lively = (liveliness: number, patch: Record<string, unknown> = {}) =>
  sceneInput({ configPatch: { behavior: { liveliness, ...patch } } });

function edgeOf(roam: Roam, id: string): Edge {
  const edge = findEdgeById(roam.edges, id);
  if (!edge) throw new Error(`no edge ${id}`);
  return edge;
}

describe('liveliness', () => {
  it.each([
    // strength, factor at L = 0, 0.25, 0.5, 0.75, 1
    [LIVELINESS.decisionGap, [2, 1.4142, 1, 0.7071, 0.5]],
    [LIVELINESS.restPause, [1.6245, 1.2746, 1, 0.7846, 0.6156]],
    [LIVELINESS.roamSpread, [0.6598, 0.8123, 1, 1.2311, 1.5157]],
    [LIVELINESS.restOdds, [1.5157, 1.2311, 1, 0.8123, 0.6598]],
  ])('scales strength %s as 2^((L - 0.5) x 2 x strength)', (strength, factors) => {
    [0, 0.25, 0.5, 0.75, 1].forEach((liveliness, index) => {
      const config = sanitizeConfig({ behavior: { liveliness } });
      expect(livelinessMul(config, strength)).toBeCloseTo(factors[index], 4);
    });
  });

  it('reads a liveliness that is not a number as neutral', () => {
    const config = sanitizeConfig();
    (config.behavior as { liveliness: unknown }).liveliness = 'lively';
    expect(livelinessMul(config, LIVELINESS.decisionGap)).toBe(1);
  });

  it.each([
    // liveliness -> shortest and longest gap (1300 + 0..2600 ms, times the gap factor)
    [0, 2600, 7800],
    [0.5, 1300, 3900],
    [1, 650, 1950],
  ])('schedules the next roll at liveliness %s between %s and %s ms ahead', (liveliness, shortest, longest) => {
    const soonest = roamOf(floorState(), lively(liveliness), scriptedRandom([0]));
    scheduleNextDecision(soonest, 1000);
    expect(soonest.state.nextDecisionAt).toBeCloseTo(1000 + shortest, 6);
    const latest = roamOf(floorState(), lively(liveliness), scriptedRandom([1 - 1e-12]));
    scheduleNextDecision(latest, 1000);
    expect(latest.state.nextDecisionAt).toBeCloseTo(1000 + longest, 3);
  });

  it('falls back to the default timings when they are not usable numbers', () => {
    const input = sceneInput({ configPatch: { behavior: { decision_min_ms: -5, decision_jitter_ms: 'x' } } });
    const roam = roamOf(floorState(), input, scriptedRandom([0.5]));
    scheduleNextDecision(roam, 0);
    expect(roam.state.nextDecisionAt).toBeCloseTo(1300 + 0.5 * 2600, 6);
  });

  it('rests shorter when lively: 650..1550 ms neutral, times 0.6156 at liveliness 1', () => {
    const neutral = roamOf(floorState(), lively(0.5), scriptedRandom([1 - 1e-12, 0.1]));
    restForAWhile(neutral, 0);
    expect(neutral.state.pauseUntil).toBeCloseTo(1550, 3);
    const livelyPet = roamOf(floorState(), lively(1), scriptedRandom([0, 0.1]));
    restForAWhile(livelyPet, 0);
    expect(livelyPet.state.pauseUntil).toBeCloseTo(650 * 0.6156, 0);
    expect(livelyPet.state.action).toBe('idle'); // 0.1 < 0.68
  });
});

describe('the behaviour roll', () => {
  it.each([
    // liveliness, rest, local, platform, arc, idle, floor jump: the defaults 0.24, 0.16, 0.12, 0.16, 0.18, 0.2
    // times 2^(-0.6 x (2L - 1)) for rest and idle, 2^(0.6 x (2L - 1)) for the jumps; rest at most 0.6
    [0, 0.3638, 0.1056, 0.0792, 0.1056, 0.2728, 0.132],
    [0.5, 0.24, 0.16, 0.12, 0.16, 0.18, 0.2],
    [1, 0.1583, 0.2425, 0.1819, 0.2425, 0.1188, 0.3031],
  ])('has these slices at liveliness %s', (liveliness, rest, localJump, platformSwitch, arcJump, idle, floorJump) => {
    const odds = behaviorOdds(sanitizeConfig({ behavior: { liveliness } }));
    const expected = { rest, localJump, platformSwitch, arcJump, idle, floorJump };
    for (const [key, value] of Object.entries(expected)) expect(odds[key as keyof typeof odds]).toBeCloseTo(value, 3);
  });

  it('caps the rest slice at 0.6 of the first draw', () => {
    expect(behaviorOdds(sanitizeConfig({ behavior: { rest_probability: 1 } })).rest).toBe(0.6);
  });

  // Rolls on the floor at x 400 (with or without a window to jump to) with the
  // given draws after the decision-gap draw; tells what started.
  function roll(liveliness: number, draws: number[], windows = false) {
    const state = floorState(400, undefined, 0);
    if (windows) state.platformWindows = [windowAt(3, 700, 400, 400, 300)];
    const roam = roamOf(state, lively(liveliness), scriptedRandom([0.5, ...draws], 7));
    const started = maybeStartEdgeBehavior(roam, edgeOf(roam, 'floor'), 1000);
    const air = state.airTarget as { edgeId: string; hopsRemaining: number } | null;
    let outcome = 'nothing';
    if (state.pauseUntil > 1000) outcome = 'rest';
    else if (air?.edgeId.startsWith('window:3:')) outcome = 'arc jump';
    else if (air && state.vx !== 0) outcome = 'hop along';
    else if (air) outcome = 'jump in place';
    return { started, outcome, state };
  }

  describe.each([0, 0.5, 1])('at liveliness %s', (liveliness) => {
    const odds = behaviorOdds(sanitizeConfig({ behavior: { liveliness } }));
    const local = odds.rest + odds.localJump;
    const platform = local + odds.platformSwitch;
    const arc = platform + odds.arcJump;
    const e = 0.0005;

    it.each([
      ['just below the rest slice', [odds.rest - e], false, 'rest'],
      ['just above it', [odds.rest + e], false, 'jump in place'],
      ['at the end of the local jump slice', [local - e], false, 'jump in place'],
      ['in the platform slice with a window', [local + e], true, 'arc jump'],
      ['in the platform slice with only the floor', [local + e], false, 'hop along'],
      ['at the end of the hop slice', [arc - e], false, 'hop along'],
      ['past all slices, second draw below idle', [arc + e, odds.idle - e], false, 'rest'],
      ['past all slices, floor jump draw', [arc + e, odds.idle + e, odds.floorJump - e], false, 'jump in place'],
      ['past every threshold', [arc + e, odds.idle + e, odds.floorJump + e], false, 'nothing'],
    ])('%s', (_name, draws, windows, outcome) => {
      const result = roll(liveliness, draws as number[], windows as boolean);
      expect(result.outcome).toBe(outcome);
      expect(result.started).toBe(outcome !== 'nothing');
      expect(result.state.nextDecisionAt).toBeGreaterThan(1000);
    });
  });

  it('does nothing before the decision time', () => {
    const state = floorState(400, undefined, 5000);
    const roam = roamOf(state, sceneInput(), scriptedRandom([0]));
    expect(maybeStartEdgeBehavior(roam, edgeOf(roam, 'floor'), 4999)).toBe(false);
    expect(state.nextDecisionAt).toBe(5000);
  });

  it('never jumps from a wall: a roll in the jump slices rests or does nothing', () => {
    const state = floorState(0, undefined, 0);
    state.edge = 'leftWall';
    state.y = 300;
    const odds = behaviorOdds(sanitizeConfig());
    const climbing = roamOf(state, sceneInput(), scriptedRandom([0.5, odds.rest + 0.01, 0.9]));
    expect(maybeStartEdgeBehavior(climbing, edgeOf(climbing, 'leftWall'), 0)).toBe(false);
    expect(state.edge).toBe('leftWall');
    const resting = roamOf(state, sceneInput(), scriptedRandom([0.5, odds.rest + 0.01, 0.01, 0.9]));
    state.nextDecisionAt = 0;
    expect(maybeStartEdgeBehavior(resting, edgeOf(resting, 'leftWall'), 0)).toBe(true);
    // The rest shows "wave" upright on the wall.
    expect(state).toMatchObject({ edge: 'leftWall', action: 'wave', spriteRotation: 0 });
  });

  it('hops along the edge toward a point 0.65 to 3 pet widths away, with no further hops', () => {
    const state = floorState(400, undefined, 0);
    // Gap, slice, direction right, distance draw 0 (0.65 x 100), flight 0 (0.52 s).
    const odds = behaviorOdds(sanitizeConfig());
    const roam = roamOf(state, sceneInput(), scriptedRandom([0.5, odds.rest + odds.localJump + 0.01, 0.9, 0, 0]));
    maybeStartEdgeBehavior(roam, edgeOf(roam, 'floor'), 0);
    expect(state.vx).toBeCloseTo(65 / 0.52, 6);
    expect(state.airTarget).toEqual({ edgeId: 'floor', hopsRemaining: 0 });
  });
});

describe('move targets', () => {
  it('takes the sixth draw when every draw lands nearer than the minimum travel', () => {
    // Pet at the floor's centre (590); draws of u1 close to 1 give normals close to 0.
    let used = 0;
    const script = [0.9, ...Array.from({ length: 6 }, () => [1 - 1e-9, 0.25]).flat(), 0.5, 0.5];
    const random = createRandomTools(() => script[used++] ?? 0.5);
    const roam = roamOf(floorState(590), sceneInput(), random);
    expect(chooseMoveTarget(roam, edgeOf(roam, 'floor'))).toBe(true);
    const target = readMoveTarget(roam.state);
    expect(used).toBe(script.length); // transfer draw, six normals, speed, acceleration
    expect(Math.abs((target?.value ?? 0) - 590)).toBeLessThan(1);
    expect(target).toMatchObject({ edgeId: 'floor', axis: 'x', transferSide: null });
  });

  it.each([
    // transfer draw, side pick -> side and value (floor range 0..1180)
    [0.1, 0.2, 'left', 0],
    [0.1, 0.8, 'right', 1180],
  ])('walks to a corner now and then (draw %s, pick %s): %s', (draw, pick, side, value) => {
    const roam = roamOf(floorState(), sceneInput(), scriptedRandom([draw, pick]));
    chooseMoveTarget(roam, edgeOf(roam, 'floor'));
    expect(readMoveTarget(roam.state)).toMatchObject({ transferSide: side, value });
  });

  it('climbs down to the foot of a desktop wall to leave it for the floor', () => {
    const state = floorState(0);
    state.y = 200;
    const roam = roamOf(state, sceneInput(), scriptedRandom([0.1]));
    chooseMoveTarget(roam, edgeOf(roam, 'leftWall'));
    const target = readMoveTarget(state);
    expect(target).toMatchObject({ axis: 'y', transferFloor: true, value: 700 });
    // Climbing: 70 x 0.72..1.36 points per second, 800 x 0.28..0.62 per second squared.
    expect(target?.speed).toBeGreaterThanOrEqual(50.4);
    expect(target?.speed).toBeLessThanOrEqual(95.2);
    expect(target?.acceleration).toBeGreaterThanOrEqual(224);
    expect(target?.acceleration).toBeLessThanOrEqual(496);
  });

  it('walks at 70.4..149.6 points per second with 312..888 acceleration at the defaults', () => {
    const source = seededSource(3);
    for (let index = 0; index < 200; index += 1) {
      const roam = roamOf(floorState(), sceneInput(), createRandomTools(source));
      chooseMoveTarget(roam, edgeOf(roam, 'floor'));
      const target = readMoveTarget(roam.state);
      expect(target?.speed).toBeGreaterThanOrEqual(70.4);
      expect(target?.speed).toBeLessThanOrEqual(149.6);
      expect(target?.acceleration).toBeGreaterThanOrEqual(312);
      expect(target?.acceleration).toBeLessThanOrEqual(888);
      expect(target?.value).toBeGreaterThanOrEqual(0);
      expect(target?.value).toBeLessThanOrEqual(1180);
    }
  });
});

describe('arriving at a target', () => {
  function arrive(edgeId: string, position: { x: number; y: number }, target: Record<string, unknown>, windows = true) {
    const state = floorState(position.x);
    state.y = position.y;
    state.edge = edgeId;
    if (windows) state.platformWindows = [windowAt(5, 400, 300, 400, 300)];
    state.moveTarget = { edgeId, axis: 'x', value: 0, speed: 100, acceleration: 600, ...target };
    const roam = roamOf(state, sceneInput(), scriptedRandom([0.5, 0.5, 0.5]));
    settleMoveTarget(roam, edgeOf(roam, edgeId), 1000);
    return state;
  }

  it.each([
    // from, position, transfer -> attached edge, wall direction or run direction
    ['floor', { x: 0, y: 700 }, { transferSide: 'left' }, 'leftWall', { wallDirection: -1 }],
    ['window:5:top', { x: 700, y: 200 }, { transferSide: 'right' }, 'window:5:right', { wallDirection: 1 }],
    ['window:5:left', { x: 300, y: 300 }, { transferTop: true }, 'window:5:top', { facing: 1 }],
    ['window:5:right', { x: 800, y: 300 }, { transferTop: true }, 'window:5:top', { facing: -1 }],
    ['window:5:right', { x: 800, y: 500 }, { transferBottom: true }, 'window:5:bottom', { facing: -1 }],
    ['rightWall', { x: 1180, y: 700 }, { transferFloor: true }, 'floor', { facing: -1 }],
  ])('turns the corner from %s at %j (%j) onto %s', (from, position, target, to, expected) => {
    const state = arrive(from, position, target);
    expect(state.edge).toBe(to);
    expect(state).toMatchObject({ ...expected, behavior: 'attached', pauseUntil: 0, nextDecisionAt: 1e12 });
  });

  it('rests at the end of the edge when the corner it walked to is gone', () => {
    // Window 6's right side is missing: it lies less than a pet width from the world's right.
    const state = floorState(1080);
    state.y = 200;
    state.edge = 'window:6:top';
    state.platformWindows = [windowAt(6, 800, 300, 400, 300)];
    state.moveTarget = { edgeId: 'window:6:top', axis: 'x', value: 1100, transferSide: 'right', speed: 100, acceleration: 600 };
    const roam = roamOf(state, sceneInput(), scriptedRandom([0.5, 0.5, 0.5]));
    settleMoveTarget(roam, edgeOf(roam, 'window:6:top'), 1000);
    expect(state.edge).toBe('window:6:top');
    expect(state.pauseUntil).toBeGreaterThan(1000);
    expect(state.nextDecisionAt).toBeGreaterThan(1000);
    expect(state.moveTarget).toBeNull();
  });
});

describe('choosing a platform to jump to', () => {
  it('favours a near edge over a far one in inverse proportion to distance', () => {
    // From the floor at x 100: window 1's top is near (within 160 points), window 2's far.
    const state = floorState(100);
    // Both windows reach below the world, so only their tops are platforms.
    state.platformWindows = [windowAt(1, 40, 660, 300, 200), windowAt(2, 900, 200, 300, 700)];
    const random = createRandomTools(seededSource(11));
    let near = 0;
    const rounds = 2000;
    for (let index = 0; index < rounds; index += 1) {
      const roam = roamOf(state, sceneInput(), random);
      const chosen = choosePlatformEdge(roam, edgeOf(roam, 'floor'));
      if (chosen?.id === 'window:1:top') near += 1;
    }
    // The near top lies about 140..170 points from the feet (weight about
    // 1/160), the far one about hypot(900, 600) ~ 1080: near wins about 0.87.
    expect(near / rounds).toBeGreaterThan(0.82);
    expect(near / rounds).toBeLessThan(0.92);
  });

  it('offers the floor from a window and nothing when there is no other edge', () => {
    const state = floorState(500);
    state.y = 200;
    state.platformWindows = [windowAt(1, 400, 300, 400, 300)];
    const roam = roamOf(state, sceneInput(), scriptedRandom([], 2));
    const fromWindow = choosePlatformEdge(roam, edgeOf(roam, 'window:1:top'));
    expect(['floor', 'window:1:bottom']).toContain(fromWindow?.id);
    const alone = roamOf(floorState(), sceneInput(), scriptedRandom([]));
    expect(choosePlatformEdge(alone, edgeOf(alone, 'floor'))).toBeNull();
  });
});

it('keeps walk targets inside a narrow edge', () => {
  // A window top only 40 points wider than the pet: targets stay within 400..440.
  const state = floorState(410);
  state.y = 200;
  state.platformWindows = [windowAt(1, 400, 300, PET + 40, 300)];
  const random = createRandomTools(seededSource(5));
  for (let index = 0; index < 100; index += 1) {
    const roam = roamOf(state, sceneInput(), random);
    chooseMoveTarget(roam, edgeOf(roam, 'window:1:top'));
    const value = readMoveTarget(state)?.value ?? NaN;
    expect(value).toBeGreaterThanOrEqual(400);
    expect(value).toBeLessThanOrEqual(440);
  }
});
