// The avatar list (built-ins first, then the installed ones), the active
// avatar and its spritesheet, and the configuration events that change them.

import { activeAvatarFromList, avatarSource, normalizeAvatarList, type AvatarInfo } from '../shared/avatar';
import { applyConfig } from './config';
import type { PetContext } from './context';
import { isPlainObject } from '../shared/config';
import { applySpriteGeometry } from './cssSprite';
import { clearSpriteSheet, loadSpriteSheet } from './spriteSheets';
import { updateSprite } from './spriteView';
import { keepInsideWorld } from './desktopWorld';

export function spriteSourceOf(ctx: PetContext, avatar: AvatarInfo): string | null {
  return avatarSource(avatar, (path) => ctx.env.bridge.convertFileSrc(path));
}

export function activeAvatar(ctx: PetContext): AvatarInfo | null {
  return activeAvatarFromList(ctx.state.avatars, ctx.state.activeAvatarId);
}

// Saves the active avatar; the configuration that comes back is applied
// without touching the active id again.
export async function persistActiveAvatar(ctx: PetContext, id: string): Promise<void> {
  try {
    const config = await ctx.env.bridge.invoke('set_active_avatar', { avatarId: id });
    if (isPlainObject(config)) applyConfig(ctx, config, { keepActiveAvatar: true });
  } catch (error) {
    ctx.env.log.debug('Active avatar save skipped:', error);
  }
}

// Reloads the list; when the active avatar is gone, the first one takes its
// place and is saved.
export async function refreshAvatars(ctx: PetContext): Promise<void> {
  let list: unknown = null;
  try {
    list = await ctx.env.bridge.invoke('list_avatars');
  } catch (error) {
    ctx.env.log.debug('Avatar list unavailable:', error);
  }
  ctx.state.avatars = normalizeAvatarList(list);
  const active = activeAvatar(ctx);
  if (active && active.id !== ctx.state.activeAvatarId) {
    ctx.state.activeAvatarId = active.id;
    await persistActiveAvatar(ctx, active.id);
  }
}

export async function initializeAvatar(ctx: PetContext): Promise<void> {
  await refreshAvatars(ctx);
  const active = activeAvatar(ctx);
  if (!active) {
    clearSpriteSheet(ctx);
    return;
  }
  await loadSpriteSheet(ctx, spriteSourceOf(ctx, active));
  if (active.id !== ctx.config.avatar.active_id) await persistActiveAvatar(ctx, active.id);
}

// The handler of "pal-config-changed": applies the new configuration, loads
// the spritesheet when the active avatar or its source changed, and lays the
// window out again.
export async function applyExternalConfig(ctx: PetContext, nextConfig: unknown): Promise<void> {
  const previousId = ctx.state.activeAvatarId;
  const previousSource = ctx.state.spriteSrc;
  const previousSize = ctx.config.avatar.size;

  applyConfig(ctx, nextConfig);
  await refreshAvatars(ctx);

  const active = activeAvatar(ctx);
  if (!active) {
    clearSpriteSheet(ctx);
  } else {
    const source = spriteSourceOf(ctx, active);
    if (active.id !== previousId || source !== previousSource) {
      await loadSpriteSheet(ctx, source);
    } else if (ctx.config.avatar.size !== previousSize) {
      applySpriteGeometry(ctx);
    }
  }

  updateSprite(ctx, 0);
  keepInsideWorld(ctx);
  ctx.state.lastLayout = null;
  void ctx.requestLayout({ reason: 'external-config', visibility: 'visible' });
}
