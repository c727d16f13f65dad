// What the play mini-games share: the game table with its settings and
// colours, token ids, random placement inside the world, the token clamp,
// the scoreboard texts, the rectangles the window layout must hold, and the
// game platforms as edges. Pure: the page passes in the state, the world,
// the pet's box and its random source.

import type { CollectibleSkin } from '../../../shared/config';
import type { RandomTools } from '../random';
import type { GamePlatform } from '../roam/edges';
import type { PetState } from '../state';
import type { Point, World } from '../world';

export type PlayGameKind = 'raw' | 'collect' | 'mouse' | 'rain' | 'dodge' | 'basket';
export type PlayGameId = 'raw' | 'coinRush' | 'mouseTease' | 'rainning' | 'bossDodge' | 'basketToss';

// Settings every game falls back on.
export const PLAY_GAME = Object.freeze({
  platformCount: 9,
  platformHeight: 16,
  minPlatformWidth: 174,
  maxPlatformWidth: 252,
  firstStepY: 72,
  minStepY: 46,
  maxStepY: 82,
  minGapX: 64,
  maxGapX: 148,
  marginX: 78,
  topMargin: 130,
  bottomMargin: 68,
  maxCourseHeight: 330,
  laneCount: 5,
  collectibleOffsetY: 42,
  collectibleRadius: 24,
  mouseCursorRefreshMs: 70,
  rainDropCount: 9,
  rainMinSpeed: 112,
  rainMaxSpeed: 218,
  rainDrift: 38,
  bossHazardCount: 4,
  bossHazardSpeed: 86,
  basketRadius: 42,
  scoreboardWidth: 214,
  scoreboardHeight: 112,
  scoreboardMargin: 24,
  colorOffset: 0,
});

export type PlayGameSettingKey = keyof typeof PLAY_GAME;

export interface PlayGameDefinition {
  id: PlayGameId;
  title: string;
  hint: string;
  kind: PlayGameKind;
  settings: Partial<Record<PlayGameSettingKey, number>>;
}

export const PLAY_GAME_MODES: Readonly<Record<PlayGameId, PlayGameDefinition>> = Object.freeze({
  raw: { id: 'raw', title: 'Raw Mode', hint: 'Free control • no game layer', kind: 'raw', settings: {} },
  coinRush: {
    id: 'coinRush',
    title: 'Platform Collect',
    hint: 'Collect every orb',
    kind: 'collect',
    settings: {
      platformCount: 9,
      minPlatformWidth: 174,
      maxPlatformWidth: 252,
      minGapX: 64,
      maxGapX: 148,
      maxCourseHeight: 330,
      laneCount: 5,
      collectibleOffsetY: 42,
      colorOffset: 0,
    },
  },
  mouseTease: {
    id: 'mouseTease',
    title: 'Mouse Teaser',
    hint: 'Chase the cursor lure',
    kind: 'mouse',
    settings: { collectibleRadius: 20 },
  },
  rainning: {
    id: 'rainning',
    title: 'Rainning',
    hint: 'Catch drops from the desktop sky',
    kind: 'rain',
    settings: { collectibleRadius: 17, rainDropCount: 9 },
  },
  bossDodge: {
    id: 'bossDodge',
    title: 'Boss Dodge',
    hint: 'Survive the boss radar',
    kind: 'dodge',
    settings: { collectibleRadius: 24, bossHazardCount: 4 },
  },
  basketToss: {
    id: 'basketToss',
    title: 'Pal Dunk',
    hint: 'Drag, throw, and dunk',
    kind: 'basket',
    settings: { collectibleRadius: 42 },
  },
});

export interface PlatformColors {
  colorA: string;
  colorB: string;
  glow: string;
}

export const PLAY_GAME_COLORS: readonly PlatformColors[] = Object.freeze([
  { colorA: '#25f4ff', colorB: '#2f68ff', glow: 'rgb(37 244 255 / 0.78)' },
  { colorA: '#ff4fd8', colorB: '#8b5cff', glow: 'rgb(255 79 216 / 0.76)' },
  { colorA: '#fff05a', colorB: '#ff7a2f', glow: 'rgb(255 224 80 / 0.72)' },
  { colorA: '#45ff94', colorB: '#00b8ff', glow: 'rgb(69 255 148 / 0.72)' },
  { colorA: '#ff5d5d', colorB: '#ffe45f', glow: 'rgb(255 93 93 / 0.7)' },
]);

