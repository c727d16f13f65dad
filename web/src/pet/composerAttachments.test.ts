// @vitest-environment happy-dom
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import type { AttachmentRecord } from './core/chat/commands';
import type { AttachmentImageTools, DecodedImage } from './core/chat/attachments';
import { bootPage, createPetPage, runPage as run, sheetPixels, standbyPageCommands, type PetPage, TALK_FEATURES } from './testSupport';
import { installPetFeatures } from './boot';

const SHEET = sheetPixels([[0, 1, 2, 3], [0, 1, 2], [0, 1, 2], [0, 1], [0, 1], [0], [0, 1], [0, 1], [0, 1]], {
  columns: 4,
  gap: 10,
});

// Image work standing in for the browser's: each file's data URL, decoded
// size and failure are set per file name; every JPEG export is recorded.
interface FakeImage extends DecodedImage {
  source: string;
}
interface FakeFile {
  size?: [number, number];
  readFails?: boolean;
  decodeFails?: boolean;
}
function fakeImages(files: Record<string, FakeFile>, options: { noCanvas?: boolean } = {}) {
  const exports: { source: string; width: number; height: number; quality: number }[] = [];
  const reads: string[] = [];
  const tools: AttachmentImageTools<File, FakeImage> = {
    readDataUrl: async (file) => {
      reads.push(file.name);
      if (files[file.name]?.readFails) throw new Error('disk gone');
      return `data:${file.type};base64,${file.name}`;
    },
    decode: async (dataUrl) => {
      const name = dataUrl.split(',')[1] ?? '';
      if (files[name]?.decodeFails) throw new Error('broken image');
      const [width, height] = files[name]?.size ?? [0, 0];
      return { width, height, source: dataUrl };
    },
    encodeJpeg: (image, width, height, quality) => {
      if (options.noCanvas) return null;
      exports.push({ source: image.source, width, height, quality });
      return `data:image/jpeg;base64,${width}x${height}`;
    },
  };
  return { tools, exports, reads };
}

function file(name: string, type: string, bytes: number): File {
  return new File([new Uint8Array(bytes)], name, { type });
}

async function composerPage(tools: AttachmentImageTools<File, FakeImage>, privacy = true) {
  const page = createPetPage({
    commands: {
      get_config: { behavior: { liveliness: 0 }, animation: { teleport_ms: 400 }, privacy: { allow_screen_capture: privacy } },
      ...standbyPageCommands({ available: true, x: 640, y: 300 }),
      get_ai_chat_config: { provider: 'codex', codex: { endpoint: '' } },
      capture_context_window: new Error('no capture expected'),
      ask_ai_chat: { answer: 'Looks fine.', provider: 'codex' },
    },
    sheets: { './assets/Ruruka/spritesheet.webp': SHEET },
  });
  page.ctx.env.attachmentImages = tools as AttachmentImageTools<File>;
  installPetFeatures(page.ctx, ['roaming', ...TALK_FEATURES]);
  await bootPage(page);
  page.shell.deliver('pal-control-double', null);
  await run(page, 700);
  expect(page.ctx.state.aiChat.active).toBe(true);
  return page;
}

// The hidden chooser's change, as after the button's picker closed.
async function choose(page: PetPage, files: File[]) {
  const chooser = page.ctx.elements.chatFile as HTMLInputElement;
  Object.defineProperty(chooser, 'files', { value: files, configurable: true });
  chooser.dispatchEvent(new Event('change'));
  await page.settle();
}

const attachments = (page: PetPage) => page.ctx.state.aiChat.attachments as AttachmentRecord[];
const button = (page: PetPage) => page.ctx.elements.chatAttach as HTMLButtonElement;

type Drawn = { width: number; height: number; quality: number };

