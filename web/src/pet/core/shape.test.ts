import { describe, expect, it } from 'vitest';
import type { RgbaPixels } from '../../shared/spritesheet';
import { computeLayout, type Rect } from './layout';
import { bubbleShape, cellMask, coveredBy, frameMasks, intersectRects, posedMask, roundedRectBands, windowShape } from './shape';
import { worldFromRect } from './world';

// A transparent image with the given opaque pixels.
function image(width: number, height: number, opaque: [number, number, number?][]): RgbaPixels {
  const data = new Uint8ClampedArray(width * height * 4);
  for (const [x, y, alpha = 255] of opaque) data[(y * width + x) * 4 + 3] = alpha;
  return { data, width, height };
}

function block(x0: number, y0: number, x1: number, y1: number): [number, number][] {
  const pixels: [number, number][] = [];
  for (let y = y0; y <= y1; y += 1) for (let x = x0; x <= x1; x += 1) pixels.push([x, y]);
  return pixels;
}

describe('the drawn area of a frame', () => {
  it('covers the drawn 4-pixel blocks and merges rows with the same spans', () => {
    const pixels = image(16, 12, [...block(4, 0, 11, 7), [13, 9], [1, 10, 10]]);
    expect(cellMask(pixels, 0, 0, 16, 12)).toEqual([
      { x: 4, y: 0, width: 8, height: 8 },
      { x: 12, y: 8, width: 4, height: 4 },
    ]);
  });

  it('reads one cell of a larger sheet', () => {
    const pixels = image(32, 12, [...block(20, 4, 23, 7)]);
    expect(cellMask(pixels, 16, 0, 16, 12)).toEqual([{ x: 4, y: 4, width: 4, height: 4 }]);
    expect(cellMask(pixels, 0, 0, 16, 12)).toEqual([]);
    const masks = frameMasks(pixels, { width: 16, height: 12 }, [[1]]);
    expect([...masks.keys()]).toEqual(['0:0', '0:1']);
  });

  it.each([
    // pose -> rectangle of the 10 x 10 cell block at (0, 0), in a 40 x 40 box at scale 2
    [{ mirror: 1, rotation: 0, footOffset: 0 }, { x: 0, y: 0, width: 20, height: 20 }],
    [{ mirror: -1, rotation: 0, footOffset: 0 }, { x: 20, y: 0, width: 20, height: 20 }],
    [{ mirror: 1, rotation: 0, footOffset: 4 }, { x: 0, y: 4, width: 20, height: 20 }],
    // A quarter turn clockwise about the centre takes the top-left corner to the top-right.
    [{ mirror: 1, rotation: 90, footOffset: 0 }, { x: 20, y: 0, width: 20, height: 20 }],
    [{ mirror: 1, rotation: -90, footOffset: 0 }, { x: 0, y: 20, width: 20, height: 20 }],
  ])('poses the mask like the stylesheet draws the sprite: %j', (pose, rect) => {
    const [posed] = posedMask([{ x: 0, y: 0, width: 10, height: 10 }], { scale: 2, boxWidth: 40, boxHeight: 40, ...pose });
    expect(posed.x).toBeCloseTo(rect.x);
    expect(posed.y).toBeCloseTo(rect.y);
    expect(posed.width).toBeCloseTo(rect.width);
    expect(posed.height).toBeCloseTo(rect.height);
  });

  it('clips the feet by the foot offset, so nothing is drawn below the box', () => {
    // Cell rows 16..20 are box rows 32..40; a 4-point offset clips them to
    // 32..36 and moves them down to 36..40.
    const posed = posedMask([{ x: 0, y: 16, width: 10, height: 4 }], {
      scale: 2, boxWidth: 40, boxHeight: 40, footOffset: 4, mirror: 1, rotation: 0,
    });
    expect(posed).toEqual([{ x: 0, y: 36, width: 20, height: 4 }]);
    const gone = posedMask([{ x: 0, y: 19, width: 10, height: 1 }], {
      scale: 2, boxWidth: 40, boxHeight: 40, footOffset: 4, mirror: 1, rotation: 0,
    });
    expect(gone).toEqual([]);
  });
});

// A 100-point pet standing at 600, 300 with nothing open but what is given.
function standing(open: Partial<Parameters<typeof computeLayout>[0]>) {
  return computeLayout({
    world: worldFromRect(0, 0, 1280, 800),
    x: 600,
    y: 300,
    spriteWidth: 100,
    spriteHeight: 100,
    layout: { margin: 24, bubbleWidth: 165, bubbleHeight: 60, bubbleScale: 0.7, bubbleTextSize: 12, bubbleGap: 16, bubbleTop: 44 },
    bubble: null,
    chatIndicator: false,
    chatHistory: false,
    teleport: null,
    gameRects: [],
    ...open,
  });
}

