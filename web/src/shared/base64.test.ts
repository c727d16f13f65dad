import { describe, expect, it } from 'vitest';
import { base64ByChunks, bytesToBase64 } from './base64';

function sample(length: number): Uint8Array {
  const bytes = new Uint8Array(length);
  for (let i = 0; i < length; i += 1) bytes[i] = (i * 131 + (i >> 8) * 7) & 0xff;
  return bytes;
}

describe('bytes as base64', () => {
  // Around the padding and the chunk boundary (3 x 16 Ki bytes).
  it.each([0, 1, 2, 3, 4, 255, 49_151, 49_152, 49_153, 200_001])('%i bytes read back the same', (length) => {
    const bytes = sample(length);
    const expected = Buffer.from(bytes).toString('base64');
    expect(base64ByChunks(bytes)).toBe(expected);
    expect(bytesToBase64(bytes)).toBe(expected);
  });

  it('uses the engine\'s own encoder where there is one', () => {
    const bytes = Object.assign(sample(3), { toBase64: () => 'native' });
    expect(bytesToBase64(bytes)).toBe('native');
  });
});
