// The play game drawn by the shell. Inside the application the shell draws
// the game's platforms, tokens and scoreboard in a window of its own under
// the pet's and plays the tokens' motions and looks at the display's rate;
// the page decides as before and sends `draw_play_game` only when its
// scene changed (see core/games/motion.ts). The pet's window then keeps its
// own size while a game is shown. A page without the shell (page tests, a
// browser), or one whose scene the shell refused, draws the game with its
// own elements.

import type { PetContext } from './context';
import { nativeGameScene, sceneAt, sceneNeedsSending, type NativeGameScene } from './core/games/motion';
import type { GameScene } from './core/games/framework';

interface NativeGameState {
  // The scene the shell shows, as last sent.
  sent: NativeGameScene | null;
  failed: boolean;
}

const nativeGames = new WeakMap<PetContext, NativeGameState | null>();

function startNativeGame(ctx: PetContext): NativeGameState | null {
  const window = ctx.env.window as unknown as Record<string, unknown> | undefined;
  if (window?.__MIREVAN__ === undefined) return null;
  const native: NativeGameState = { sent: null, failed: false };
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

// Sends the scene, as the game stood at page time `now`, when it differs
// from what the shell shows then; it goes out as of the clock's time.
// `onFail` runs once when the shell refuses it: the page draws the game
// itself from then on.
export function syncNativeGame(ctx: PetContext, scene: GameScene, now: number, onFail: () => void): void {
  const native = nativeGame(ctx);
  if (!native) return;
  const decided = nativeGameScene(scene, now);
  // Nothing was shown yet: nothing to hide.
  if (!native.sent && !decided.visible) return;
  if (!sceneNeedsSending(native.sent, decided, now)) return;
  const next = sceneAt(decided, ctx.env.clock());
  native.sent = next;
  ctx.env.bridge.invoke('draw_play_game', { scene: next }).catch((error: unknown) => {
    if (native.failed) return;
    native.failed = true;
    ctx.env.log.warn('The shell does not draw the game; the page draws it:', error);
    onFail();
  });
}