describe('the window shape', () => {
  const layout = computeLayout({
    world: worldFromRect(0, 0, 1280, 800),
    x: 0,
    y: 0,
    spriteWidth: 100,
    spriteHeight: 100.5,
    layout: { margin: 24, bubbleWidth: 165, bubbleHeight: 60, bubbleScale: 0.7, bubbleTextSize: 12, bubbleGap: 16, bubbleTop: 44 },
    bubble: { placement: 'side', width: 165, height: 60, composer: false },
    chatIndicator: false,
    chatHistory: false,
    teleport: null,
    gameRects: [{ x: 400, y: 0, width: 10, height: 10 }],
  });

  it('takes the pointer on the sprite box and the bubble only, and draws everything', () => {
    const shape = windowShape(layout, null);
    const sprite = { x: layout.palX, y: layout.palY, width: 100, height: 101 };
    const bubble = { x: layout.bubbleX, y: layout.bubbleY, width: 165, height: 60 };
    expect(shape.input).toEqual([sprite, bubble]);
    expect(shape.visible).toHaveLength(3);
    expect(shape.visible.slice(0, 2)).toEqual([sprite, bubble]);
  });

  it('draws a teleport vortex as a disc, not its square', () => {
    const teleporting = standing({ teleport: { from: { x: 600, y: 300 }, to: { x: 100, y: 600 } } });
    const square = teleporting.pieces.find((piece) => piece.kind === 'teleport')!;
    const visible = windowShape(teleporting, null).visible;
    const drawn = (x: number, y: number) =>
      visible.some((r) => x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height);
    expect(drawn(square.x + square.width / 2, square.y + square.height / 2)).toBe(true);
    expect(drawn(square.x + 2, square.y + 2)).toBe(false);
  });

  it('over a field game spanning the work area takes clicks on the sprite only and draws only the game pieces', () => {
    const field = standing({
      y: 700,
      gameRects: [
        { kind: 'play-bounds', x: 0, y: 0, width: 1280, height: 800 },
        { kind: 'play-collectible', x: 200, y: 300, width: 40, height: 40 },
        { kind: 'play-platform', x: 100, y: 492, width: 200, height: 32 },
        { kind: 'play-scoreboard', x: 1042, y: 24, width: 214, height: 112 },
      ],
    });
    expect(field.stageWidth).toBe(1280 + 48);
    const shape = windowShape(field, null);
    expect(shape.input).toEqual([{ x: 624, y: 724, width: 100, height: 100 }]);
    const drawn = (x: number, y: number) =>
      shape.visible.some((r) => x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height);
    // Window points are world points plus the margin of 24.
    expect(drawn(24 + 220, 24 + 320)).toBe(true);
    expect(drawn(24 + 201, 24 + 301)).toBe(false);
    expect(drawn(24 + 150, 24 + 500 + 8)).toBe(true);
    expect(drawn(24 + 150, 24 + 494)).toBe(false);
    expect(drawn(24 + 1100, 24 + 80)).toBe(true);
    expect(drawn(24 + 640, 24 + 200)).toBe(false);
  });

  it('draws the sprite by its mask, placed in the stage, keeping the points covered at least half', () => {
    // 10.2 to 15.2 covers the points 10 to 14 mostly, 15 only a fifth.
    const shape = windowShape(layout, [{ x: 10.2, y: 20, width: 5, height: 5 }]);
    expect(shape.visible[0]).toEqual({ x: layout.palX + 10, y: layout.palY + 20, width: 5, height: 5 });
    expect(shape.input[0]).toMatchObject({ width: 100, height: 101 });
  });

  it('keeps the device pixels covered at least half: half points at a pixel ratio of 2', () => {
    // 10.3 to 15.7: at one pixel to a point 10 to 16 (the points 10 and 15
    // are covered 70 %); at two, 10.5 to 15.5 (the pixels 20 and 31 are
    // covered 40 %, and would show dark).
    const mask = [{ x: 10.3, y: 20.3, width: 5.4, height: 5.4 }];
    for (const [ratio, x, width] of [[1, 10, 6], [2, 10.5, 5]]) {
      const shape = windowShape(layout, mask, null, ratio);
      expect(shape.visible[0]).toEqual({ x: layout.palX + x, y: layout.palY + x + 10, width, height: width });
      expect(shape.input[0]).toMatchObject({ width: 100, height: 101 });
    }
  });

  it('draws nothing of the sprite for an empty mask (the shell draws it)', () => {
    const shape = windowShape(layout, []);
    expect(shape.visible).toHaveLength(2);
    expect(shape.input[0]).toMatchObject({ width: 100, height: 101 });
  });

  it('draws the chat indicator as a disc and the history with rounded corners', () => {
    const chat = standing({ chatIndicator: true, chatHistory: true });
    const shape = windowShape(chat, []);
    const drawn = (x: number, y: number) =>
      shape.visible.some((r) => x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height);
    for (const kind of ['chat-indicator', 'chat-history'] as const) {
      const piece = chat.pieces.find((p) => p.kind === kind)!;
      expect(drawn(piece.x + piece.width / 2, piece.y + piece.height / 2)).toBe(true);
      // (The two overlap at their top corners.)
      expect(drawn(piece.x, piece.y + piece.height - 1)).toBe(false);
    }
  });
});

