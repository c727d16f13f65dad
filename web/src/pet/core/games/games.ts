// The rules of the five play mini-games: the platform collect course, the
// cursor lure, the desktop rain, the boss dodge and the basket toss. Each
// creates its objects, moves them every frame and answers a touch of the
// pet. Pure over the game state; what the page must do beyond the state
// (put the pet on a platform or the floor, show a bubble, redraw the layer)
// comes back in the results.

import type { PlayGame } from './framework';
import {
  clampPlayToken,
  currentPlayGameDefinition,
  palCenter,
  PLAY_GAME,
  PLAY_GAME_COLORS,
  playGameSetting,
  playGameStableWorldBounds,
  playGameTokenId,
  playGameTokenRadius,
  playTokenTouched,
  randomPlayPointAwayFromPal,
  resetPlayGameObjects,
  type GameScene,
  type PlayGameDefinition,
  type PlayPlatform,
  type PlayToken,
} from './framework';
import type { World } from '../world';

export const GAME_BUBBLES = Object.freeze({
  lure: { text: '抓到逗猫棒！', gapMs: 1300 },
  rain: { text: '接住一滴摸鱼雨。', gapMs: 1500 },
  boss: { text: '老板雷达扫到我了，快装忙！', gapMs: 1700 },
  basket: { text: '漂亮，进筐！', gapMs: 1300 },
});

export type GameBubble = (typeof GAME_BUBBLES)[keyof typeof GAME_BUBBLES];

// Where the page must put the pet after a course was made: on an edge (a game
// platform or the floor) with a landing direction.
export interface AttachRequest {
  edgeId: string;
  direction: 1 | -1;
}

export interface CourseOptions {
  attachToStart?: boolean;
  forceAttachToStart?: boolean;
}

function tokens(game: PlayGame): PlayToken[] {
  return game.collectibles;
}

function inTheAir(scene: GameScene): boolean {
  return scene.state.edge === 'jumping' || scene.state.edge === 'falling';
}

function landingDirection(vx: number): 1 | -1 {
  return vx < 0 ? -1 : 1;
}

function clampLowFirst(value: number, min: number, max: number): number {
  return Math.min(Math.max(value, min), max);
}

// ---------------------------------------------------------------------------
// Platform collect

export interface PlayArena {
  bottomY: number;
  topY: number;
  laneGap: number;
  lanes: number;
}

export function playGameArena(world: World, definition: PlayGameDefinition): PlayArena {
  const setting = (key: Parameters<typeof playGameSetting>[1]) => playGameSetting(definition, key);
  const minStep = setting('minStepY');
  const courseTop = world.top + setting('topMargin');
  const bottomY = clampLowFirst(world.bottom - setting('firstStepY'), courseTop + minStep, world.bottom - setting('bottomMargin'));
  const height = Math.min(setting('maxCourseHeight'), Math.max(minStep, bottomY - courseTop));
  const lanes = Math.max(2, Math.min(setting('laneCount'), Math.floor(height / minStep) + 1));
  const laneGap = clampLowFirst(height / (lanes - 1), minStep, setting('maxStepY'));
  return { bottomY, topY: bottomY - laneGap * (lanes - 1), laneGap, lanes };
}

// A triangle wave over the platform index: up through the lanes and down.
export function playGameLaneForIndex(index: number, lanes: number): number {
  const wave = Math.max(1, lanes - 1);
  const period = 2 * wave;
  const p = index % period;
  return p <= wave ? p : period - p;
}

export function playGamePlatformY(index: number, arena: PlayArena): number {
  return arena.bottomY - playGameLaneForIndex(index, arena.lanes) * arena.laneGap;
}

