import { describe, expect, it } from 'vitest';
import { createRandomTools, seededRandom } from '../random';
import { createPetState, type PetState } from '../state';
import { worldFromRect, type World } from '../world';
import {
  playGameHudTexts,
  playGamePlatformEdges,
  playGameRects,
  randomPlayPointAwayFromPal,
  takeGameBubbleSlot,
  applyCollectibleSkin,
  type GameScene,
  type PlayGameId,
} from './framework';
import {
  basketRelease,
  generatePlayGameCourse,
  handlePlayGameTokenHit,
  playGameArena,
  updatePlayGameCollection,
  updatePlayGameDynamics,
} from './games';
import { PLAY_GAME_MODES } from './framework';

const PET = 100;
const BIG = worldFromRect(0, 0, 1920, 1040);

function sceneFor(mode: PlayGameId, options: { world?: World; x?: number; seed?: number; y?: number } = {}): GameScene {
  const world = options.world ?? BIG;
  const state: PetState = createPetState(0);
  state.mode = 'play';
  state.playGame.mode = mode;
  state.playGame.active = true;
  state.x = options.x ?? world.left + 300;
  state.y = options.y ?? world.bottom - PET;
  state.vx = 0;
  state.edge = 'floor';
  return {
    state,
    world,
    palWidth: PET,
    palHeight: PET,
    random: createRandomTools(seededRandom(options.seed ?? 7)),
    skin: 'coin',
  };
}

// Puts the pet's centre on a point.
function moveCentreTo(scene: GameScene, x: number, y: number): void {
  scene.state.x = x - PET / 2;
  scene.state.y = y - PET / 2;
}

function inside(world: World, x: number, y: number, r: number): boolean {
  return x - r >= world.left - 1e-9 && x + r <= world.right + 1e-9 && y - r >= world.top - 1e-9 && y + r <= world.bottom + 1e-9;
}

