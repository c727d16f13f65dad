import { describe, expect, it } from 'vitest';
import type { PetState } from '../state';
import { floorState, PET, roamOf, sceneInput, scriptedRandom, WORLD } from '../roam/testScene';
import type { RoamInput } from '../roam/roam';
import { resetPlayInput, setPlayKeyState, type PlayKey } from './keys';
import { createPlay, isPlayDropThroughEdge, PLAY_STEP_SECONDS, playDashDistance, stepPlayFixed, updatePlay, type DashAxis, type Play } from './physics';

// Defaults: run 110 -> play run 170.5 pt/s; jump -420 -> ground jump
// -352.8, air jump -344.4, wall jump -386.4, cut -176.4; gravity 800, 288
// while a held jump rises. The pet is 100 x 100 points.
const DT = PLAY_STEP_SECONDS;
const FLOOR_Y = WORLD.bottom - PET;

class Rig {
  now = 1000;
  readonly dashes: DashAxis[] = [];
  puffs = 0;
  constructor(
    readonly state: PetState,
    readonly input: RoamInput = sceneInput(),
  ) {
    state.mode = 'play';
    resetPlayInput(state);
  }
  play(): Play {
    return createPlay(this.state, this.input, scriptedRandom([]), {
      airJumpPuff: () => (this.puffs += 1),
      dashEffect: (axis) => this.dashes.push(axis),
    });
  }
  key(key: PlayKey, down: boolean, repeat = false): void {
    setPlayKeyState(this.play(), key, down, repeat, this.now);
  }
  tap(key: PlayKey): void {
    this.key(key, true);
    this.key(key, false);
  }
  // Steps for `ms`; `each` sees the state after every step.
  run(ms: number, each: (state: PetState) => void = () => undefined): void {
    const end = this.now + ms;
    while (this.now < end - 1e-6) {
      this.now += DT * 1000;
      updatePlay(this.play(), DT, this.now);
      each(this.state);
    }
  }
  // Runs until the pet is on an edge again; returns the highest point of
  // the flight above where it started.
  flight(maxMs = 4000): number {
    const startY = this.state.y;
    let top = startY;
    const end = this.now + maxMs;
    do this.run(DT * 1000, (s) => (top = Math.min(top, s.y)));
    while (this.now < end && (this.state.edge === 'jumping' || this.state.edge === 'falling'));
    return startY - top;
  }
}

function onFloor(x = 400): Rig {
  return new Rig(floorState(x));
}

function platformScene(): RoamInput {
  return sceneInput({
    gamePlatforms: [
      { id: 'game:p:upper', x1: 300, x2: 600, y: 500 },
      { id: 'game:p:lower', x1: 300, x2: 900, y: 650 },
    ],
  });
}

// Standing on the upper game platform, its movement range 240 .. 540.
function onUpperPlatform(x = 400): Rig {
  const state = floorState(x);
  state.y = 500 - PET;
  state.edge = 'game:p:upper';
  return new Rig(state, platformScene());
}