// Builds a course of platforms, each with an orb, in a zig-zag of lanes from
// under the pet toward the wider side of the world. Always nine iterations:
// it ends whatever the world's size, and every orb lies inside the world.
export function generatePlatformCollectCourse(scene: GameScene, options: CourseOptions = {}): AttachRequest | null {
  const { state, world, random } = scene;
  const game = state.playGame;
  const definition = currentPlayGameDefinition(game);
  const setting = (key: Parameters<typeof playGameSetting>[1]) => playGameSetting(definition, key);
  const arena = playGameArena(world, definition);
  const count = Math.max(1, Math.floor(setting('platformCount')));
  const marginX = setting('marginX');
  const height = setting('platformHeight');
  const radius = setting('collectibleRadius');
  const offset = setting('collectibleOffsetY');
  const centre = palCenter(scene);
  const clampX = (x: number, width: number) => Math.min(Math.max(x, world.left + marginX), world.right - width - marginX);
  let direction = centre.x > world.left + world.width / 2 ? -1 : 1;
  const platforms: PlayPlatform[] = [];
  const orbs: PlayToken[] = [];
  for (let index = 0; index < count; index += 1) {
    const colors = PLAY_GAME_COLORS[(index + setting('colorOffset')) % PLAY_GAME_COLORS.length];
    const width = random.randomInt(setting('minPlatformWidth'), setting('maxPlatformWidth'));
    let x: number;
    const previous = platforms[index - 1];
    if (!previous) {
      x = clampX(centre.x - width / 2, width);
    } else {
      const gap = random.randomBetween(setting('minGapX'), setting('maxGapX'));
      const place = (dir: number) => (dir > 0 ? previous.x + previous.width + gap : previous.x - width - gap);
      x = place(direction);
      if (x < world.left + marginX || x + width > world.right - marginX) {
        direction = -direction;
        x = place(direction);
      }
      x = clampX(x, width);
      if (random.randomBetween(0, 1) < 0.42) direction = -direction;
    }
    const y = playGamePlatformY(index, arena);
    const platform: PlayPlatform = {
      id: `game:${game.mode}:platform:${game.round}:${index}`,
      x,
      y,
      width,
      height,
      ...colors,
    };
    platforms.push(platform);
    const orb: PlayToken = {
      id: playGameTokenId(game, 'collectible', index),
      platformId: platform.id,
      style: scene.skin,
      kind: 'target',
      radius,
      x: x + width * 0.5,
      y: y - offset,
      collected: false,
    };
    clampPlayToken(orb, world, radius);
    orbs.push(orb);
  }
  game.platforms = platforms;
  game.collectibles = orbs;
  game.total += orbs.length;
  game.initialized = true;
  const attach =
    state.mode === 'play' && (options.forceAttachToStart === true || (options.attachToStart === true && !inTheAir(scene)));
  return attach ? { edgeId: platforms[0].id, direction: landingDirection(state.vx) } : null;
}

// ---------------------------------------------------------------------------
// Cursor lure

export function createMouseTeaserGame(scene: GameScene): void {
  const game = scene.state.playGame;
  const definition = currentPlayGameDefinition(game);
  const radius = playGameSetting(definition, 'collectibleRadius');
  game.bounds = playGameStableWorldBounds(scene.world);
  const point = randomPlayPointAwayFromPal(scene, radius, { minDistance: scene.palWidth * 1.7 });
  game.collectibles = [
    {
      id: playGameTokenId(game, 'lure', 0),
      style: 'lure',
      label: '✦',
      kind: 'target',
      radius,
      ...point,
      collected: false,
      cooldownUntil: 0,
    },
  ];
  game.initialized = true;
}

// True when the cursor should be asked for now: none in flight and the
// poll interval passed. Marks the request.
export function takeCursorRequest(game: PlayGame, now: number): boolean {
  if (game.cursorBusy || now - game.lastCursorRequestAt < PLAY_GAME.mouseCursorRefreshMs) return false;
  game.cursorBusy = true;
  game.lastCursorRequestAt = now;
  return true;
}

export function updateMouseTeaser(scene: GameScene, delta: number, now: number): void {
  const game = scene.state.playGame;
  const definition = currentPlayGameDefinition(game);
  for (const item of tokens(game)) {
    if (item.style !== 'lure') continue;
    if (game.cursorPoint) {
      item.x = game.cursorPoint.x;
      item.y = game.cursorPoint.y;
    } else {
      item.x += Math.sin(now * 0.0022) * 90 * delta;
      item.y += Math.cos(now * 0.0028) * 70 * delta;
    }
    clampPlayToken(item, scene.world, playGameTokenRadius(definition, item));
  }
}

// ---------------------------------------------------------------------------
// Rain

