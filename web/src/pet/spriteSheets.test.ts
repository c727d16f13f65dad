import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import { createDefaultConfig } from '../shared/config';
import { recalledSpriteFrames, spriteBytesFingerprint, spriteFrameDataHasContent } from '../shared/spritesheet';
import { DEFAULT_SPRITE_SRC } from './spriteSheets';

describe('the fallback sheet', () => {
  it('ships with its detected frames on the default grid', () => {
    const file = readFileSync(new URL(`../../public/${DEFAULT_SPRITE_SRC.slice(2)}`, import.meta.url));
    const data = recalledSpriteFrames(null, spriteBytesFingerprint(new Uint8Array(file).buffer), createDefaultConfig().frame);
    expect(spriteFrameDataHasContent(data)).toBe(true);
  });
});
