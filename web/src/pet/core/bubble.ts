// Pure rules of the speech bubble that the layout needs: its estimated size.
// The layout never measures the element; it uses this estimate.

import { CHAT_COMPOSER_HEIGHT, CHAT_COMPOSER_WIDTH } from './layout';
import type { LayoutTable } from './tables';

// Unicode code points of a text without its white space (a character outside
// the basic multilingual plane counts once).
export function visibleCharacterCount(text: string): number {
  let count = 0;
  for (const char of text) if (!/\s/u.test(char)) count += 1;
  return count;
}

export function estimateBubbleSize(
  text: string,
  layout: LayoutTable,
  composerActive: boolean,
): { width: number; height: number } {
  if (composerActive) return { width: CHAT_COMPOSER_WIDTH, height: CHAT_COMPOSER_HEIGHT };
  const count = visibleCharacterCount(text);
  const contentWidth = Math.max(1, layout.bubbleWidth - 40 * layout.bubbleScale);
  const perLine = Math.max(6, Math.floor(contentWidth / (layout.bubbleTextSize * 0.85)));
  const lines = Math.max(1, Math.ceil(count / perLine));
  const textHeight = 2 * 18 * layout.bubbleScale + lines * layout.bubbleTextSize * 1.35;
  return { width: layout.bubbleWidth, height: Math.max(layout.bubbleHeight, textHeight) };
}