export function respawnRainDrop(scene: GameScene, item: PlayToken, initial: boolean): void {
  const { world, random } = scene;
  const r = playGameTokenRadius(currentPlayGameDefinition(scene.state.playGame), item);
  item.x = random.randomBetween(world.left + r, world.right - r);
  item.y = initial
    ? random.randomBetween(world.top + r, world.bottom - Math.max(r, scene.palHeight * 0.32))
    : world.top + r;
  item.vx = random.randomBetween(-PLAY_GAME.rainDrift, PLAY_GAME.rainDrift);
  item.vy = random.randomBetween(PLAY_GAME.rainMinSpeed, PLAY_GAME.rainMaxSpeed);
  item.phase = random.randomBetween(0, Math.PI * 2);
  item.bob = random.randomBetween(4, 12);
  item.collected = false;
  clampPlayToken(item, world, r);
}

export function createRainningGame(scene: GameScene): void {
  const game = scene.state.playGame;
  const definition = currentPlayGameDefinition(game);
  const radius = playGameSetting(definition, 'collectibleRadius');
  const count = Math.max(5, playGameSetting(definition, 'rainDropCount'));
  game.bounds = playGameStableWorldBounds(scene.world);
  const drops: PlayToken[] = [];
  for (let index = 0; index < count; index += 1) {
    const drop: PlayToken = {
      id: playGameTokenId(game, 'rain', index),
      style: 'rain',
      label: index % 3 === 0 ? '✦' : '',
      kind: 'target',
      radius,
      x: 0,
      y: 0,
      collected: false,
    };
    respawnRainDrop(scene, drop, true);
    drops.push(drop);
  }
  game.collectibles = drops;
  game.initialized = true;
}

function finiteOr(value: number | undefined, fallback: number): number {
  return typeof value === 'number' && Number.isFinite(value) ? value : fallback;
}

export function updateRainningGame(scene: GameScene, delta: number, now: number): void {
  const { world } = scene;
  const game = scene.state.playGame;
  const definition = currentPlayGameDefinition(game);
  for (const item of tokens(game)) {
    if (item.style !== 'rain') continue;
    const r = playGameTokenRadius(definition, item);
    const vx = finiteOr(item.vx, 0);
    const sway = Math.sin(now * 0.003 + finiteOr(item.phase, 0)) * finiteOr(item.bob, 8);
    item.x += (vx + sway) * delta;
    item.y += finiteOr(item.vy, PLAY_GAME.rainMinSpeed) * delta;
    if (item.x < world.left + r || item.x > world.right - r) {
      item.vx = -vx;
      item.x = Math.min(Math.max(item.x, world.left + r), world.right - r);
    }
    if (item.y - r > world.bottom) respawnRainDrop(scene, item, false);
  }
}

// ---------------------------------------------------------------------------
// Boss dodge

export function respawnBossHazard(scene: GameScene, item: PlayToken, now: number): void {
  const r = playGameTokenRadius(currentPlayGameDefinition(scene.state.playGame), item);
  const point = randomPlayPointAwayFromPal(scene, r, { minDistance: Math.max(260, scene.palWidth * 2.1) });
  item.x = point.x;
  item.y = point.y;
  item.speed = scene.random.randomBetween(PLAY_GAME.bossHazardSpeed * 0.78, PLAY_GAME.bossHazardSpeed * 1.28);
  item.cooldownUntil = now + 420;
  item.collected = false;
}

export function createBossDodgeGame(scene: GameScene, now: number): void {
  const game = scene.state.playGame;
  const definition = currentPlayGameDefinition(game);
  const radius = playGameSetting(definition, 'collectibleRadius');
  const count = Math.max(2, playGameSetting(definition, 'bossHazardCount'));
  game.bounds = playGameStableWorldBounds(scene.world);
  const hazards: PlayToken[] = [];
  for (let index = 0; index < count; index += 1) {
    const hazard: PlayToken = {
      id: playGameTokenId(game, 'boss', index),
      style: 'boss',
      label: index % 2 === 0 ? 'BOSS' : 'DDL',
      kind: 'hazard',
      hazard: true,
      radius,
      x: 0,
      y: 0,
      collected: false,
    };
    respawnBossHazard(scene, hazard, now);
    hazards.push(hazard);
  }
  game.collectibles = hazards;
  game.nextScoreAt = now + 1000;
  game.initialized = true;
}