describe('play jumps', () => {
  it('rises about 128 points with the key held and about 18 with a tap', () => {
    // Held: 260 ms at -352.8 under 288 rises ~82 and leaves -277.9, which
    // then rises 277.9^2 / 1600 = ~48 more under 800: ~130 analytically.
    const held = onFloor();
    held.key('jump', true);
    expect(held.flight()).toBeGreaterThan(124);
    const tapped = onFloor();
    // Pressed and released between two frames: the jump starts cut at -176.4,
    // which rises 176.4^2 / 1600 = ~19.4.
    tapped.tap('jump');
    const rise = tapped.flight();
    expect(rise).toBeGreaterThan(16);
    expect(rise).toBeLessThan(20);
  });

  it('caps the rise when the key is let go late, and leaves a fall alone', () => {
    const rig = onFloor();
    rig.key('jump', true);
    rig.run(100);
    expect(rig.state.vy).toBeLessThan(-176.4);
    rig.key('jump', false);
    expect(rig.state.vy).toBeCloseTo(-176.4, 6);
    rig.run(400);
    expect(rig.state.vy).toBeGreaterThan(0);
    const falling = rig.state.vy;
    rig.key('jump', true);
    rig.key('jump', false);
    expect(rig.state.vy).toBe(falling);
  });

  it('gives one air jump with a puff; a second press in the air is lost, not kept for the landing', () => {
    const rig = onFloor();
    rig.key('jump', true);
    rig.run(200);
    rig.key('jump', false);
    rig.key('jump', true);
    rig.run(DT * 1000);
    expect(rig.state.playAirJumpsRemaining).toBe(0);
    expect(rig.puffs).toBe(1);
    // The step that starts the air jump moves nothing.
    expect(rig.state.vy).toBeCloseTo(-344.4, 6);
    rig.key('jump', false);
    rig.run(600);
    rig.key('jump', true);
    rig.flight();
    expect(rig.state.edge).toBe('floor');
    rig.run(300);
    expect(rig.state.edge).toBe('floor');
    expect(rig.puffs).toBe(1);
  });

  it('rises the same at any frame rate: a 0.05 s frame is three fixed steps', () => {
    const heights = [1 / 60, 0.05, 0.037].map((frame) => {
      const rig = onFloor();
      rig.key('jump', true);
      let carry = 0;
      let top = rig.state.y;
      for (let t = 0; t < 1.5; t += frame) {
        rig.now += frame * 1000;
        carry = stepPlayFixed(rig.play(), frame, rig.now, carry);
        top = Math.min(top, rig.state.y);
      }
      return FLOOR_Y - top;
    });
    expect(heights[1]).toBeCloseTo(heights[0], 0);
    expect(heights[2]).toBeCloseTo(heights[0], 0);
  });
});

describe('play on the ground and on walls', () => {
  it('runs at 170.5 pt/s, 2.1 times that with Shift, and slides to a stop', () => {
    const rig = onFloor();
    rig.key('right', true);
    rig.run(1000);
    expect(rig.state.vx).toBeCloseTo(170.5, 6);
    expect(rig.state.action).toBe('run_right');
    rig.key('boost', true);
    rig.run(1000);
    expect(rig.state.vx).toBeCloseTo(358.05, 6);
    rig.key('right', false);
    rig.key('boost', false);
    rig.run(1000);
    expect(rig.state.vx).toBe(0);
    expect(rig.state.action).toBe('idle');
  });

  it('walks into a screen side and climbs it, and lets go with the arrow away', () => {
    const rig = onFloor(1100);
    rig.key('right', true);
    rig.run(1500);
    expect(rig.state.edge).toBe('rightWall');
    rig.key('right', false);
    rig.key('up', true);
    const y = rig.state.y;
    rig.run(500);
    expect(rig.state.y).toBeLessThan(y - 20);
    rig.key('up', false);
    rig.key('left', true);
    expect(rig.state.edge).toBe('falling');
    expect(rig.state.vx).toBeCloseTo(-170.5 * 0.85, 6);
  });

  it('wall-jumps when a jump waits on the wall and an arrow comes within 220 ms', () => {
    for (const [waitMs, wallJump] of [
      [150, true],
      [260, false],
    ] as const) {
      const rig = onFloor(1100);
      rig.key('right', true);
      rig.run(1500);
      rig.key('right', false);
      rig.key('jump', true);
      rig.run(waitMs);
      expect(rig.state.edge).toBe('rightWall');
      // Into the wall: the jump runs up along its face.
      rig.key('right', true);
      rig.run(DT * 1000);
      expect(rig.state.edge === 'jumping').toBe(wallJump);
      if (wallJump) expect(rig.state.vy).toBeLessThan(-386.4 * 0.9);
    }
  });

  it('walks off a game platform with the arrow held, and stops at its end without it', () => {
    const walker = onUpperPlatform(500);
    walker.key('right', true);
    walker.run(500);
    expect(walker.state.edge).toBe('falling');
    walker.flight();
    expect(walker.state.edge).toBe('game:p:lower');
    const slider = onUpperPlatform(530);
    slider.state.vx = 170.5;
    slider.run(800);
    expect(slider.state.edge).toBe('game:p:upper');
    expect(slider.state.x).toBe(540);
  });

  it('drops through a game platform with Down and Space, onto the one below, and jumps elsewhere', () => {
    const rig = onUpperPlatform();
    rig.key('down', true);
    rig.key('jump', true);
    rig.run(DT * 1000);
    expect(rig.state.edge).toBe('falling');
    expect(rig.state.playDropThrough).toMatchObject({ edgeId: 'game:p:upper' });
    rig.key('down', false);
    rig.key('jump', false);
    rig.flight();
    expect(rig.state.edge).toBe('game:p:lower');

    const floor = onFloor();
    floor.key('down', true);
    floor.key('jump', true);
    floor.run(DT * 1000);
    expect(floor.state.edge).toBe('jumping');
  });

  it('skips the dropped platform for 280 ms only', () => {
    const rig = onUpperPlatform();
    rig.key('down', true);
    rig.key('jump', true);
    rig.run(DT * 1000);
    const dropAt = rig.now;
    const upper = roamOf(rig.state, platformScene()).edges.find((edge) => edge.id === 'game:p:upper')!;
    expect(isPlayDropThroughEdge(rig.state, upper, dropAt + 279)).toBe(true);
    expect(isPlayDropThroughEdge(rig.state, upper, dropAt + 280)).toBe(false);
    expect(rig.state.playDropThrough).toBeNull();
  });

  it('never lets a fast fall pass through a thin game platform, even on slow frames', () => {
    const rig = onUpperPlatform();
    rig.state.y = 0;
    rig.state.edge = 'falling';
    rig.state.behavior = 'air';
    rig.state.vy = 1500;
    let carry = 0;
    for (let i = 0; i < 40 && rig.state.edge === 'falling'; i += 1) {
      rig.now += 50;
      carry = stepPlayFixed(rig.play(), 0.05, rig.now, carry);
    }
    expect(rig.state.edge).toBe('game:p:upper');
  });
});