describe('shapes in step with what is painted', () => {
  const a = { x: 0, y: 0, width: 10, height: 10 };
  const b = { x: 5, y: 5, width: 10, height: 10 };

  it('tells whether a shape lies within another', () => {
    expect(coveredBy([{ x: 2, y: 2, width: 3, height: 3 }], [a])).toBe(true);
    expect(coveredBy([b], [a])).toBe(false);
    expect(coveredBy([], [])).toBe(true);
  });

  it('keeps only the area two shapes share', () => {
    expect(intersectRects([a], [b])).toEqual([{ x: 5, y: 5, width: 5, height: 5 }]);
    expect(intersectRects([a], [{ x: 10, y: 0, width: 5, height: 5 }])).toEqual([]);
  });
});

describe('the drawn bubble', () => {
  const box = { x: 100, y: 50, width: 160, height: 60 };
  const inside = (rects: Rect[], x: number, y: number) =>
    rects.some((r) => x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height);

  it('leaves the corners outside the rounding out and keeps everything inside it', () => {
    const bands = roundedRectBands(box, 12);
    // The corner pixel lies outside the quarter circle of radius 12.
    expect(inside(bands, 100, 50)).toBe(false);
    expect(inside(bands, 259, 109)).toBe(false);
    // Points on the straight edges and in the middle are drawn.
    expect(inside(bands, 112, 50)).toBe(true);
    expect(inside(bands, 100, 62)).toBe(true);
    expect(inside(bands, 180, 80)).toBe(true);
    // Nothing outside the box.
    for (const band of bands) {
      expect(band.x).toBeGreaterThanOrEqual(box.x);
      expect(band.x + band.width).toBeLessThanOrEqual(box.x + box.width);
    }
  });

  it('is a plain box when the radius is under a point', () => {
    expect(roundedRectBands(box, 0.5)).toEqual([box]);
  });

  const outline = { radius: 12, tail: { halfWidth: 7, length: 9, offset: 24 } };
  it.each([
    // side, a point in the tail, a point beyond it
    ['top', [180, 114], [180, 120]],
    ['bottom', [180, 45], [180, 40]],
    ['right', [95, 80], [90, 80]],
    ['left', [265, 80], [270, 80]],
  ] as const)('puts the tail of a bubble %s of the sprite toward it', (side, hit, miss) => {
    const parts = bubbleShape(box, side, outline);
    expect(inside(parts, hit[0], hit[1])).toBe(true);
    expect(inside(parts, miss[0], miss[1])).toBe(false);
  });

  it('narrows the tail toward its tip, keeping clear of its slanted edges', () => {
    // Bubble above the sprite: the tail hangs from the bottom edge (y 110)
    // at the middle (x 180), 7 to each side at its base, a point at y 119;
    // steps of 1.8, each as wide as the triangle at its far end less 1.5
    // on each side: 4.1 for the first, 1.3 for the third (y 113.6 to 115.4).
    const parts = bubbleShape(box, 'top', outline);
    expect(inside(parts, 177, 110)).toBe(true);
    expect(inside(parts, 175, 110)).toBe(false);
    expect(inside(parts, 180, 114)).toBe(true);
    expect(inside(parts, 178, 114)).toBe(false);
  });

  it('has no tail in composer mode', () => {
    expect(bubbleShape(box, 'top', { radius: 8, tail: null })).toEqual(roundedRectBands(box, 8));
  });

  it('draws the composer as its field and its button, not the gap between them', () => {
    // 160 wide: the field 100 to 215, the gap 215 to 222, the button 222 to 260.
    const parts = bubbleShape(box, 'top', { radius: 8, tail: null, button: { width: 38, gap: 7 } });
    expect(inside(parts, 150, 80)).toBe(true);
    expect(inside(parts, 218, 80)).toBe(false);
    expect(inside(parts, 240, 80)).toBe(true);
    expect(inside(parts, 214, 50)).toBe(false);
  });
});
