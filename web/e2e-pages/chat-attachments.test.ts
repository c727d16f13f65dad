// The pet composer's image work in a real browser: files read with a
// FileReader, decoded by an image element, scaled and JPEG-encoded on a
// canvas. The module is bundled on its own and run in a blank page.
import { join } from 'node:path';
import { build } from 'esbuild';
import type { Browser, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { launchBrowser } from './support';

let browser: Browser;
let page: Page;

beforeAll(async () => {
  const bundle = await build({
    stdin: {
      contents: [
        "export { pageImageTools } from './attachmentImages';",
        "export { convertAttachments } from './core/chat/attachments';",
      ].join('\n'),
      resolveDir: join(import.meta.dirname, '../src/pet'),
      loader: 'ts',
    },
    bundle: true,
    format: 'iife',
    globalName: '__attachments',
    write: false,
  });
  browser = await launchBrowser();
  page = await (await browser.newContext()).newPage();
  await page.setContent('<!doctype html><html><body></body></html>');
  await page.addScriptTag({ content: bundle.outputFiles[0]!.text });
});
afterAll(async () => {
  await browser?.close();
});

interface Converted {
  error: string;
  attachments: { name: string; size: number; type: string; dataUrl?: string }[];
  // Each data URL decoded again, with a reference JPEG of the source drawn
  // at that size with quality 0.85.
  decoded: ({ width: number; height: number; sameAsReference: boolean } | null)[];
}

// Each spec is a PNG of the given size drawn in the page, or a file of the
// given text and type.
function convert(specs: ({ png: [number, number]; name: string } | { text: string; name: string; type: string })[]) {
  return page.evaluate(async (specs): Promise<Converted> => {
    type Api = {
      pageImageTools(doc: Document): unknown;
      convertAttachments(files: File[], tools: unknown): Promise<{ attachments: Converted['attachments']; error: string }>;
    };
    const api = (window as unknown as { __attachments: Api }).__attachments;
    const sources = new Map<string, HTMLCanvasElement>();
    const files = await Promise.all(
      specs.map(async (spec) => {
        if (!('png' in spec)) return new File([spec.text], spec.name, { type: spec.type });
        const canvas = document.createElement('canvas');
        [canvas.width, canvas.height] = spec.png;
        const context = canvas.getContext('2d')!;
        const gradient = context.createLinearGradient(0, 0, canvas.width, canvas.height);
        gradient.addColorStop(0, '#1e5aa8');
        gradient.addColorStop(1, '#f2b134');
        context.fillStyle = gradient;
        context.fillRect(0, 0, canvas.width, canvas.height);
        sources.set(spec.name, canvas);
        const blob = await new Promise<Blob>((done) => canvas.toBlob((value) => done(value!), 'image/png'));
        return new File([blob], spec.name, { type: 'image/png' });
      }),
    );
    const result = await api.convertAttachments(files, api.pageImageTools(document));
    const decoded = await Promise.all(
      result.attachments.map(async (attachment) => {
        if (!attachment.dataUrl) return null;
        const image = new Image();
        image.src = attachment.dataUrl;
        await image.decode();
        const source = sources.get(attachment.name)!;
        const reference = document.createElement('canvas');
        reference.width = image.naturalWidth;
        reference.height = image.naturalHeight;
        reference.getContext('2d')!.drawImage(source, 0, 0, reference.width, reference.height);
        return {
          width: image.naturalWidth,
          height: image.naturalHeight,
          sameAsReference: reference.toDataURL('image/jpeg', 0.85) === attachment.dataUrl,
        };
      }),
    );
    return { ...result, decoded };
  }, specs);
}

describe('chat attachments in a browser', () => {
  it('scales a large image to 1568 px, encodes every image as JPEG 0.85 and reads no text file', async () => {
    const result = await convert([
      { png: [3136, 2000], name: 'wide.png' },
      { png: [300, 200], name: 'small.png' },
      { text: 'hello', name: 'notes.txt', type: 'text/plain' },
    ]);
    expect(result.error).toBe('');
    expect(result.attachments.map((attachment) => attachment.dataUrl?.slice(0, 23) ?? null)).toEqual([
      'data:image/jpeg;base64,',
      'data:image/jpeg;base64,',
      null,
    ]);
    expect(result.attachments[2]).toEqual({ name: 'notes.txt', size: 5, type: 'text/plain' });
    expect(result.decoded).toEqual([
      { width: 1568, height: 1000, sameAsReference: true },
      { width: 300, height: 200, sameAsReference: true },
      null,
    ]);
  });

  it('keeps every file without an image when one cannot be decoded', async () => {
    const result = await convert([
      { png: [40, 30], name: 'good.png' },
      { text: 'not a picture', name: 'broken.png', type: 'image/png' },
    ]);
    expect(result.error).toBe('failed to decode image attachment');
    expect(result.attachments).toEqual([
      { name: 'good.png', size: expect.any(Number), type: 'image/png' },
      { name: 'broken.png', size: 13, type: 'image/png' },
    ]);
  });
});