// The survival clock (one point per frame at most, so time the game did not
// run is not scored afterwards) and the hunt toward the pet. True when the
// score changed.
export function updateBossDodgeGame(scene: GameScene, delta: number, now: number): boolean {
  const game = scene.state.playGame;
  const definition = currentPlayGameDefinition(game);
  let scored = false;
  if (now >= game.nextScoreAt) {
    game.score += 1;
    game.nextScoreAt = now + 1000;
    scored = true;
  }
  const centre = palCenter(scene);
  const boost = 1 + Math.min(0.46, game.score * 0.012);
  for (const item of tokens(game)) {
    if (item.style !== 'boss') continue;
    const dx = centre.x - item.x;
    const dy = centre.y - item.y;
    const distance = Math.max(1, Math.hypot(dx, dy));
    const step = finiteOr(item.speed, PLAY_GAME.bossHazardSpeed) * boost * delta;
    item.x += (dx / distance) * step;
    item.y += (dy / distance) * step;
    clampPlayToken(item, scene.world, playGameTokenRadius(definition, item));
  }
  return scored;
}

// ---------------------------------------------------------------------------
// Basket toss

export function respawnBasketHoop(scene: GameScene, item: PlayToken, now: number): void {
  const r = playGameTokenRadius(currentPlayGameDefinition(scene.state.playGame), item);
  const point = randomPlayPointAwayFromPal(scene, r, {
    minDistance: Math.max(280, scene.palWidth * 2),
    topMargin: PLAY_GAME.topMargin * 0.55,
    bottomMargin: Math.max(150, scene.palHeight * 0.75),
  });
  item.x = point.x;
  item.y = point.y;
  item.cooldownUntil = now + 520;
  item.collected = false;
}

export function createBasketTossGame(scene: GameScene, now: number, options: CourseOptions = {}): AttachRequest | null {
  const game = scene.state.playGame;
  game.bounds = playGameStableWorldBounds(scene.world);
  const hoop: PlayToken = {
    id: playGameTokenId(game, 'basket', 0),
    style: 'basket',
    label: '⌁',
    kind: 'goal',
    goal: true,
    radius: PLAY_GAME.basketRadius,
    x: 0,
    y: 0,
    collected: false,
  };
  respawnBasketHoop(scene, hoop, now);
  game.collectibles = [hoop];
  game.initialized = true;
  if (options.forceAttachToStart && scene.state.mode === 'play') {
    return { edgeId: 'floor', direction: landingDirection(scene.state.vx) };
  }
  return null;
}

export const BASKET_THROW = Object.freeze({
  velocityScale: 0.58,
  maxHorizontal: 760,
  maxUp: 780,
  maxDown: 620,
  minSpeed: 80,
  controlMs: 860,
});

export type BasketRelease =
  | { kind: 'drop'; vy: number }
  | { kind: 'throw'; vx: number; vy: number; throwControlUntil: number };

// What a drag's release velocity does in the basket game: a gentle one only
// lets go (keeping a downward speed), a real one throws with a window in
// which the flight keeps its horizontal speed.
export function basketRelease(velocityX: number, velocityY: number, now: number): BasketRelease {
  const finite = (value: number) => (Number.isFinite(value) ? value : 0);
  const vx = Math.min(BASKET_THROW.maxHorizontal, Math.max(-BASKET_THROW.maxHorizontal, finite(velocityX) * BASKET_THROW.velocityScale));
  const vy = Math.min(BASKET_THROW.maxDown, Math.max(-BASKET_THROW.maxUp, finite(velocityY) * BASKET_THROW.velocityScale));
  if (Math.hypot(vx, vy) < BASKET_THROW.minSpeed) return { kind: 'drop', vy: Math.max(0, vy) };
  return { kind: 'throw', vx, vy, throwControlUntil: now + BASKET_THROW.controlMs };
}

// The throw window ends on the first contact with any surface.
export function updateBasketTossGame(scene: GameScene): void {
  if (!inTheAir(scene)) scene.state.playGame.throwControlUntil = 0;
}

// ---------------------------------------------------------------------------
// The framework's dispatch

