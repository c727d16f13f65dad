import { describe, expect, it } from 'vitest';
import type { PetState } from '../state';
import { floorState, PET, sceneInput, scriptedRandom, WORLD } from '../roam/testScene';
import type { RoamInput } from '../roam/roam';
import { LEFT_WALL_EDGE_ID } from '../roam/edges';
import { keepInside } from '../world';
import { axisPlaceAfter, findPlayStretch } from './carry';
import { resetPlayInput, setPlayKeyState, type PlayKey } from './keys';
import { createPlay, PLAY_STEP_SECONDS, updatePlay } from './physics';

const DT = PLAY_STEP_SECONDS;
const STEP_MS = DT * 1000;

function scene(state: PetState, input: RoamInput = sceneInput()) {
  state.mode = 'play';
  resetPlayInput(state);
  let now = 1000;
  const play = () => createPlay(state, input, scriptedRandom([]));
  return {
    state,
    play,
    get now() {
      return now;
    },
    key(key: PlayKey, down: boolean) {
      setPlayKeyState(play(), key, down, false, now);
    },
    // The stepped physics, as the page runs it.
    step() {
      now += STEP_MS;
      updatePlay(play(), DT, now);
      Object.assign(state, keepInside(state, input.world, input.palWidth, input.palHeight));
    },
    stretch(maxSteps = 60) {
      return findPlayStretch(play(), { firstStepAt: now + STEP_MS, maxSteps });
    },
  };
}

// A pet on the desktop's left wall, 300 points above the floor.
function onLeftWall(): PetState {
  const state = floorState(0);
  state.edge = LEFT_WALL_EDGE_ID;
  state.behavior = 'attached';
  state.y = WORLD.bottom - PET - 300;
  return state;
}

