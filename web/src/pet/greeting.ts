// The greeting the bubble holds at start, before it is first shown.

import type { PetContext } from './context';
import { EMOJI, uiText } from './uiTexts';

export function randomBubbleText(ctx: PetContext): void {
  const emoji = EMOJI[Math.min(EMOJI.length - 1, Math.floor(ctx.env.random() * EMOJI.length))] ?? EMOJI[0];
  if (ctx.elements.bubbleText) {
    ctx.elements.bubbleText.textContent = `${emoji} ${uiText(ctx.config.preferences.language, 'hello')}`;
  }
}
