// The game as the shell draws it: the scene the page sends (field,
// platforms, tokens with the motion each follows until the next decision,
// scoreboard texts) and the test that says when the shell's picture has
// left the page's. A token on a known path (a rain drop's fall and sway,
// the lure's wander, a hazard's straight hunt) is sent once with its
// motion; the shell plays it at the display's rate. The page sends the
// scene again when something it decided changed (a catch, a respawn, a new
// course, a score) or when one of its tokens left the path the shell shows
// by more than a fraction of a point (a bounce, a hazard turning after the
// pet). Pure: the page gives the state, the world, the pet and the clock.

import type * as Native from '../../../shared/generated/nativeCommands';
import type { Rect } from '../layout';
import type { World } from '../world';
import {
  currentPlayGameDefinition,
  playGameHudTexts,
  playGameScoreboardRect,
  playGameTokenRadius,
  playGameVisible,
  PLAY_GAME,
  type GameScene,
  type PlayToken,
} from './framework';

// The scene's parts are the shell's reader's own types (generated from the
// native description beside it), so that a field the shell does not read,
// or one it needs and the page leaves out, fails the type check.

// A sway added to the drift: amplitude x sin(frequency x t + phase) points
// a second, t being the page's clock in ms.
export type GameSway = Native.GameSway;

// The page always gives the drift (the shell takes a missing one as none)
// and leaves out a sway or a clamp it does not use.
export type GameTokenMotion = Native.GameTokenMotion & { vx: number; vy: number; swayX?: GameSway; swayY?: GameSway; clamp?: Rect };

export type SceneToken = Omit<Native.GameToken, 'motion' | 'label'> & { label: string; motion?: GameTokenMotion };

export type ScenePlatform = Native.GamePlatform;

export type SceneScoreboard = Native.GameScoreboard;

// A game bubble the shell draws over the pet with the game: its text, its
// countdown (`elapsedMs` into it when the scene goes out), the top-left of
// its box against the pet's window, and the sizes of the page's bubble
// look. `startedAt` (page time) is the page's own: the scene it remembers
// counts from it; it goes out with the scene and the shell does not read
// it.
export type SceneBubble = Native.GameBubble & { startedAt: number };

// A shown scene as the shell reads it, or a hidden one (which has none of
// the shown one's parts).
type ShownScene = Omit<Native.ShownGameScene, 'tokens' | 'bubble'> & { tokens: SceneToken[]; bubble?: SceneBubble | null };
export type NativeGameScene = ShownScene | (Native.HiddenGameScene & { [K in Exclude<keyof ShownScene, 'visible'>]?: undefined });

// The scene as the shell reads it: without the bubble's start, which is
// the page's own.
export function sceneForShell(scene: NativeGameScene): Native.GameScene {
  if (!scene.visible || !scene.bubble) return scene;
  const { startedAt, ...bubble } = scene.bubble;
  void startedAt;
  return { ...scene, bubble };
}

export const HIDDEN_GAME_SCENE: NativeGameScene = Object.freeze({ visible: false });

// The tolerance, in points, before the page sends a token's place again.
export const GAME_PATH_TOLERANCE = 0.75;

function finite(value: number | undefined, fallback: number): number {
  return typeof value === 'number' && Number.isFinite(value) ? value : fallback;
}

// The centre a token of this radius is kept in.
function clampRect(world: World, radius: number): Rect {
  return { x: world.left + radius, y: world.top + radius, width: Math.max(0, world.width - 2 * radius), height: Math.max(0, world.height - 2 * radius) };
}

