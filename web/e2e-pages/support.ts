// Helpers of the page tests: Chromium through playwright-core, the built
// pages served by the global setup, and a fake shell bridge that records
// every call and answers commands from a table.
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { chromium, type Browser, type BrowserContextOptions, type Page } from 'playwright-core';
import { inject } from 'vitest';

export interface FakeAnswer {
  value?: unknown;
  error?: string;
  delayMs?: number;
  // Never settles.
  hang?: boolean;
}

export interface FakeCall {
  command: string;
  args: Record<string, unknown>;
}

interface FakeOptions {
  label: string;
  answers: Record<string, FakeAnswer>;
}

// Runs in the page before its scripts: the stand-in for the shell's bridge.
function installFakeBridge(options: FakeOptions) {
  type Handler = (event: { event: string; payload: unknown }) => void;
  const listeners = new Map<string, Set<Handler>>();
  const fake = {
    calls: [] as { command: string; args: unknown }[],
    emits: [] as { target: string | null; event: string; payload: unknown }[],
    drags: 0,
    windowHides: 0,
    shapes: [] as unknown[],
    answers: options.answers,
    listenerCount: (event: string) => listeners.get(event)?.size ?? 0,
    fire: (event: string, payload: unknown) => {
      listeners.get(event)?.forEach((handler) => handler({ event, payload }));
    },
  };
  const settle = (answer: { value?: unknown; error?: string; delayMs?: number; hang?: boolean } | undefined) => {
    if (answer?.hang) return new Promise(() => {});
    const result = () =>
      answer?.error !== undefined ? Promise.reject(answer.error) : Promise.resolve(answer?.value ?? null);
    if (!answer?.delayMs) return result();
    return new Promise((done) => setTimeout(done, answer.delayMs)).then(result);
  };
  const copy = (value: unknown) => (value === undefined ? {} : JSON.parse(JSON.stringify(value)));
  (window as unknown as { __fake: typeof fake }).__fake = fake;
  (window as unknown as { __MIREVAN__: unknown }).__MIREVAN__ = {
    core: {
      invoke: (command: string, args?: unknown) => {
        fake.calls.push({ command, args: copy(args) });
        return settle(fake.answers[command]);
      },
      convertFileSrc: (path: string, protocol?: string) => `${protocol ?? 'asset'}://localhost/${encodeURIComponent(path)}`,
    },
    event: {
      listen: (event: string, handler: Handler) => {
        if (!listeners.has(event)) listeners.set(event, new Set());
        listeners.get(event)!.add(handler);
        return Promise.resolve(() => listeners.get(event)?.delete(handler));
      },
      emit: (event: string, payload: unknown) => {
        fake.emits.push({ target: null, event, payload: copy(payload) });
        return Promise.resolve();
      },
      emitTo: (target: string, event: string, payload: unknown) => {
        fake.emits.push({ target, event, payload: copy(payload) });
        return Promise.resolve();
      },
    },
    window: {
      getCurrentWindow: () => ({
        label: options.label,
        startDragging: () => {
          fake.drags += 1;
          return Promise.resolve();
        },
        hide: () => {
          fake.windowHides += 1;
          return settle(fake.answers['window.hide']);
        },
        setShape: (shape: unknown) => {
          fake.shapes.push(copy(shape));
          return Promise.resolve();
        },
      }),
    },
  };
}

export async function launchBrowser(): Promise<Browser> {
  return chromium.launch({
    executablePath: process.env.CHROMIUM_PATH ?? '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking'],
  });
}

export interface OpenOptions {
  label: string;
  answers?: Record<string, FakeAnswer>;
  locale?: string;
  viewport?: { width: number; height: number };
  reducedMotion?: 'reduce' | 'no-preference';
  // Replaces the page's clock, paused after load, so that only the test
  // moves time on (Page.clock.runFor).
  fakeClock?: boolean;
  // Leaves the bridge out: the page runs as in a plain browser.
  withoutShell?: boolean;
  userAgent?: string;
  platform?: string;
  // Page storage entries in place before the page's scripts run.
  storage?: Record<string, string>;
  // A script run in the page before its own scripts.
  beforeLoad?: string;
}

export class PageUnderTest {
  readonly debugLines: string[] = [];
  readonly errors: string[] = [];