describe('dashes', () => {
  it('dash distances follow the larger of the size and the speed term', () => {
    const rig = onFloor();
    // Horizontal: max(100 x 1.4, 170.5 x 0.825 = 140.66); vertical: max(110, 101.5 x 1.2 = 121.8).
    expect(playDashDistance(rig.play(), 'horizontal')).toBeCloseTo(140.6625, 6);
    expect(playDashDistance(rig.play(), 'vertical')).toBeCloseTo(121.8, 6);
    rig.key('boost', true);
    expect(playDashDistance(rig.play(), 'horizontal')).toBeCloseTo(295.39125, 6);
  });

  it.each([
    // presses (key, ms after the previous press), dashes expected
    [[['right', 0], ['right', 200]], 1],
    [[['right', 0], ['right', 300]], 0],
    [[['left', 0], ['right', 100]], 0],
    [[['right', 0], ['right', 100], ['right', 100]], 1], // the third press starts a new pair
    [[['right', 0], ['right', 100], ['right', 250], ['right', 100]], 2],
    [[['right', 0], ['right', 100], ['right', 50], ['right', 50]], 1], // the second pair falls in the 210 ms cooldown
    [[['up', 0], ['up', 100]], 0], // no vertical dash on the floor
  ] as [[PlayKey, number][], number][])('double taps %j make %s dashes', (presses, dashes) => {
    const rig = onFloor(500);
    for (const [key, after] of presses) {
      rig.now += after;
      rig.tap(key);
    }
    expect(rig.dashes.length).toBe(dashes);
  });

  it('moves the whole distance, stops at a game platform end, and carries onto a screen side', () => {
    const floor = onFloor(500);
    floor.tap('right');
    floor.tap('right');
    expect(floor.state.x).toBeCloseTo(640.6625, 6);
    const platform = onUpperPlatform(450);
    platform.tap('right');
    platform.tap('right');
    expect(platform.state.x).toBe(540);
    const side = onFloor(1100);
    side.tap('right');
    side.tap('right');
    expect(side.state.edge).toBe('rightWall');
  });

  it('ignores an auto-repeated arrow', () => {
    const rig = onFloor(500);
    rig.key('right', true);
    rig.key('right', true, true);
    rig.key('right', false);
    rig.key('right', true, true);
    expect(rig.dashes).toEqual([]);
  });
});

describe('keys outside play', () => {
  it('leave every key up', () => {
    const rig = onFloor();
    rig.state.mode = 'free';
    rig.key('left', true);
    expect(rig.state.playKeys.left).toBe(false);
    expect(roamOf(rig.state).edges.length).toBe(3);
  });
});