export interface PlayPlatform extends PlatformColors {
  id: string;
  // Left end and top surface, world points.
  x: number;
  y: number;
  width: number;
  height: number;
}

export type TokenStyle = CollectibleSkin | 'lure' | 'rain' | 'boss' | 'basket';

export interface PlayToken {
  id: string;
  style: TokenStyle;
  label?: string;
  kind: 'target' | 'hazard' | 'goal';
  radius: number;
  // Centre, world points.
  x: number;
  y: number;
  collected: boolean;
  platformId?: string;
  cooldownUntil?: number;
  vx?: number;
  vy?: number;
  phase?: number;
  bob?: number;
  speed?: number;
  hazard?: boolean;
  goal?: boolean;
}

export interface PlayBounds {
  x: number;
  y: number;
  width: number;
  height: number;
}

export type PlayGame = PetState['playGame'];

// What the game rules work on: the state, the world and the pet's box now,
// the random source and the configured collectible skin.
export interface GameScene {
  state: Pick<PetState, 'mode' | 'x' | 'y' | 'vx' | 'edge' | 'playGame'>;
  world: World;
  palWidth: number;
  palHeight: number;
  random: RandomTools;
  skin: CollectibleSkin;
}

// The chosen game; an id missing from the table plays Platform Collect.
export function currentPlayGameDefinition(game: Pick<PlayGame, 'mode'>): PlayGameDefinition {
  return Object.hasOwn(PLAY_GAME_MODES, game.mode) ? PLAY_GAME_MODES[game.mode as PlayGameId] : PLAY_GAME_MODES.coinRush;
}

export function playGameSetting(definition: PlayGameDefinition, key: PlayGameSettingKey): number {
  return definition.settings[key] ?? PLAY_GAME[key];
}

export function playGameTokenRadius(definition: PlayGameDefinition, item: Pick<PlayToken, 'radius'>): number {
  return Number.isFinite(item.radius) && item.radius > 0 ? item.radius : playGameSetting(definition, 'collectibleRadius');
}

// Play mode shows a game layer: not in the raw game, not outside play.
export function playGameVisible(state: Pick<PetState, 'mode' | 'playGame'>): boolean {
  return state.mode === 'play' && state.playGame.active && currentPlayGameDefinition(state.playGame).kind !== 'raw';
}

export function playGameTokenId(game: Pick<PlayGame, 'mode' | 'round'>, kind: string, index: number): string {
  return `game:${game.mode}:${kind}:${game.round}:${index}`;
}

// Clears everything a course or a field game created; round, score and total
// stay.
export function resetPlayGameObjects(game: PlayGame): void {
  game.platforms = [];
  game.collectibles = [];
  game.bounds = null;
  game.cursorPoint = null;
  game.cursorBusy = false;
  game.lastCursorRequestAt = 0;
  game.nextScoreAt = 0;
  game.nextMessageAt = 0;
  game.throwControlUntil = 0;
}

// The world as a field game freezes it.
export function playGameStableWorldBounds(world: World): PlayBounds {
  return { x: world.left, y: world.top, width: world.width, height: world.height };
}

export interface RandomPointOptions {
  margin?: number;
  topMargin?: number;
  bottomMargin?: number;
  minDistance?: number;
}

// Keeps a centre inside the world with its radius; on a world narrower or
// lower than the token, in the world's middle.
export function clampIntoWorld(point: Point, radius: number, world: World): Point {
  const clampAxis = (value: number, min: number, max: number) =>
    max < min ? (min + max) / 2 : Math.min(Math.max(value, min), max);
  return {
    x: clampAxis(point.x, world.left + radius, world.right - radius),
    y: clampAxis(point.y, world.top + radius, world.bottom - radius),
  };
}