describe('a steered stretch carried on a known path', () => {
  it.each([
    ['a run from standing toward its speed', (s: ReturnType<typeof scene>) => s.key('right', true), 2],
    ['a run at full speed', (s: ReturnType<typeof scene>) => {
      s.key('left', true);
      for (let i = 0; i < 30; i += 1) s.step();
    }, 2],
    ['friction to a stop after the arrow is let go', (s: ReturnType<typeof scene>) => {
      s.key('right', true);
      for (let i = 0; i < 30; i += 1) s.step();
      s.key('right', false);
      s.step();
    }, 1],
    ['a jump arc steered right, after the held key stops lowering gravity', (s: ReturnType<typeof scene>) => {
      s.key('right', true);
      s.key('jump', true);
      for (let i = 0; i < 20; i += 1) s.step();
    }, 1],
  ])('follows %s as the fixed steps do, within a fraction of a point', (_what, prepare, minimumSteps) => {
    const s = scene(floorState(500));
    prepare(s);
    s.step();
    const stretch = s.stretch();
    expect(stretch).not.toBeNull();
    const { steps, x, y, after } = stretch!;
    expect(steps).toBeGreaterThanOrEqual(minimumSteps);
    const before = { ...s.state };
    for (let step = 1; step <= steps; step += 1) {
      s.step();
      // The shell's places (the path's rule) and the page's (the snapshots).
      expect(Math.abs(axisPlaceAfter(x, step, DT) - s.state.x)).toBeLessThan(0.01);
      expect(Math.abs(axisPlaceAfter(y, step, DT) - s.state.y)).toBeLessThan(0.01);
      expect(after[step]).toEqual({
        x: s.state.x,
        y: s.state.y,
        vx: s.state.vx,
        vy: s.state.vy,
        wallVelocity: s.state.wallVelocity,
        targetVx: s.state.targetVx,
      });
      // Nothing but the motion changed.
      expect([s.state.edge, s.state.action, s.state.facing, s.state.behavior]).toEqual([before.edge, before.action, before.facing, before.behavior]);
    }
    // The state is the page's own: looking ahead left it alone.
    expect(s.state.x).not.toBe(before.x);
  });

  // The bench's steering: a run right at full speed, the right arrow let go
  // and the left one pressed at once. The stretch starts with the keys just
  // changed and runs through the pet's turn, which it gives with its step.
  it.each([
    ['goes on through the turn when the shell may show it', true],
    ['ends before the turn otherwise', false],
  ])('from a press of the other arrow: %s', (_what, turns) => {
    const s = scene(floorState(500));
    s.key('right', true);
    for (let i = 0; i < 40; i += 1) s.step();
    s.key('right', false);
    s.key('left', true);
    const stretch = findPlayStretch(s.play(), { firstStepAt: s.now + STEP_MS, maxSteps: 60, turns })!;
    expect(stretch).not.toBeNull();
    let turnedAt = 0;
    for (let step = 1; step <= stretch.steps; step += 1) {
      const facing = s.state.facing;
      s.step();
      expect(Math.abs(axisPlaceAfter(stretch.x, step, DT) - s.state.x)).toBeLessThan(0.01);
      expect(stretch.after[step].targetVx).toBe(s.state.targetVx);
      if (s.state.facing !== facing) turnedAt = step;
    }
    if (turns) {
      // Slowing down, turned and running left: 60 steps in one stretch.
      expect(stretch.steps).toBe(60);
      expect(turnedAt).toBeGreaterThan(1);
      expect(stretch.turn).toEqual({ step: turnedAt, action: 'run_left', facing: -1 });
      expect(s.state.vx).toBeLessThan(0);
    } else {
      expect(stretch.turn).toBeUndefined();
      expect(turnedAt).toBe(0);
      s.step();
      expect([s.state.action, s.state.facing]).toEqual(['run_left', -1]);
    }
  });

  it('takes no turn in the air, where the facing changes alone and the jump row goes on', () => {
    const s = scene(floorState(500));
    s.key('right', true);
    s.key('jump', true);
    for (let i = 0; i < 20; i += 1) s.step();
    expect(s.state.edge).toBe('jumping');
    s.key('right', false);
    s.key('left', true);
    expect(findPlayStretch(s.play(), { firstStepAt: s.now + STEP_MS, maxSteps: 60, turns: true })).toBeNull();
    s.step();
    expect([s.state.action, s.state.facing]).toEqual(['jump', -1]);
  });

  it('ends before the step that decides: a landing, the top of a climb, the screen side', () => {
    // A jump: the stretch stops before the landing step.
    const jump = scene(floorState(500));
    jump.key('jump', true);
    jump.step();
    jump.key('jump', false);
    jump.step();
    const flight = jump.stretch(400)!;
    for (let step = 0; step < flight.steps; step += 1) jump.step();
    expect(jump.state.edge).toBe('jumping');
    jump.step();
    expect(jump.state.edge).toBe('floor');

    // A climb up the left wall at full speed stops where its range ends.
    const climb = scene(onLeftWall());
    climb.key('up', true);
    for (let step = 0; step < 20; step += 1) climb.step();
    const up = climb.stretch(600)!;
    expect(up.x).toMatchObject({ velocity: 0, acceleration: 0 });
    expect(up.y.velocity).toBeLessThan(0);
    for (let step = 0; step < up.steps; step += 1) climb.step();
    expect(climb.state.edge).toBe(LEFT_WALL_EDGE_ID);
    const stopped = climb.state.y;
    climb.step();
    // The next step would have gone past the top: it is held there instead.
    expect(climb.state.y).toBeGreaterThan(axisPlaceAfter(up.y, up.steps + 1, DT) + 1e-6);
    expect(climb.state.y).toBeLessThan(stopped);

    // A run into the screen's right side stops before the pet takes hold.
    const run = scene(floorState(WORLD.right - PET - 60));
    run.key('right', true);
    run.step();
    const toSide = run.stretch(600)!;
    for (let step = 0; step < toSide.steps; step += 1) run.step();
    expect(run.state.edge).toBe('floor');
    run.step();
    expect(run.state.edge).not.toBe('floor');
  });

  it('does not start where the next step decides, and stops where the page says (a token)', () => {
    const s = scene(floorState(500));
    s.key('jump', true);
    // The buffered jump starts on the next step.
    expect(s.stretch()).toBeNull();
    s.key('jump', false);
    s.state.playJumpQueuedUntil = 0;
    s.key('right', true);
    s.step();
    const token = 560;
    const stretch = findPlayStretch(s.play(), { firstStepAt: s.now + STEP_MS, maxSteps: 60, allowed: (state) => state.x < token })!;
    expect(stretch.after[stretch.steps].x).toBeLessThan(token);
    for (let step = 0; step <= stretch.steps; step += 1) s.step();
    expect(s.state.x).toBeGreaterThanOrEqual(token);
  });
});