describe('the platform collect course', () => {
  it('climbs five lanes 82 points apart and comes back down, with widths and gaps in range', () => {
    for (const seed of [1, 2, 3, 4, 5, 6, 7, 8]) {
      for (const x of [60, 900, 1700]) {
        const scene = sceneFor('coinRush', { seed, x });
        const attach = generatePlayGameCourse(scene, 0, { forceAttachToStart: true });
        const { platforms, collectibles } = scene.state.playGame;
        expect(platforms).toHaveLength(9);
        expect(attach).toEqual({ edgeId: 'game:coinRush:platform:1:0', direction: 1 });
        const lanes = platforms.map((platform) => (BIG.bottom - 72 - platform.y) / 82);
        expect(lanes).toEqual([0, 1, 2, 3, 4, 3, 2, 1, 0]);
        for (const [index, platform] of platforms.entries()) {
          expect(Number.isInteger(platform.width)).toBe(true);
          expect(platform.width).toBeGreaterThanOrEqual(174);
          expect(platform.width).toBeLessThanOrEqual(252);
          expect(platform.height).toBe(16);
          expect(platform.x).toBeGreaterThanOrEqual(78);
          expect(platform.x + platform.width).toBeLessThanOrEqual(BIG.right - 78);
          expect(platform.colorA).toBe(['#25f4ff', '#ff4fd8', '#fff05a', '#45ff94', '#ff5d5d'][index % 5]);
          const orb = collectibles[index];
          expect(orb).toMatchObject({ platformId: platform.id, x: platform.x + platform.width / 2, y: platform.y - 42, radius: 24 });
          expect(orb.id).toBe(`game:coinRush:collectible:1:${index}`);
          if (index === 0) continue;
          // Each platform sits beside its predecessor, a gap of 64 to 148 away
          // (on this wide world the margins never squeeze it).
          const previous = platforms[index - 1];
          const gap = platform.x > previous.x ? platform.x - (previous.x + previous.width) : previous.x - (platform.x + platform.width);
          expect(gap).toBeGreaterThanOrEqual(64);
          expect(gap).toBeLessThan(148);
        }
        // The first platform is centred under the pet where the margins allow.
        const first = platforms[0];
        const centre = x + PET / 2;
        expect(first.x).toBe(Math.min(Math.max(centre - first.width / 2, 78), BIG.right - first.width - 78));
        expect(scene.state.playGame.total).toBe(9);
      }
    }
  });

  it.each([
    ['tall', worldFromRect(0, 0, 1280, 800), { lanes: 5, laneGap: 82, bottomY: 728 }],
    ['short', worldFromRect(0, 0, 1280, 260), { lanes: 2, laneGap: 58, bottomY: 188 }],
    ['very short', worldFromRect(0, 0, 1280, 120), { lanes: 2, laneGap: 46, bottomY: 52 }],
  ])('lays out the lanes of a %s work area (at least two, at least 46 apart)', (_name, world, expected) => {
    expect(playGameArena(world, PLAY_GAME_MODES.coinRush)).toMatchObject(expected);
  });

  it.each([
    ['small', worldFromRect(0, 0, 400, 300)],
    ['narrow and low', worldFromRect(50, 20, 190, 120)],
    ['offset', worldFromRect(-1280, 200, 640, 480)],
  ])('keeps every orb inside a %s work area and ends', (_name, world) => {
    for (const seed of [1, 2, 3, 11, 12]) {
      const scene = sceneFor('coinRush', { world, seed, x: world.left + 10 });
      generatePlayGameCourse(scene, 0);
      expect(scene.state.playGame.platforms).toHaveLength(9);
      for (const orb of scene.state.playGame.collectibles) expect(inside(world, orb.x, orb.y, orb.radius)).toBe(true);
    }
  });

  it('counts orbs, clears the round and builds the next course around the pet', () => {
    const scene = sceneFor('coinRush', { seed: 3 });
    generatePlayGameCourse(scene, 0, { forceAttachToStart: true });
    const game = scene.state.playGame;
    expect(playGameHudTexts(game)).toEqual({ label: 'Platform Collect', value: '0 / 9', hint: 'Round 1 • 9 left' });
    for (const orb of game.collectibles.slice(0, 8)) {
      moveCentreTo(scene, orb.x, orb.y);
      expect(updatePlayGameCollection(scene, 10)).toMatchObject({ counted: true, rerender: true, newCourse: false, bubbles: [] });
    }
    expect(playGameHudTexts(game).hint).toBe('Round 1 • 1 left');
    // The last orb, taken in the air: a new course, the pet left where it is.
    const last = game.collectibles[8];
    moveCentreTo(scene, last.x, last.y);
    scene.state.edge = 'jumping';
    const result = updatePlayGameCollection(scene, 20);
    expect(result).toMatchObject({ newCourse: true, attach: null });
    expect(game.round).toBe(2);
    expect(playGameHudTexts(game)).toEqual({ label: 'Platform Collect', value: '9 / 18', hint: 'Round 2 • 9 left' });
    expect(game.platforms[0].id).toBe('game:coinRush:platform:2:0');
    // On the ground the next round puts the pet on the new first platform.
    for (const orb of game.collectibles) orb.collected = true;
    game.collectibles[0].collected = false;
    moveCentreTo(scene, game.collectibles[0].x, game.collectibles[0].y);
    scene.state.edge = 'floor';
    expect(updatePlayGameCollection(scene, 30).attach).toEqual({ edgeId: 'game:coinRush:platform:3:0', direction: 1 });
  });

  it('gives the orbs a new skin and leaves the other games\' tokens alone', () => {
    const collect = sceneFor('coinRush');
    generatePlayGameCourse(collect, 0);
    expect(applyCollectibleSkin(collect.state.playGame, 'bell')).toBe(true);
    expect(collect.state.playGame.collectibles.every((orb) => orb.style === 'bell')).toBe(true);
    const rain = sceneFor('rainning');
    generatePlayGameCourse(rain, 0);
    expect(applyCollectibleSkin(rain.state.playGame, 'bell')).toBe(false);
  });
});

describe('the collection test', () => {
  const scene = sceneFor('coinRush');
  scene.state.x = 100;
  scene.state.y = 100;
  it.each([
    ['on the centre', 150, 150, 24, true],
    ['within 0.42 of the pet width', 150 + 41, 150, 10, true],
    ['just past it', 150 + 43, 150 + 43, 10, false],
    ['large token whose centre is in the body box corner', 100 + 88, 100 + 92, 5, true],
    ['outside the body box', 100 + 89, 100 + 93, 5, false],
    ['within its own large radius', 150 + 70, 150, 72, true],
  ])('%s', (_name, x, y, radius, touched) => {
    scene.state.playGame.collectibles = [{ id: 't', style: 'coin', kind: 'target', radius, x, y, collected: false }];
    expect(updatePlayGameCollection(scene, 0).counted).toBe(touched);
  });
});