// A random centre for a token of the given radius, away from the sides and
// between the top and bottom margins; always inside the world, also when the
// margins do not fit in it.
export function randomPlayPoint(
  world: World,
  random: RandomTools,
  radius: number,
  options: RandomPointOptions = {},
): Point {
  const margin = Math.max(radius + 12, options.margin ?? 32);
  const topLimit = Math.max(world.top + margin, world.top + (options.topMargin ?? PLAY_GAME.topMargin * 0.46));
  const bottomLimit = Math.min(world.bottom - margin, world.bottom - (options.bottomMargin ?? PLAY_GAME.bottomMargin));
  const x = random.randomBetween(world.left + margin, world.right - margin);
  const y = random.randomBetween(topLimit, Math.max(topLimit, bottomLimit));
  return clampIntoWorld({ x, y }, radius, world);
}

export function palCenter(scene: Pick<GameScene, 'state' | 'palWidth' | 'palHeight'>): Point {
  return { x: scene.state.x + scene.palWidth / 2, y: scene.state.y + scene.palHeight / 2 };
}

// Up to eight random points; the first far enough from the pet's centre, else
// the eighth.
export function randomPlayPointAwayFromPal(scene: GameScene, radius: number, options: RandomPointOptions = {}): Point {
  const minDistance = options.minDistance ?? Math.max(scene.palWidth, scene.palHeight) * 1.2;
  const centre = palCenter(scene);
  let point = randomPlayPoint(scene.world, scene.random, radius, options);
  for (let attempt = 1; attempt < 8; attempt += 1) {
    if (Math.hypot(point.x - centre.x, point.y - centre.y) >= minDistance) return point;
    point = randomPlayPoint(scene.world, scene.random, radius, options);
  }
  return point;
}

export function clampPlayToken(item: PlayToken, world: World, radius: number): void {
  const point = clampIntoWorld(item, radius, world);
  item.x = point.x;
  item.y = point.y;
}

// ---------------------------------------------------------------------------
// Scoreboard

export interface PlayGameHud {
  label: string;
  value: string;
  hint: string;
}

export function playGameHudTexts(game: PlayGame): PlayGameHud {
  const definition = currentPlayGameDefinition(game);
  const { score, total, round } = game;
  const label = definition.title;
  switch (definition.kind) {
    case 'raw':
      return { label, value: 'RAW', hint: definition.hint };
    case 'mouse':
      return { label, value: String(score), hint: `Lure catches • Round ${round}` };
    case 'rain':
      return { label, value: String(score), hint: 'Drops caught from desktop rain' };
    case 'dodge':
      return { label, value: `${score}s`, hint: `Boss radar • Hit ${round - 1}` };
    case 'basket':
      return { label, value: String(score), hint: 'Drag Pal, throw into the hoop' };
    case 'collect': {
      const remaining = (game.collectibles).filter((item) => !item.collected).length;
      return {
        label,
        value: `${score} / ${total}`,
        hint: remaining > 0 ? `Round ${round} • ${remaining} left` : `Round ${round} clear`,
      };
    }
    default: {
      const unknownKind: never = definition.kind;
      throw new Error(`unknown game kind ${String(unknownKind)}`);
    }
  }
}

// ---------------------------------------------------------------------------
// Layout

export type PlayGameRectKind = 'play-bounds' | 'play-platform' | 'play-collectible' | 'play-scoreboard' | 'play-hold-meter';

export interface PlayGameRect {
  kind: PlayGameRectKind;
  x: number;
  y: number;
  width: number;
  height: number;
}

// The scoreboard at the work area's top-right corner.
export function playGameScoreboardRect(world: World): PlayGameRect {
  return {
    kind: 'play-scoreboard',
    x: world.right - PLAY_GAME.scoreboardWidth - PLAY_GAME.scoreboardMargin,
    y: world.top + PLAY_GAME.scoreboardMargin,
    width: PLAY_GAME.scoreboardWidth,
    height: PLAY_GAME.scoreboardHeight,
  };
}

