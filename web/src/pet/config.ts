// Turning a configuration into the pet page: the sanitised record, the
// geometry tables, the style variables, the sprite's size and the active
// avatar id. `applyConfig` never fails on configuration content: whatever
// arrives is sanitised first.

import { avatarFacingSign, sanitizeConfig } from '../shared/config';
import type { PetContext } from './context';
import { DEFAULT_AVATAR_ID } from './core/state';
import { configStyleVariables, frameKey, frameTable, layoutTable, platformTable, px } from './core/tables';
import { applySpriteGeometry } from './cssSprite';
import { resetSpriteFrames } from './spriteSheets';
import { uiText } from './uiTexts';

export interface ApplyConfigOptions {
  keepActiveAvatar?: boolean;
}

export function applyConfig(ctx: PetContext, nextConfig?: unknown, options: ApplyConfigOptions = {}): void {
  const { state, elements, render } = ctx;
  const previousFrameKey = frameKey(ctx.frame);
  const previousFacing = avatarFacingSign(ctx.config);
  const previousSkin = ctx.config.play.collectible_skin;

  const config = sanitizeConfig(nextConfig ?? {});
  ctx.config = config;

  // A pet that faced the old base facing turns with it.
  const facing = avatarFacingSign(config);
  if (facing !== previousFacing && state.facing === previousFacing) state.facing = facing;

  if (config.play.collectible_skin !== previousSkin && state.playGame.collectibles.length > 0) {
    ctx.features.games.collectibleSkinChanged();
  }

  ctx.frame = frameTable(config);
  ctx.layout = layoutTable(config);
  ctx.platform = platformTable(config);

  for (const [name, value] of Object.entries(configStyleVariables(config))) render.setRootStyleProperty(name, value);

  // While the composer is open it owns the bubble's inline size.
  if (!state.aiChat.active && elements.bubble) {
    elements.bubble.style.width = px(ctx.layout.bubbleWidth);
    elements.bubble.style.minHeight = px(ctx.layout.bubbleHeight);
  }

  const language = config.preferences.language;
  elements.chatInput?.setAttribute('placeholder', uiText(language, 'askPlaceholder'));
  elements.chatAttach?.setAttribute('title', uiText(language, 'attachFiles'));
  elements.chatAttach?.setAttribute('aria-label', uiText(language, 'attachFiles'));

  const root = ctx.env.document.documentElement;
  if (root) {
    root.dataset.appearance = config.preferences.appearance;
    root.style.colorScheme = config.preferences.appearance;
  }

  if (frameKey(ctx.frame) !== previousFrameKey) resetSpriteFrames(ctx);
  applySpriteGeometry(ctx);

  if (!options.keepActiveAvatar) {
    const id = config.avatar.active_id;
    state.activeAvatarId = typeof id === 'string' && id !== '' ? id : DEFAULT_AVATAR_ID;
  }
}

// Applies `get_config`'s answer, or the defaults when it fails.
export async function initializeConfig(ctx: PetContext): Promise<void> {
  let config: unknown;
  try {
    config = await ctx.env.bridge.invoke('get_config');
  } catch (error) {
    ctx.env.log.debug('Config unavailable, using defaults:', error);
    config = undefined;
  }
  applyConfig(ctx, config);
}
