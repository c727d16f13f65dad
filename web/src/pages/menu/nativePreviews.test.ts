import { describe, expect, it } from 'vitest';
import { emptySpriteFrameData } from '../../shared/spritesheet';
import { createNativePreviewSender, nativePreview, nativePreviewScene, type NativePreviewMode, type NativePreviewScene } from './nativePreviews';
import { previewFrames, type AvatarPreview } from './previews';

const geometry = { width: 192, height: 208, columns: 8, rows: 9 };
const BOX = { x: 162.25, y: 337, width: 54, height: 58 };

function preview(source: string | null, rows: number[][], footOffsetY = 0): AvatarPreview {
  const data = { ...emptySpriteFrameData(geometry), framesByRow: rows, footOffsetY, footOffsetsByRow: [] };
  return { frames: previewFrames(data), strip: 'data:image/png;base64,AAAA', source };
}

describe('a card as the shell draws it', () => {
  it('names the sheet by its whole URL, the row with frames and the column of each step', () => {
    // Row 0 is empty: row 1 plays; its 4 frames over 8 steps hold two steps
    // each. A foot offset of 26 of 208 is 26 * 58 / 208 = 7.25 points.
    const drawn = nativePreview(preview('./assets/Dobu/spritesheet.webp', [[], [3, 4, 5, 6]], 26), 208, 8, BOX, 'app://localhost/menu.html');
    expect(drawn).toEqual({
      sheet: 'app://localhost/assets/Dobu/spritesheet.webp',
      columns: 8,
      rows: 9,
      row: 1,
      steps: [3, 3, 4, 4, 5, 5, 6, 6],
      footOffset: 7.25,
      radius: 10,
      box: BOX,
    });
    // An installed sheet keeps its file URL and version.
    expect(nativePreview(preview('asset://localhost/%2Fa%2Fs.webp?v=3', [[0, 1]]), 208, 8, BOX, 'app://localhost/menu.html')?.sheet).toBe(
      'asset://localhost/%2Fa%2Fs.webp?v=3',
    );
  });

  it('is left to the page when no sheet could be read', () => {
    expect(nativePreview(preview(null, [[0]]), 208, 8, BOX, 'app://localhost/menu.html')).toBeNull();
  });

  it('keeps the scene inside the bounds the shell reads', () => {
    const card = nativePreview(preview('./a.webp', [[0, 1]]), 208, 8, BOX, 'app://localhost/menu.html')!;
    const scene = nativePreviewScene(Array(300).fill(card), BOX, Array(20).fill(BOX), Number.NaN);
    expect([scene.previews.length, scene.covers.length, scene.interval]).toEqual([256, 16, 1000]);
    expect(nativePreviewScene([], BOX, [], 2).interval).toBe(16);
  });

  it('names its cards while the window is hidden but shows them nowhere', () => {
    // The shell then keeps their frames, or cuts them while the window is
    // hidden, and showing the window again cuts nothing.
    const card = nativePreview(preview('./a.webp', [[0, 1]]), 208, 8, BOX, 'app://localhost/menu.html')!;
    expect(nativePreviewScene([card], BOX, [], 166, true)).toEqual({
      previews: [card],
      clip: { x: 0, y: 0, width: 0, height: 0 },
      covers: [],
      interval: 166,
    });
    expect(nativePreviewScene([card], BOX, [], 166, false).clip).toEqual(BOX);
  });
});

describe('the scene sender', () => {
  const scene = (x: number): NativePreviewScene => ({ previews: [], clip: { ...BOX, x }, covers: [], interval: 166 });
  const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

  it('sends a scene only when it changed, and says once that the shell draws', async () => {
    const sent: NativePreviewScene[] = [];
    const modes: NativePreviewMode[] = [];
    const sender = createNativePreviewSender(
      async (value) => {
        sent.push(value);
      },
      (mode) => modes.push(mode),
    );
    sender.send(scene(1));
    sender.send(scene(1));
    sender.send(scene(2));
    await settle();
    expect(sent.map((value) => value.clip.x)).toEqual([1, 2]);
    expect(modes).toEqual(['native']);
  });

  it('gives the previews back to the page for good at the first refusal, clearing what the shell drew', async () => {
    const sent: NativePreviewScene[] = [];
    const modes: NativePreviewMode[] = [];
    let refuse = false;
    const sender = createNativePreviewSender(
      async (value) => {
        sent.push(value);
        if (refuse && value.previews.length > 0) throw new Error('the sprite sheet must be an app: or asset: URL');
      },
      (mode) => modes.push(mode),
    );
    const card = nativePreview(preview('./a.webp', [[0, 1]]), 208, 8, BOX, 'app://localhost/menu.html')!;
    sender.send({ ...scene(1), previews: [card] });
    await settle();
    refuse = true;
    sender.send({ ...scene(2), previews: [card] });
    await settle();
    expect(modes).toEqual(['native', 'refused']);
    // The refused scene, then an empty one.
    expect(sent.map((value) => value.previews.length)).toEqual([1, 1, 0]);
    sender.send(scene(3));
    await settle();
    expect(sent).toHaveLength(3);
    expect(sender.mode()).toBe('refused');
  });
});