// The hold meter: under the scoreboard, or in its place in the raw game.
export function playHoldMeterRect(world: World, rawGame: boolean): PlayGameRect {
  const board = playGameScoreboardRect(world);
  return {
    kind: 'play-hold-meter',
    x: board.x,
    y: rawGame ? board.y : board.y + board.height + 10,
    width: board.width,
    height: 42,
  };
}

// The part of a rectangle inside the field; null when none is.
function insideField(rect: PlayGameRect, field: PlayBounds | null): PlayGameRect | null {
  if (!field) return rect;
  const x = Math.max(rect.x, field.x);
  const y = Math.max(rect.y, field.y);
  const right = Math.min(rect.x + rect.width, field.x + field.width);
  const bottom = Math.min(rect.y + rect.height, field.y + field.height);
  return right > x && bottom > y ? { ...rect, x, y, width: right - x, height: bottom - y } : null;
}

// What the shown game puts on screen, in world points: the frozen field, each
// platform with room for its glow, each token still in play and the
// scoreboard. Nothing while no game is shown. Over a field game only what
// lies on the field counts: a drop falling out of it does not make the
// window (as large as the work area) grow and shrink again, each time at
// the cost of a whole new frame.
export function playGameRects(state: Pick<PetState, 'mode' | 'playGame'>, world: World): PlayGameRect[] {
  if (!playGameVisible(state)) return [];
  const game = state.playGame;
  const rects: PlayGameRect[] = [];
  const bounds = game.bounds;
  if (bounds) rects.push({ kind: 'play-bounds', ...bounds });
  for (const platform of game.platforms) {
    rects.push({ kind: 'play-platform', x: platform.x, y: platform.y - 8, width: platform.width, height: platform.height + 16 });
  }
  const definition = currentPlayGameDefinition(game);
  for (const item of game.collectibles) {
    if (item.collected) continue;
    const radius = playGameTokenRadius(definition, item);
    const shown = insideField(
      { kind: 'play-collectible', x: item.x - radius, y: item.y - radius, width: 2 * radius, height: 2 * radius },
      bounds,
    );
    if (shown) rects.push(shown);
  }
  rects.push(playGameScoreboardRect(world));
  return rects;
}

// The game platforms as walkable edges while the game is shown.
export function playGamePlatformEdges(state: Pick<PetState, 'mode' | 'playGame'>): GamePlatform[] {
  if (!playGameVisible(state)) return [];
  return state.playGame.platforms.map((platform) => ({
    id: platform.id,
    x1: platform.x,
    x2: platform.x + platform.width,
    y: platform.y,
  }));
}

// ---------------------------------------------------------------------------
// Collection

// A token is touched when its centre comes within its radius (at least 0.42
// of the pet's width) of the pet's centre, or lies in the pet's body box.
export function playTokenTouched(
  scene: Pick<GameScene, 'state' | 'palWidth' | 'palHeight'>,
  item: Pick<PlayToken, 'x' | 'y'>,
  radius: number,
): boolean {
  const { palWidth: w, palHeight: h } = scene;
  const { x, y } = scene.state;
  const centre = palCenter(scene);
  if (Math.hypot(item.x - centre.x, item.y - centre.y) <= Math.max(radius, 0.42 * w)) return true;
  return item.x >= x + 0.12 * w && item.x <= x + 0.88 * w && item.y >= y + 0.08 * h && item.y <= y + 0.92 * h;
}

// A game bubble: dropped when it comes before the previous one's gap ended.
// True when it may show (the gap then starts).
export function takeGameBubbleSlot(game: PlayGame, now: number, gapMs = 1300): boolean {
  if (now < game.nextMessageAt) return false;
  game.nextMessageAt = now + gapMs;
  return true;
}

// Re-skins the collect course's orbs; the other games' tokens keep their
// styles. True when any token changed.
export function applyCollectibleSkin(game: PlayGame, skin: CollectibleSkin): boolean {
  let changed = false;
  for (const item of game.collectibles) {
    if ((item.style === 'coin' || item.style === 'bell' || item.style === 'spark') && item.style !== skin) {
      item.style = skin;
      changed = true;
    }
  }
  return changed;
}