// What a token does until the next decision, as its game's rule moves it
// each frame (see games.ts); none for a token that stands still.
export function tokenMotion(scene: GameScene, item: PlayToken, radius: number): GameTokenMotion | undefined {
  const game = scene.state.playGame;
  switch (currentPlayGameDefinition(game).kind) {
    case 'rain':
      if (item.style !== 'rain') return undefined;
      return {
        vx: finite(item.vx, 0),
        vy: finite(item.vy, PLAY_GAME.rainMinSpeed),
        swayX: { amplitude: finite(item.bob, 8), frequency: 0.003, phase: finite(item.phase, 0) },
      };
    case 'mouse':
      // On the cursor it stands where the cursor was last seen.
      if (item.style !== 'lure' || game.cursorPoint) return undefined;
      return {
        vx: 0,
        vy: 0,
        swayX: { amplitude: 90, frequency: 0.0022, phase: 0 },
        // cos(a) = sin(a + pi / 2)
        swayY: { amplitude: 70, frequency: 0.0028, phase: Math.PI / 2 },
        clamp: clampRect(scene.world, radius),
      };
    case 'dodge': {
      if (item.style !== 'boss') return undefined;
      const centre = { x: scene.state.x + scene.palWidth / 2, y: scene.state.y + scene.palHeight / 2 };
      const dx = centre.x - item.x;
      const dy = centre.y - item.y;
      const distance = Math.max(1, Math.hypot(dx, dy));
      const speed = finite(item.speed, PLAY_GAME.bossHazardSpeed) * (1 + Math.min(0.46, game.score * 0.012));
      return { vx: (dx / distance) * speed, vy: (dy / distance) * speed, clamp: clampRect(scene.world, radius) };
    }
    default:
      return undefined;
  }
}

function swayOffset(sway: GameSway | undefined, t0: number, t1: number): number {
  if (!sway || sway.amplitude === 0) return 0;
  if (!(sway.frequency > 0)) return (sway.amplitude * Math.sin(sway.phase) * (t1 - t0)) / 1000;
  return (sway.amplitude / (sway.frequency * 1000)) * (Math.cos(sway.frequency * t0 + sway.phase) - Math.cos(sway.frequency * t1 + sway.phase));
}

// Where the shell shows a token `since` ms after a scene decided at page
// time `time` (the same arithmetic as the shell's).
export function sceneTokenPlace(token: SceneToken, time: number, since: number): { x: number; y: number } {
  const motion = token.motion;
  if (!motion) return { x: token.x, y: token.y };
  const elapsed = Number.isFinite(since) && since > 0 ? since : 0;
  let x = token.x + (motion.vx * elapsed) / 1000 + swayOffset(motion.swayX, time, time + elapsed);
  let y = token.y + (motion.vy * elapsed) / 1000 + swayOffset(motion.swayY, time, time + elapsed);
  const clamp = motion.clamp;
  if (clamp) {
    x = Math.min(Math.max(x, clamp.x), Math.max(clamp.x, clamp.x + clamp.width));
    y = Math.min(Math.max(y, clamp.y), Math.max(clamp.y, clamp.y + clamp.height));
  }
  return { x, y };
}

// The scene as it will stand at page time `at`: each token on a known path
// moved along it (the shell takes a scene's places as they stand when it
// arrives, so a scene decided a little earlier is sent as of the moment it
// is sent).
export function sceneAt(scene: NativeGameScene, at: number): NativeGameScene {
  const time = scene.time;
  if (!scene.visible || time === undefined || !(at > time)) return scene;
  const bubble = scene.bubble;
  return {
    ...scene,
    time: at,
    tokens: scene.tokens?.map((token) => (token.motion && !token.collected ? { ...token, ...sceneTokenPlace(token, time, at - time) } : token)),
    ...(bubble ? { bubble: { ...bubble, elapsedMs: Math.max(0, at - bubble.startedAt) } } : {}),
  };
}

// The bubble while its countdown runs at page time `now`, else null.
export function bubbleShownAt(bubble: SceneBubble | null | undefined, now: number): SceneBubble | null {
  return bubble && now - bubble.startedAt < bubble.durationMs ? bubble : null;
}

// The same bubble in the same place with the same look: the shell shows it
// as it is.
function sameBubble(a: SceneBubble | null, b: SceneBubble | null): boolean {
  if (!a || !b) return a === b;
  return (
    a.id === b.id &&
    a.x === b.x &&
    a.y === b.y &&
    a.below === b.below &&
    a.width === b.width &&
    a.minHeight === b.minHeight &&
    a.scale === b.scale &&
    a.textSize === b.textSize &&
    a.light === b.light
  );
}

