// The auxiliary menus the pet opens and hides: the settings surface and the
// play game menu, and the word to the shell that one of its windows is about
// to be asked for. Failures are only logged; the menus are windows of their own.

import type { CommandWithoutArgs } from '../shared/bridge';
import type { PetContext } from './context';

function invokeQuietly(ctx: PetContext, command: CommandWithoutArgs, failure: string): void {
  ctx.env.bridge.invoke(command).catch((error: unknown) => ctx.env.log.debug(failure, error));
}

// Hides the settings surface.
export function hideAvatarMenu(ctx: PetContext): void {
  invokeQuietly(ctx, 'hide_pal_menu', 'Detached menu hide skipped:');
}

export function hidePlayGameMenu(ctx: PetContext): void {
  ctx.state.playGameMenuOpen = false;
  invokeQuietly(ctx, 'hide_play_game_menu', 'Play game menu hide skipped:');
}

// The game menu, only in play mode.
export function showPlayGameMenu(ctx: PetContext): void {
  const { state } = ctx;
  if (state.mode !== 'play') return;
  state.playGameMenuOpen = true;
  ctx.env.bridge.invoke('show_play_game_menu').catch((error: unknown) => {
    state.playGameMenuOpen = false;
    ctx.env.log.debug('Play game menu show skipped:', error);
  });
}

// The user is about to open an auxiliary window from the pet (the chat list
// shown, an openable bubble under the pointer, the play menu's hold begun):
// the shell starts the web process the window's page will run in, unless it
// runs, so that the page loads at once when the window is asked for. An
// unused one goes again by itself.
export function prepareAuxiliaryWindow(ctx: PetContext): void {
  invokeQuietly(ctx, 'prepare_surface_window', 'Window preparation skipped:');
}

// How long the play menu's key must be held before its page's process is
// started: the double tap that enters play mode holds it too, briefly, and
// starts a hold that it ends at once.
export const PLAY_MENU_PREPARE_AFTER_MS = 400;

// The play menu's hold has begun: held on, it opens the menu some seconds later.
export function preparePlayGameMenu(ctx: PetContext): void {
  const { state } = ctx;
  if (!state.playResetHold.active) return;
  const startedAt = state.playResetHold.startedAt;
  ctx.env.setTimer(() => {
    const hold = state.playResetHold;
    if (hold.active && hold.startedAt === startedAt) prepareAuxiliaryWindow(ctx);
  }, PLAY_MENU_PREPARE_AFTER_MS);
}
