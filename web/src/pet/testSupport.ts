// Test support for the pet page: a page built from the real skeleton over a
// fake shell (commands answered from a table, events delivered by hand), a
// manual clock and frame queue, and synthetic spritesheets.

import { fakeNativeInvoke } from '../shared/bridgeTestSupport';
import { checkNativeArgs } from '../shared/nativeShapeCheck';
import { afterEach, expect, vi } from 'vitest';
import type { LoadedSpriteImage, RgbaPixels } from '../shared/spritesheet';
import { PetRuntime } from './boot';
import { createPetContext, type PetBridge, type PetContext, type PetEnvironment } from './context';
import type { KeyValueStorage } from './core/captureRect';
import type { WindowShapeRects } from './core/shape';
import { findPetElements } from './elements';
import type { FeatureName } from './features';
import { renderSkeleton } from './skeleton';

// Every payload a test's page sent that the shell's reader would not take
// as it is (a missing field, a field it does not read, a wrong kind), as
// the native description says: no test may end with one.
const sentPayloadErrors: string[] = [];
afterEach(() => {
  const errors = sentPayloadErrors.splice(0);
  expect(errors, 'payloads the shell would not read as sent').toEqual([]);
});

// The features of the talking pet (its bubble, composer, chatter, chat
// sessions, questions, screen markers and modes), for a test page that
// installs only some of the pet's features.
export const TALK_FEATURES: readonly FeatureName[] = [
  'bubble',
  'composer',
  'chatter',
  'chatSessions',
  'asking',
  'screenTutor',
  'talk',
];

// A test that runs a whole pet steps through thousands of frames: about a
// second on a quiet machine, over six at a load of 77 on eight cores. Every
// test file that builds one imports this module, so they all get a time-out
// that holds on a loaded machine in place of Vitest's 5 s.
vi.setConfig({ testTimeout: 60_000 });

// A sheet of cells with a solid block in each listed frame; the block ends
// `gap` pixels above the cell's bottom.
export function sheetPixels(
  framesByRow: number[][],
  options: { cellWidth?: number; cellHeight?: number; columns?: number; gap?: number } = {},
): RgbaPixels {
  const cellWidth = options.cellWidth ?? 192;
  const cellHeight = options.cellHeight ?? 208;
  const columns = options.columns ?? Math.max(1, ...framesByRow.map((frames) => Math.max(0, ...frames) + 1));
  const gap = options.gap ?? 0;
  const width = columns * cellWidth;
  const height = framesByRow.length * cellHeight;
  const data = new Uint8ClampedArray(width * height * 4);
  framesByRow.forEach((frames, row) => {
    for (const column of frames) {
      const top = row * cellHeight + Math.floor(cellHeight * 0.15);
      const bottom = (row + 1) * cellHeight - 1 - gap;
      const left = column * cellWidth + Math.floor(cellWidth * 0.2);
      const right = (column + 1) * cellWidth - Math.floor(cellWidth * 0.2);
      for (let y = top; y <= bottom; y += 1) {
        for (let x = left; x < right; x += 1) {
          const index = (y * width + x) * 4;
          data[index] = 200;
          data[index + 1] = 120;
          data[index + 2] = 80;
          data[index + 3] = 255;
        }
      }
    }
  });
  return { data, width, height };
}

export function loadedImage(pixels: RgbaPixels): LoadedSpriteImage {
  return { width: pixels.width, height: pixels.height, readPixels: () => pixels, release: () => undefined };
}

type CommandAnswer = unknown | ((args: Record<string, unknown>) => unknown);

export interface FakeShellOptions {
  // Command name -> answer (a value, an Error to fail, or a function of the
  // arguments). Commands not listed fail like an unknown command.
  commands?: Record<string, CommandAnswer>;
  // Events whose subscription fails.
  failingEvents?: string[];
  // Spritesheet source -> pixels; other sources fail to load.
  sheets?: Record<string, RgbaPixels>;
  // Spritesheet source -> the bytes the page reads for its fingerprint;
  // absent: the pixels stand for them.
  sheetBytes?: Record<string, ArrayBuffer>;
  // Whether the shell answers that it draws the window to the visible shape
  // (no compositor); absent: it answers nothing.
  shapeDrawn?: boolean;
  // The page's storage (a fresh one when absent), to start a page again on
  // what an earlier one stored.
  storage?: KeyValueStorage;
}