// The scene of the game shown now, decided at `now`.
export function nativeGameScene(scene: GameScene, now: number): NativeGameScene {
  const { state, world } = scene;
  if (!playGameVisible(state)) return HIDDEN_GAME_SCENE;
  const game = state.playGame;
  const definition = currentPlayGameDefinition(game);
  const bounds = game.bounds;
  const texts = playGameHudTexts(game);
  const board = playGameScoreboardRect(world);
  return {
    visible: true,
    field: bounds ? { ...bounds } : { x: world.left, y: world.top, width: world.width, height: world.height },
    time: now,
    platforms: game.platforms.map((platform) => ({
      x: platform.x,
      y: platform.y,
      width: platform.width,
      height: platform.height,
      colorA: platform.colorA,
      colorB: platform.colorB,
      glow: platform.glow,
    })),
    tokens: game.collectibles.map((item) => {
      const radius = playGameTokenRadius(definition, item);
      const motion = item.collected ? undefined : tokenMotion(scene, item, radius);
      return {
        id: item.id,
        style: item.style || 'coin',
        label: item.label ?? '',
        radius,
        x: item.x,
        y: item.y,
        collected: item.collected,
        ...(motion ? { motion } : {}),
      };
    }),
    // The board's place (its layout kind is the page's own).
    scoreboard: { x: board.x, y: board.y, width: board.width, height: board.height, label: texts.label, value: texts.value, hint: texts.hint },
  };
}

function sameRect(a: Rect | undefined, b: Rect | undefined): boolean {
  if (!a || !b) return a === b;
  return a.x === b.x && a.y === b.y && a.width === b.width && a.height === b.height;
}

function sameLists<T>(a: T[] | undefined, b: T[] | undefined, same: (p: T, q: T) => boolean): boolean {
  if (!a || !b) return a === b;
  if (a.length !== b.length) return false;
  for (let index = 0; index < a.length; index += 1) if (!same(a[index], b[index])) return false;
  return true;
}

function samePlatform(p: ScenePlatform, q: ScenePlatform): boolean {
  return sameRect(p, q) && p.colorA === q.colorA && p.colorB === q.colorB && p.glow === q.glow;
}

function sameTokenLook(p: SceneToken, q: SceneToken): boolean {
  return p.id === q.id && p.style === q.style && p.label === q.label && p.radius === q.radius && p.collected === q.collected;
}

function sameScoreboard(a: SceneScoreboard | null | undefined, b: SceneScoreboard | null | undefined): boolean {
  if (!a || !b) return a === b;
  return sameRect(a, b) && a.label === b.label && a.value === b.value && a.hint === b.hint;
}

// Everything of two scenes but where their tokens are and how they move is
// the same: otherwise the scene is sent again. Compared in place, as the
// page asks on every step.
export function sameSceneShape(a: NativeGameScene, b: NativeGameScene): boolean {
  if (!a.visible || !b.visible) return a.visible === b.visible;
  return (
    sameRect(a.field, b.field) &&
    sameLists(a.platforms, b.platforms, samePlatform) &&
    sameLists(a.tokens, b.tokens, sameTokenLook) &&
    sameScoreboard(a.scoreboard, b.scoreboard)
  );
}

// Whether the scene `next` (decided at `now`) must be sent, the shell
// showing `sent`: its shape changed, a bubble came, moved or went before its
// time, or a token stands further than the tolerance from where the shell
// shows it now.
export function sceneNeedsSending(sent: NativeGameScene | null, next: NativeGameScene, now: number): boolean {
  if (!sent || !sameSceneShape(sent, next)) return true;
  if (!next.visible) return false;
  // A bubble whose countdown ran out the shell has put away itself.
  if (!sameBubble(bubbleShownAt(sent.bubble, now), bubbleShownAt(next.bubble, now))) return true;
  // The same tokens in the same order (the shapes match).
  const shown = sent.tokens ?? [];
  const tokens = next.tokens ?? [];
  const sentTime = sent.time ?? now;
  // A scene goes out as of the clock's time, a little after the step it was
  // decided at: a scene decided at an earlier time than the sent one stands
  // at (a wake before the next step) is moved along its own paths to it.
  const ahead = sentTime - now;
  for (let index = 0; index < tokens.length; index += 1) {
    const token = tokens[index];
    if (token.collected) continue;
    const old = shown[index];
    const place = sceneTokenPlace(old, sentTime, -ahead);
    const own = ahead > 0 ? sceneTokenPlace(token, now, ahead) : token;
    if (Math.hypot(place.x - own.x, place.y - own.y) > GAME_PATH_TOLERANCE) return true;
    // A token that stopped (or began) moving on its own changes what the
    // shell must play from here on.
    if (!old.motion !== !token.motion) return true;
  }
  return false;
}
