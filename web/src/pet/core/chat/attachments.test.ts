import { describe, expect, it } from 'vitest';
import { scaledImageSize } from './attachments';

describe('scaledImageSize', () => {
  it.each([
    ['a wide image to 1568 on its width', [3136, 2000], [1568, 1000]],
    ['a tall image to 1568 on its height', [1000, 3136], [500, 1568]],
    ['an image at the limit unchanged', [1568, 1200], [1568, 1200]],
    ['a small image never enlarged', [20, 10], [20, 10]],
    ['a sliver kept at least one pixel thick', [100000, 3], [1568, 1]],
  ])('scales %s', (_title, [width, height], expected) => {
    const size = scaledImageSize(width!, height!);
    expect([size.width, size.height]).toEqual(expected);
  });
});