describe('the field games', () => {
  it('freezes the work area and spans the window over it', () => {
    for (const mode of ['mouseTease', 'rainning', 'bossDodge', 'basketToss'] as const) {
      const scene = sceneFor(mode);
      generatePlayGameCourse(scene, 0);
      expect(scene.state.playGame.bounds).toEqual({ x: 0, y: 0, width: 1920, height: 1040 });
      const rects = playGameRects(scene.state, BIG);
      expect(rects[0]).toEqual({ kind: 'play-bounds', x: 0, y: 0, width: 1920, height: 1040 });
      expect(rects.at(-1)).toEqual({ kind: 'play-scoreboard', x: 1920 - 238, y: 24, width: 214, height: 112 });
      expect(playGamePlatformEdges(scene.state)).toEqual([]);
    }
    // A drop partly or wholly below the field counts only as far as it lies
    // on it, so the window never grows past the work area.
    const rain = sceneFor('rainning');
    generatePlayGameCourse(rain, 0);
    rain.state.playGame.collectibles = [
      { id: 'a', style: 'rain', kind: 'target', radius: 20, x: 100, y: 1030, collected: false },
      { id: 'b', style: 'rain', kind: 'target', radius: 20, x: 300, y: 1100, collected: false },
    ];
    const drops = playGameRects(rain.state, BIG).filter((rect) => rect.kind === 'play-collectible');
    expect(drops).toHaveLength(1);
    expect(drops[0].y + drops[0].height).toBe(1040);
    // Outside play nothing of the game is laid out; the raw game has no layer.
    const hidden = sceneFor('rainning');
    generatePlayGameCourse(hidden, 0);
    hidden.state.playGame.active = false;
    expect(playGameRects(hidden.state, BIG)).toEqual([]);
    const raw = sceneFor('raw');
    generatePlayGameCourse(raw, 0);
    expect(raw.state.playGame.initialized).toBe(true);
    expect(playGameRects(raw.state, BIG)).toEqual([]);
  });

  it('lure: sits on the cursor, wanders without one, and has a 520 ms cooldown after a catch', () => {
    const scene = sceneFor('mouseTease');
    generatePlayGameCourse(scene, 0);
    const game = scene.state.playGame;
    const lure = game.collectibles[0];
    expect(lure).toMatchObject({ style: 'lure', label: '✦', radius: 20, id: 'game:mouseTease:lure:1:0' });
    const start = { x: lure.x, y: lure.y };
    updatePlayGameDynamics(scene, 0.1, 1000);
    expect(lure.x).not.toBe(start.x);
    game.cursorPoint = { x: 700, y: 500 };
    updatePlayGameDynamics(scene, 1 / 60, 1000);
    expect([lure.x, lure.y]).toEqual([700, 500]);
    moveCentreTo(scene, 700, 500);
    expect(updatePlayGameCollection(scene, 1000).bubbles).toEqual([{ text: '抓到逗猫棒！', gapMs: 1300 }]);
    expect([game.score, game.round]).toEqual([1, 2]);
    // Back under the cursor (and the pet) within the cooldown: no catch.
    updatePlayGameDynamics(scene, 1 / 60, 1010);
    expect(updatePlayGameCollection(scene, 1519).counted).toBe(false);
    expect(updatePlayGameCollection(scene, 1520).counted).toBe(true);
    expect(playGameHudTexts(game)).toEqual({ label: 'Mouse Teaser', value: '2', hint: 'Lure catches • Round 3' });
    // The cursor is clamped into the world.
    game.cursorPoint = { x: -50, y: 5000 };
    updatePlayGameDynamics(scene, 1 / 60, 2000);
    expect([lure.x, lure.y]).toEqual([20, 1020]);
  });

  it('rain: nine drops, three with a star, bouncing off the sides and falling back in from the top', () => {
    const scene = sceneFor('rainning');
    generatePlayGameCourse(scene, 0);
    const game = scene.state.playGame;
    expect(game.collectibles).toHaveLength(9);
    expect(game.collectibles.filter((drop) => drop.label === '✦').map((drop) => drop.id)).toEqual([
      'game:rainning:rain:1:0',
      'game:rainning:rain:1:3',
      'game:rainning:rain:1:6',
    ]);
    for (const drop of game.collectibles) {
      expect(drop.vy).toBeGreaterThanOrEqual(112);
      expect(drop.vy).toBeLessThan(218);
      expect(Math.abs(drop.vx!)).toBeLessThanOrEqual(38);
    }
    moveCentreTo(scene, 5000, 5000);
    const [edge, bottom] = game.collectibles;
    Object.assign(edge, { x: 18, y: 300, vx: -30, bob: 0 });
    Object.assign(bottom, { x: 900, y: BIG.bottom + 16, vy: 200 });
    updatePlayGameDynamics(scene, 0.1, 0);
    expect(edge.x).toBe(17);
    expect(edge.vx).toBe(30);
    expect(bottom.y).toBe(17);
    // A caught drop starts again at the top; drops are never collected.
    const caught = game.collectibles[4];
    Object.assign(caught, { x: 500, y: 600 });
    moveCentreTo(scene, 500, 600);
    expect(updatePlayGameCollection(scene, 0).bubbles).toEqual([{ text: '接住一滴摸鱼雨。', gapMs: 1500 }]);
    expect(caught).toMatchObject({ y: 17, collected: false });
    expect(game.score).toBe(1);
    expect(playGameHudTexts(game)).toEqual({ label: 'Rainning', value: '1', hint: 'Drops caught from desktop rain' });
  });

  it('boss dodge: a point a second, minus three per hit, hazards hunting the pet faster as the score grows', () => {
    const scene = sceneFor('bossDodge', { x: 900, y: 500 });
    generatePlayGameCourse(scene, 0);
    const game = scene.state.playGame;
    expect(game.collectibles.map((hazard) => hazard.label)).toEqual(['BOSS', 'DDL', 'BOSS', 'DDL']);
    for (const hazard of game.collectibles) {
      expect(Math.hypot(hazard.x - 950, hazard.y - 550)).toBeGreaterThanOrEqual(260);
      expect(hazard.speed).toBeGreaterThanOrEqual(67.08);
      expect(hazard.speed).toBeLessThan(110.08);
    }
    updatePlayGameDynamics(scene, 0.5, 999);
    expect(game.score).toBe(0);
    expect(updatePlayGameDynamics(scene, 0.001, 1000)).toBe(true);
    expect(game.score).toBe(1);
    // A long pause (a drag) adds one point, not all the seconds missed.
    updatePlayGameDynamics(scene, 0.001, 9000);
    expect(game.score).toBe(2);
    const hazard = game.collectibles[0];
    Object.assign(hazard, { x: 1500, y: 550, speed: 100 });
    updatePlayGameDynamics(scene, 0.5, 9001);
    expect(hazard.x).toBeCloseTo(1500 - 100 * (1 + 2 * 0.012) * 0.5, 6);
    // A hit at 2 points: 0, and the hint counts the hit.
    Object.assign(hazard, { x: 950, y: 550, cooldownUntil: 0 });
    expect(handlePlayGameTokenHit(scene, hazard, 9002)).toEqual({ counted: true, bubble: { text: '老板雷达扫到我了，快装忙！', gapMs: 1700 } });
    expect(playGameHudTexts(game)).toEqual({ label: 'Boss Dodge', value: '0s', hint: 'Boss radar • Hit 1' });
    // The respawned hazard cannot hit for 420 ms.
    expect(hazard.cooldownUntil).toBe(9422);
    expect(handlePlayGameTokenHit(scene, hazard, 9421).counted).toBe(false);
  });

  it('basket: the hoop away from the pet, unscorable 520 ms after it appears, the throw window closed by a score', () => {
    const scene = sceneFor('basketToss', { x: 300 });
    scene.state.edge = 'window:5:top';
    const attach = generatePlayGameCourse(scene, 1000, { forceAttachToStart: true });
    expect(attach).toEqual({ edgeId: 'floor', direction: 1 });
    const game = scene.state.playGame;
    const hoop = game.collectibles[0];
    expect(hoop).toMatchObject({ style: 'basket', label: '⌁', kind: 'goal', goal: true, radius: 42, cooldownUntil: 1520 });
    expect(hoop.y).toBeGreaterThanOrEqual(71.5);
    expect(hoop.y).toBeLessThanOrEqual(BIG.bottom - 150);
    expect(hoop.x).toBeGreaterThanOrEqual(54);
    moveCentreTo(scene, hoop.x, hoop.y);
    expect(updatePlayGameCollection(scene, 1519).counted).toBe(false);
    game.throwControlUntil = 2000;
    expect(updatePlayGameCollection(scene, 1520).bubbles).toEqual([{ text: '漂亮，进筐！', gapMs: 1300 }]);
    expect([game.score, game.round, game.throwControlUntil]).toEqual([1, 2, 0]);
    // Landing anywhere ends the window.
    game.throwControlUntil = 5000;
    scene.state.edge = 'jumping';
    updatePlayGameDynamics(scene, 0.016, 3000);
    expect(game.throwControlUntil).toBe(5000);
    scene.state.edge = 'window:5:top';
    updatePlayGameDynamics(scene, 0.016, 3016);
    expect(game.throwControlUntil).toBe(0);
  });

  it.each([
    ['fast sideways fling', 5000, 0, { kind: 'throw', vx: 760, vy: 0 }],
    ['fast downward fling', 0, 5000, { kind: 'throw', vx: 0, vy: 620 }],
    ['fast upward fling', -500, -5000, { kind: 'throw', vx: -290, vy: -780 }],
    ['gentle release keeps its fall', 20, 120, { kind: 'drop', vy: 69.6 }],
    ['gentle upward release', 0, -100, { kind: 'drop', vy: 0 }],
    ['broken velocity', Number.NaN, Number.POSITIVE_INFINITY, { kind: 'drop', vy: 0 }],
  ])('basket release: %s', (_name, vx, vy, expected) => {
    const release = basketRelease(vx, vy, 100);
    expect(release).toMatchObject(expected);
    if (release.kind === 'throw') expect(release.throwControlUntil).toBe(960);
  });
});