describe('attachments chosen in the composer', () => {
  it.each<[string, File, Record<string, FakeFile>, Drawn | null, string | undefined]>([
    [
      'an image over 1568 px is scaled down and encoded as JPEG 0.85',
      file('wide.png', 'image/png', 5000),
      { 'wide.png': { size: [3136, 2000] } },
      { width: 1568, height: 1000, quality: 0.85 },
      'data:image/jpeg;base64,1568x1000',
    ],
    [
      'a tall image is scaled on its height',
      file('tall.webp', 'image/webp', 100),
      { 'tall.webp': { size: [1000, 4704] } },
      { width: 333, height: 1568, quality: 0.85 },
      'data:image/jpeg;base64,333x1568',
    ],
    [
      'a small image keeps its size and is encoded as JPEG 0.85',
      file('small.png', 'image/png', 2048),
      { 'small.png': { size: [800, 600] } },
      { width: 800, height: 600, quality: 0.85 },
      'data:image/jpeg;base64,800x600',
    ],
    [
      'an image of no decoded size keeps its own data URL',
      file('empty.svg', 'image/svg+xml', 10),
      { 'empty.svg': { size: [0, 0] } },
      null,
      'data:image/svg+xml;base64,empty.svg',
    ],
    ['a text file is attached without a data URL and is never read', file('notes.txt', 'text/plain', 1500), {}, null, undefined],
  ])('%s', async (_title, chosen, files, drawn, dataUrl) => {
    const images = fakeImages(files);
    const page = await composerPage(images.tools);
    await choose(page, [chosen]);
    expect(attachments(page)).toEqual([
      { name: chosen.name, size: chosen.size, type: chosen.type, ...(dataUrl === undefined ? {} : { dataUrl }) },
    ]);
    expect(images.exports).toEqual(drawn ? [{ source: `data:${chosen.type};base64,${chosen.name}`, ...drawn }] : []);
    if (!dataUrl) expect(images.reads).toEqual([]);
    // The text field has the focus again for the question.
    expect(page.ctx.env.document.activeElement).toBe(page.ctx.elements.chatInput);
  });

  it('keeps the unscaled image when no drawing context exists', async () => {
    const page = await composerPage(fakeImages({ 'a.png': { size: [4000, 3000] } }, { noCanvas: true }).tools);
    await choose(page, [file('a.png', 'image/png', 10)]);
    expect(attachments(page)[0]?.dataUrl).toBe('data:image/png;base64,a.png');
  });

  it.each([
    ['cannot be read', { readFails: true }, 'failed to read image attachment'],
    ['cannot be decoded', { decodeFails: true }, 'failed to decode image attachment'],
  ])('an image that %s keeps every chosen file, none with a data URL, and says why', async (_title, failure, text) => {
    const images = fakeImages({ 'good.png': { size: [100, 100] }, 'bad.png': failure });
    const page = await composerPage(images.tools);
    await choose(page, [file('good.png', 'image/png', 1024), file('bad.png', 'image/png', 1025), file('a.txt', 'text/plain', 0)]);
    expect(attachments(page)).toEqual([
      { name: 'good.png', size: 1024, type: 'image/png' },
      { name: 'bad.png', size: 1025, type: 'image/png' },
      { name: 'a.txt', size: 0, type: 'text/plain' },
    ]);
    expect(page.log.warn).toHaveBeenCalledWith('Chat attachments kept without images:', text);
    expect(button(page).title).toBe('3 attachments: good.png 1KB, bad.png 2KB, a.txt');
  });

  it('marks the button while files are attached, names them in its title, and clears on Escape', async () => {
    const page = await composerPage(fakeImages({}).tools);
    expect(button(page).classList.contains('has-files')).toBe(false);
    expect(button(page).title).toBe('Attach files');

    await choose(page, [file('notes.txt', 'text/plain', 1500)]);
    expect(button(page).classList.contains('has-files')).toBe(true);
    expect(button(page).title).toBe('1 attachment: notes.txt 2KB');
    expect(button(page).getAttribute('aria-label')).toBe('1 attachment: notes.txt 2KB');

    await choose(page, [file('', 'text/plain', 1), file('b.md', 'text/markdown', 4096)]);
    expect(button(page).title).toBe('2 attachments: attachment 1KB, b.md 4KB');

    const chooser = page.ctx.elements.chatFile as HTMLInputElement;
    page.ctx.elements.chatInput!.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }));
    expect(attachments(page)).toEqual([]);
    expect(chooser.value).toBe('');
    expect(button(page).classList.contains('has-files')).toBe(false);
    expect(button(page).title).toBe('Attach files');
  });

  it('drops a conversion that ends after the composer closed', async () => {
    let finishRead: (value: string) => void = () => undefined;
    const images = fakeImages({ 'a.png': { size: [10, 10] } });
    const page = await composerPage({
      ...images.tools,
      readDataUrl: () => new Promise<string>((resolve) => (finishRead = resolve)),
    });
    await choose(page, [file('a.png', 'image/png', 10)]);
    page.ctx.elements.chatInput!.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }));
    finishRead('data:image/png;base64,a.png');
    await page.settle();
    expect(attachments(page)).toEqual([]);
    expect(button(page).classList.contains('has-files')).toBe(false);
  });

  it('asks with the attached image and no screenshot, then clears the attachments', async () => {
    const page = await composerPage(fakeImages({ 'shot.png': { size: [3136, 1568] } }).tools);
    await choose(page, [file('shot.png', 'image/png', 3000), file('log.txt', 'text/plain', 10)]);
    page.ctx.elements.chatForm!.dispatchEvent(new Event('submit', { bubbles: true, cancelable: true }));
    expect(button(page).classList.contains('has-files')).toBe(false);
    await run(page, 300);
    expect(page.shell.callsOf('capture_context_window')).toEqual([]);
    expect(page.shell.callsOf('ask_ai_chat')[0]?.args).toEqual({
      message: 'Please check these attachments.\n\nAttachments: shot.png 3KB, log.txt 1KB',
      imageDataUrl: 'data:image/jpeg;base64,1568x784',
      imagePath: null,
      requestId: expect.stringMatching(/^pet-/),
    });
  });

  it('keeps the attach button out of sight', () => {
    const css = readFileSync(join(import.meta.dirname, 'styles.css'), 'utf8');
    expect(/\.pal-chat-attach\s*\{[^}]*display:\s*none/.test(css)).toBe(true);
  });
});