  constructor(readonly page: Page) {
    page.on('console', (message) => {
      if (message.type() === 'debug') this.debugLines.push(message.text());
      if (message.type() === 'error') this.errors.push(message.text());
    });
    page.on('pageerror', (error) => this.errors.push(String(error)));
  }

  calls(command?: string): Promise<FakeCall[]> {
    return this.page.evaluate(
      (name) =>
        (window as unknown as { __fake: { calls: FakeCall[] } }).__fake.calls.filter(
          (call) => name === undefined || call.command === name,
        ),
      command,
    );
  }

  async waitForCalls(command: string, count = 1): Promise<FakeCall[]> {
    await this.page.waitForFunction(
      ([name, wanted]) =>
        (window as unknown as { __fake: { calls: FakeCall[] } }).__fake.calls.filter((call) => call.command === name)
          .length >= (wanted as number),
      [command, count] as const,
    );
    return this.calls(command);
  }

  fire(event: string, payload?: unknown): Promise<void> {
    return this.page.evaluate(
      ([name, value]) => (window as unknown as { __fake: { fire: (e: string, p: unknown) => void } }).__fake.fire(name as string, value),
      [event, payload ?? null] as const,
    );
  }

  setAnswer(command: string, answer: FakeAnswer): Promise<void> {
    return this.page.evaluate(
      ([name, value]) => {
        (window as unknown as { __fake: { answers: Record<string, unknown> } }).__fake.answers[name as string] = value;
      },
      [command, answer] as const,
    );
  }

  fakeState<T>(read: string): Promise<T> {
    return this.page.evaluate((key) => (window as unknown as { __fake: Record<string, unknown> }).__fake[key] as T, read);
  }

  // The listeners registered for `event` (the fake bridge counts them).
  listenerCount(event: string): Promise<number> {
    return this.page.evaluate(
      (name) => (window as unknown as { __fake: { listenerCount: (e: string) => number } }).__fake.listenerCount(name),
      event,
    );
  }

  async waitForDebug(prefix: string): Promise<void> {
    const deadline = Date.now() + 5000;
    while (!this.debugLines.some((line) => line.startsWith(prefix))) {
      if (Date.now() > deadline) throw new Error(`no debug line "${prefix}" in ${JSON.stringify(this.debugLines)}`);
      await new Promise((done) => setTimeout(done, 25));
    }
  }

  // Writes a screenshot into MIREVAN_PAGE_SHOTS when that is set (for a
  // person to look at); otherwise does nothing.
  async shot(name: string): Promise<void> {
    const folder = process.env.MIREVAN_PAGE_SHOTS;
    if (!folder) return;
    mkdirSync(folder, { recursive: true });
    await this.page.screenshot({ path: join(folder, `${name}.png`) });
  }
}

export async function openPage(browser: Browser, page: string, options: OpenOptions): Promise<PageUnderTest> {
  const contextOptions: BrowserContextOptions = {
    locale: options.locale ?? 'en-US',
    viewport: options.viewport ?? { width: 520, height: 430 },
    reducedMotion: options.reducedMotion ?? 'no-preference',
    userAgent: options.userAgent,
  };
  const context = await browser.newContext(contextOptions);
  const tab = await context.newPage();
  const under = new PageUnderTest(tab);
  if (options.platform) {
    await tab.addInitScript((platform) => {
      Object.defineProperty(Navigator.prototype, 'platform', { get: () => platform });
    }, options.platform);
  }
  if (options.storage) {
    await tab.addInitScript((entries) => {
      for (const [key, value] of Object.entries(entries)) localStorage.setItem(key, value);
    }, options.storage);
  }
  if (options.beforeLoad) await tab.addInitScript(options.beforeLoad);
  if (!options.withoutShell) {
    await tab.addInitScript(installFakeBridge, { label: options.label, answers: options.answers ?? {} });
  }
  if (options.fakeClock) await tab.clock.install();
  await tab.goto(`${inject('pagesUrl')}/${page}.html`);
  // The installed clock still moves with real time; stop it so that only
  // the test moves it on.
  if (options.fakeClock) await tab.clock.pauseAt(Date.now() + 1000);
  return under;
}

export async function closePage(under: PageUnderTest | undefined): Promise<void> {
  await under?.page.context().close();
}