export class FakeShell {
  readonly calls: { command: string; args: Record<string, unknown> }[] = [];
  readonly shapes: { input?: WindowShapeRects['input'] | null; visible?: WindowShapeRects['visible'] | null }[] = [];
  readonly handlers = new Map<string, ((payload: unknown) => void)[]>();
  readonly emits: { event: string; payload: unknown }[] = [];
  readonly bridge: PetBridge;
  commands: Record<string, CommandAnswer>;
  shapeDrawn: boolean | undefined;

  constructor(private readonly options: FakeShellOptions) {
    this.commands = { ...(options.commands ?? {}) };
    this.shapeDrawn = options.shapeDrawn;
    this.bridge = {
      invoke: fakeNativeInvoke(async (command, args) => {
        this.calls.push({ command, args });
        // Over the bridge: a key left undefined is not sent.
        const payloadError = checkNativeArgs(command, JSON.parse(JSON.stringify(args)) as Record<string, unknown>);
        if (payloadError) sentPayloadErrors.push(payloadError);
        if (!Object.hasOwn(this.commands, command)) throw `Command ${command} not found`;
        const answer = this.commands[command];
        // A function may answer later (a promise).
        const value = await (typeof answer === 'function' ? (answer as (a: Record<string, unknown>) => unknown)(args) : answer);
        if (value instanceof Error) throw value.message;
        return structuredClone(value);
      }),
      listen: async (event, handler) => {
        if ((options.failingEvents ?? []).includes(event)) throw new Error(`cannot listen to ${event}`);
        this.handlers.set(event, [...(this.handlers.get(event) ?? []), handler]);
        return () => undefined;
      },
      emit: async (event, payload) => {
        this.emits.push({ event, payload });
      },
      convertFileSrc: (path) => `asset://localhost${encodeURI(path)}`,
      setWindowShape: async (shape) => {
        this.shapes.push(shape);
        return this.shapeDrawn === undefined ? null : { drawn: this.shapeDrawn };
      },
    };
  }

  deliver(event: string, payload: unknown): void {
    for (const handler of this.handlers.get(event) ?? []) handler(payload);
  }

  callsOf(command: string) {
    return this.calls.filter((call) => call.command === command);
  }

  // Every sheet loaded (decoded and read), in order.
  readonly loadedSheets: string[] = [];

  loadImage = async (source: string): Promise<LoadedSpriteImage> => {
    const pixels = this.options.sheets?.[source];
    if (!pixels) throw new Error(`Failed to load ${source}`);
    this.loadedSheets.push(source);
    return loadedImage(pixels);
  };

  // A sheet's bytes, or its pixels standing for them.
  readBytes = async (source: string): Promise<ArrayBuffer | null> => {
    const bytes = this.options.sheetBytes?.[source];
    if (bytes) return bytes.slice(0);
    const pixels = this.options.sheets?.[source];
    return pixels ? pixels.data.slice().buffer : null;
  };
}

export interface PetPage {
  ctx: PetContext;
  runtime: PetRuntime;
  shell: FakeShell;
  log: { debug: ReturnType<typeof vi.fn>; warn: ReturnType<typeof vi.fn> };
  // Page time in ms; `frame` runs the queued animation frames at a time.
  now(): number;
  frame(at: number): void;
  frames(count: number, stepMs?: number): void;
  pendingFrames(): number;
  sleeping(): boolean;
  // Exactly one frame or one wake-up timer is pending.
  loopAlive(): boolean;
  settle(): Promise<void>;
}

export function memoryStorage(): KeyValueStorage & { values: Map<string, string> } {
  const values = new Map<string, string>();
  return {
    values,
    getItem: (key) => values.get(key) ?? null,
    setItem: (key, value) => void values.set(key, value),
    removeItem: (key) => void values.delete(key),
  };
}

