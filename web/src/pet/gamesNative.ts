// The play game drawn by the shell. Inside the application the shell draws
// the game's platforms, tokens and scoreboard in a window of its own under
// the pet's and plays the tokens' motions and looks at the display's rate;
// the page decides as before and sends `draw_play_game` only when its
// scene changed (see core/games/motion.ts). The pet's window then keeps its
// own size while a game is shown. The game's bubbles go with the scene: the
// shell draws them over the pet in the game's window, plays their bar and
// puts them away when their time is up, so the pet's window does not grow
// for them either. A page without the shell (page tests, a browser), or one
// whose scene the shell refused, draws the game and its bubbles with its
// own elements.

import type { PetContext } from './context';
import { estimateBubbleSize } from './core/bubble';
import { currentBubbleRect } from './core/layout';
import { placeAt } from './core/place';
import {
  nativeGameScene,
  sceneAt,
  sceneForShell,
  sceneNeedsSending,
  type NativeGameScene,
  type SceneBubble,
} from './core/games/motion';
import type { GameScene } from './core/games/framework';
import { getWorld, palHeight, palWidth } from './geometry';

// A game bubble begun at page time `startedAt`.
interface NativeBubble {
  id: number;
  text: string;
  durationMs: number;
  startedAt: number;
}

interface NativeGameState {
  // The scene the shell shows, as last sent.
  sent: NativeGameScene | null;
  failed: boolean;
  bubble: NativeBubble | null;
  bubbles: number;
}

const nativeGames = new WeakMap<PetContext, NativeGameState | null>();

function startNativeGame(ctx: PetContext): NativeGameState | null {
  const window = ctx.env.window as unknown as Record<string, unknown> | undefined;
  if (window?.__MIREVAN__ === undefined) return null;
  const native: NativeGameState = { sent: null, failed: false, bubble: null, bubbles: 0 };
  // For the end-to-end checks: the scene the shell shows, as sent.
  Object.defineProperty(window, '__mirevanGameScene', { get: () => native.sent, configurable: true });
  return native;
}

function nativeGame(ctx: PetContext): NativeGameState | null {
  let native = nativeGames.get(ctx);
  if (native === undefined) {
    native = startNativeGame(ctx);
    nativeGames.set(ctx, native);
  }
  return native && !native.failed ? native : null;
}

// Whether the shell draws the game (the page's own game elements stay
// empty and out of the window's layout).
export function gameDrawnByShell(ctx: PetContext): boolean {
  return nativeGame(ctx) !== null;
}

// The scene the shell shows, as last sent; null when the page draws the
// game or sent none.
export function shownGameScene(ctx: PetContext): NativeGameScene | null {
  return nativeGame(ctx)?.sent ?? null;
}

// Shows a game bubble (a catch, a hit) with the game the shell draws, from
// now (the clock's time, as the page's bubble counts) for `durationMs`: it
// goes out with the next scene. False when the page draws the game: the
// page's bubble shows it.
export function showNativeGameBubble(ctx: PetContext, text: string, durationMs: number): boolean {
  const native = nativeGame(ctx);
  if (!native) return false;
  native.bubbles += 1;
  native.bubble = { id: native.bubbles, text, durationMs, startedAt: ctx.env.clock() };
  return true;
}

// The bubble as the page's own would stand: above the pet (below it when
// there is no room above), centred on it within the work area, sized as the
// layout estimates it, its place taken against the pet window's origin.
function sceneBubble(ctx: PetContext, bubble: NativeBubble | null, now: number): SceneBubble | null {
  const layout = ctx.appliedLayout;
  if (!bubble || !layout || now - bubble.startedAt >= bubble.durationMs) return null;
  const { state } = ctx;
  const size = estimateBubbleSize(bubble.text, ctx.layout, false);
  const rect = currentBubbleRect(
    {
      world: getWorld(ctx),
      ...placeAt(state, now),
      spriteWidth: palWidth(ctx),
      spriteHeight: palHeight(ctx),
      layout: ctx.layout,
      bubble: null,
      chatIndicator: false,
      chatHistory: false,
      teleport: null,
      gameRects: [],
    },
    { placement: 'top', composer: false, ...size },
  );
  return {
    ...bubble,
    elapsedMs: Math.max(0, now - bubble.startedAt),
    x: layout.palX + rect.x,
    y: layout.palY + rect.y,
    width: size.width,
    minHeight: ctx.layout.bubbleHeight,
    below: rect.side === 'bottom',
    scale: ctx.layout.bubbleScale,
    textSize: ctx.layout.bubbleTextSize,
    light: ctx.env.document.documentElement?.dataset.appearance === 'light',
  };
}

// Sends the scene, as the game stood at page time `now`, when it differs
// from what the shell shows then; it goes out as of the clock's time.
// `onFail` runs once when the shell refuses it: the page draws the game
// itself from then on.
export function syncNativeGame(ctx: PetContext, scene: GameScene, now: number, onFail: () => void): void {
  const native = nativeGame(ctx);
  if (!native) return;
  const game = nativeGameScene(scene, now);
  const bubble = game.visible ? sceneBubble(ctx, native.bubble, now) : null;
  if (!bubble) native.bubble = null;
  const decided: NativeGameScene = bubble && game.visible ? { ...game, bubble } : game;
  // Nothing was shown yet: nothing to hide.
  if (!native.sent && !decided.visible) return;
  if (!sceneNeedsSending(native.sent, decided, now)) return;
  const next = sceneAt(decided, ctx.env.clock());
  native.sent = next;
  ctx.env.bridge.invoke('draw_play_game', { scene: sceneForShell(next) }).catch((error: unknown) => {
    if (native.failed) return;
    native.failed = true;
    ctx.env.log.warn('The shell does not draw the game; the page draws it:', error);
    onFail();
  });
}