// Creates the chosen game's objects after clearing the old ones. The raw
// game only counts as initialized.
export function generatePlayGameCourse(scene: GameScene, now: number, options: CourseOptions = {}): AttachRequest | null {
  const game = scene.state.playGame;
  resetPlayGameObjects(game);
  switch (currentPlayGameDefinition(game).kind) {
    case 'raw':
      game.initialized = true;
      return null;
    case 'collect':
      return generatePlatformCollectCourse(scene, options);
    case 'mouse':
      createMouseTeaserGame(scene);
      return null;
    case 'rain':
      createRainningGame(scene);
      return null;
    case 'dodge':
      createBossDodgeGame(scene, now);
      return null;
    case 'basket':
      return createBasketTossGame(scene, now, options);
    default:
      return null;
  }
}

// Moves the field games' tokens. True when the scoreboard must be updated.
export function updatePlayGameDynamics(scene: GameScene, delta: number, now: number): boolean {
  switch (currentPlayGameDefinition(scene.state.playGame).kind) {
    case 'mouse':
      updateMouseTeaser(scene, delta, now);
      return false;
    case 'rain':
      updateRainningGame(scene, delta, now);
      return false;
    case 'dodge':
      return updateBossDodgeGame(scene, delta, now);
    case 'basket':
      updateBasketTossGame(scene);
      return false;
    default:
      return false;
  }
}

export interface TokenHit {
  counted: boolean;
  bubble: GameBubble | null;
}

// A touch of a token by the pet; a token still in its cooldown does not count.
export function handlePlayGameTokenHit(scene: GameScene, item: PlayToken, now: number): TokenHit {
  const game = scene.state.playGame;
  if (typeof item.cooldownUntil === 'number' && item.cooldownUntil > now) return { counted: false, bubble: null };
  const kind = currentPlayGameDefinition(game).kind;
  if (item.hazard) {
    game.score = Math.max(0, game.score - 3);
    game.round += 1;
    respawnBossHazard(scene, item, now);
    return { counted: true, bubble: GAME_BUBBLES.boss };
  }
  if (kind === 'mouse') {
    game.score += 1;
    game.round += 1;
    item.cooldownUntil = now + 520;
    const r = playGameTokenRadius(currentPlayGameDefinition(game), item);
    const point = randomPlayPointAwayFromPal(scene, r, { minDistance: Math.max(180, scene.palWidth * 1.6) });
    item.x = point.x;
    item.y = point.y;
    return { counted: true, bubble: GAME_BUBBLES.lure };
  }
  if (kind === 'rain') {
    game.score += 1;
    respawnRainDrop(scene, item, false);
    return { counted: true, bubble: GAME_BUBBLES.rain };
  }
  if (kind === 'basket') {
    game.score += 1;
    game.round += 1;
    respawnBasketHoop(scene, item, now);
    game.throwControlUntil = 0;
    return { counted: true, bubble: GAME_BUBBLES.basket };
  }
  item.collected = true;
  game.score += 1;
  return { counted: true, bubble: null };
}

export interface CollectionResult {
  // At least one touch counted: the scoreboard changes.
  counted: boolean;
  // The collect game's layer must be drawn again.
  rerender: boolean;
  bubbles: GameBubble[];
  // The collect course was cleared and a new one made.
  attach: AttachRequest | null;
  newCourse: boolean;
}

// One frame's collection test over the tokens still in play.
export function updatePlayGameCollection(scene: GameScene, now: number): CollectionResult {
  const game = scene.state.playGame;
  const definition = currentPlayGameDefinition(game);
  const result: CollectionResult = { counted: false, rerender: false, bubbles: [], attach: null, newCourse: false };
  for (const item of tokens(game)) {
    if (item.collected || !playTokenTouched(scene, item, playGameTokenRadius(definition, item))) continue;
    const hit = handlePlayGameTokenHit(scene, item, now);
    if (!hit.counted) continue;
    result.counted = true;
    if (hit.bubble) result.bubbles.push(hit.bubble);
  }
  if (!result.counted || definition.kind !== 'collect') return result;
  result.rerender = true;
  const list = tokens(game);
  if (list.length > 0 && list.every((item) => item.collected)) {
    game.round += 1;
    result.attach = generatePlayGameCourse(scene, now, { attachToStart: true });
    result.newCourse = true;
  }
  return result;
}