// Builds the skeleton in the test document and a pet runtime over a fake
// shell; `boot` is not called.
export function createPetPage(options: FakeShellOptions = {}): PetPage {
  document.body.className = '';
  const root = document.createElement('div');
  document.body.replaceChildren(root);
  document.documentElement.removeAttribute('style');
  document.documentElement.removeAttribute('class');
  renderSkeleton(document, root, 'en-US');

  const shell = new FakeShell(options);
  let now = 1000;
  let queue: ((time: number) => void)[] = [];
  let timers: { at: number; callback: () => void }[] = [];
  const log = { debug: vi.fn(), warn: vi.fn() };
  let seed = 1;
  const env: PetEnvironment = {
    document,
    window,
    clock: () => now,
    random: () => {
      seed = (seed * 16807) % 2147483647;
      return seed / 2147483647;
    },
    storage: options.storage ?? memoryStorage(),
    bridge: shell.bridge,
    requestFrame: (callback) => queue.push(callback),
    setTimer: (callback, ms) => {
      const timer = { at: now + ms, callback };
      timers.push(timer);
      return timer;
    },
    clearTimer: (handle) => {
      timers = timers.filter((timer) => timer !== handle);
    },
    loadSpriteImage: shell.loadImage,
    readSpriteBytes: shell.readBytes,
    log,
  };
  const ctx = createPetContext(env, findPetElements(document));
  const runtime = new PetRuntime(ctx);
  const page: PetPage = {
    ctx,
    runtime,
    shell,
    log,
    now: () => now,
    frame(at) {
      // Timers due by then fire first (they ask for the frame).
      for (const timer of [...timers].sort((a, b) => a.at - b.at)) {
        if (timer.at > at) continue;
        timers = timers.filter((other) => other !== timer);
        now = Math.max(now, timer.at);
        timer.callback();
      }
      now = at;
      const due = queue;
      queue = [];
      for (const callback of due) callback(at);
    },
    frames(count, stepMs = 16) {
      for (let index = 0; index < count; index += 1) page.frame(now + stepMs);
    },
    pendingFrames: () => queue.length,
    sleeping: () => timers.length > 0,
    loopAlive: () => queue.length + timers.length === 1,
    async settle() {
      for (let round = 0; round < 20; round += 1) await new Promise((resolve) => setTimeout(resolve, 0));
    },
  };
  return page;
}

// Boots the page while answering the animation frames that hidden layouts
// wait for; then, unless told not to, settles start-up at once (its timer
// would otherwise sit beside the frame loop's).
export async function bootPage(page: PetPage, { settle = true }: { settle?: boolean } = {}): Promise<void> {
  const booting = page.runtime.boot();
  let done = false;
  void booting.then(() => (done = true));
  for (let round = 0; round < 200 && !done; round += 1) {
    await new Promise((resolve) => setTimeout(resolve, 0));
  }
  await booting;
  if (settle) page.runtime.settle();
}

export const SCREEN = { available: true, left: 0, top: 0, width: 1280, height: 800 };

// Runs frames (1/60 s by default) for a while, letting commands answer
// between them.
export async function runPage(page: PetPage, ms: number, stepMs = 1000 / 60): Promise<void> {
  const end = page.now() + ms;
  while (page.now() < end) {
    page.frame(page.now() + stepMs);
    await new Promise((resolve) => setTimeout(resolve, 0));
  }
  await page.settle();
}

// The commands a page needs to boot and to go into standby at the cursor.
export function standbyPageCommands(cursor: { available: boolean; x: number; y: number }): Record<string, unknown> {
  return {
    get_display_bounds: SCREEN,
    get_platform_windows: [],
    get_cursor_position: cursor,
    get_control_permission_status: { ready: true },
    list_avatars: [],
    move_pet_window: null,
    focus_pet_window: null,
    release_pet_keyboard_focus: null,
    hide_pal_menu: null,
    hide_play_game_menu: null,
  };
}
