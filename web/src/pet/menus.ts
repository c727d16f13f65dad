// The auxiliary menus the pet opens and hides: the settings surface and the
// play game menu. Failures are only logged; the menus are windows of their own.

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