describe('placement and texts', () => {
  it('ends after eight draws even when no point is far enough, inside the world', () => {
    const world = worldFromRect(0, 0, 200, 130);
    const scene = sceneFor('bossDodge', { world, x: 50, y: 30 });
    let calls = 0;
    const source = seededRandom(4);
    scene.random = createRandomTools(() => {
      calls += 1;
      return source();
    });
    const point = randomPlayPointAwayFromPal(scene, 24, { minDistance: 10_000 });
    expect(calls).toBe(16);
    expect(inside(world, point.x, point.y, 24)).toBe(true);
    for (const mode of ['mouseTease', 'rainning', 'bossDodge', 'basketToss'] as const) {
      const small = sceneFor(mode, { world, x: 50, y: 30 });
      generatePlayGameCourse(small, 0);
      for (const item of small.state.playGame.collectibles) {
        expect(inside(world, item.x, item.y, item.radius)).toBe(true);
      }
    }
  });

  it.each([
    ['raw', { score: 5 }, { label: 'Raw Mode', value: 'RAW', hint: 'Free control • no game layer' }],
    ['mouseTease', { score: 3, round: 4 }, { label: 'Mouse Teaser', value: '3', hint: 'Lure catches • Round 4' }],
    ['rainning', { score: 12 }, { label: 'Rainning', value: '12', hint: 'Drops caught from desktop rain' }],
    ['bossDodge', { score: 41, round: 3 }, { label: 'Boss Dodge', value: '41s', hint: 'Boss radar • Hit 2' }],
    ['basketToss', { score: 2, round: 3 }, { label: 'Pal Dunk', value: '2', hint: 'Drag Pal, throw into the hoop' }],
    ['coinRush', { score: 9, total: 9, round: 1 }, { label: 'Platform Collect', value: '9 / 9', hint: 'Round 1 clear' }],
    ['unknown', { score: 0, total: 0 }, { label: 'Platform Collect', value: '0 / 0', hint: 'Round 1 clear' }],
  ])('scoreboard of %s', (mode, fields, texts) => {
    const state = createPetState(0);
    Object.assign(state.playGame, { mode, ...fields });
    expect(playGameHudTexts(state.playGame)).toEqual(texts);
  });

  it('drops a game bubble within the gap of the previous one', () => {
    const state = createPetState(0);
    expect(takeGameBubbleSlot(state.playGame, 1000, 1500)).toBe(true);
    expect(takeGameBubbleSlot(state.playGame, 2499, 1300)).toBe(false);
    expect(takeGameBubbleSlot(state.playGame, 2500)).toBe(true);
    expect(state.playGame.nextMessageAt).toBe(3800);
  });
});
