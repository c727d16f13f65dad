// The pet's size on screen and the world it is measured against.

import { avatarFacingSign } from '../shared/config';
import type { PetContext } from './context';
import { maxRenderedAvatarScale, renderedAvatarScale } from './core/tables';
import { browserWorld, type World } from './core/world';

// The native work area when known, else the browser's screen.
export function getWorld(ctx: PetContext): World {
  return ctx.nativeWorld ?? browserWorld(ctx.env.window.screen);
}

// The configured avatar size (or the given value) as drawn: never larger
// than what fits the work area.
export function renderedScale(ctx: PetContext, value?: unknown): number {
  return renderedAvatarScale(ctx.config, ctx.frame, getWorld(ctx), value === undefined ? ctx.config.avatar.size : value);
}

export function maxRenderedScale(ctx: PetContext): number {
  return maxRenderedAvatarScale(ctx.config, ctx.frame, getWorld(ctx));
}

// The sprite box in points; every part of the pet uses these for its size.
export function palWidth(ctx: PetContext): number {
  return ctx.frame.width * renderedScale(ctx);
}

export function palHeight(ctx: PetContext): number {
  return ctx.frame.height * renderedScale(ctx);
}

// +1 when the sheet's non-running rows face right, -1 when they face left.
export function baseFacingSign(ctx: PetContext): 1 | -1 {
  return avatarFacingSign(ctx.config);
}
