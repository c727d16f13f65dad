// @vitest-environment happy-dom
import { act, type ReactNode } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { AppearanceProvider, useAppearance } from './AppearanceProvider';
import { WindowChrome } from './WindowChrome';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

// A fake shell bridge: records invocations and drags, answers commands from
// `answers`, and lets the test fire events.
function fakeBridge(answers: Record<string, () => Promise<unknown>> = {}) {
  const calls: [string, unknown][] = [];
  const handlers = new Map<string, Set<(event: { event: string; payload: unknown }) => void>>();
  let drags = 0;
  let releaseListen: (() => void) | undefined;
  const bridge = {
    core: {
      invoke: (command: string, args: unknown) => {
        calls.push([command, args]);
        return answers[command]?.() ?? Promise.resolve(null);
      },
    },
    event: {
      listen: async (event: string, handler: (event: { event: string; payload: unknown }) => void) => {
        if (releaseListen === undefined && fake.holdListen) await new Promise<void>((done) => (releaseListen = done));
        if (!handlers.has(event)) handlers.set(event, new Set());
        handlers.get(event)!.add(handler);
        return () => handlers.get(event)!.delete(handler);
      },
    },
    window: { getCurrentWindow: () => ({ label: 'mirevan-about', startDragging: async () => void (drags += 1) }) },
  };
  const fake = {
    bridge,
    calls,
    holdListen: false,
    get drags() {
      return drags;
    },
    listenerCount: (event: string) => handlers.get(event)?.size ?? 0,
    releaseListen: () => releaseListen?.(),
    fire: (event: string, payload: unknown) => handlers.get(event)?.forEach((handler) => handler({ event, payload })),
  };
  (window as unknown as { __MIREVAN__?: unknown }).__MIREVAN__ = bridge;
  return fake;
}

let root: Root | undefined;
let container: HTMLElement;

async function render(node: ReactNode) {
  container = document.createElement('div');
  document.body.append(container);
  root = createRoot(container);
  await act(async () => root!.render(node));
}

async function unmount() {
  await act(async () => root?.unmount());
  root = undefined;
}

function ShowAppearance() {
  return <span data-testid="appearance">{useAppearance()}</span>;
}

const shown = () => container.querySelector('[data-testid="appearance"]')!.textContent;
const rootAppearance = () => document.documentElement.dataset.appearance;

beforeEach(() => {
  delete document.documentElement.dataset.appearance;
});

afterEach(async () => {
  await unmount();
  delete (window as unknown as { __MIREVAN__?: unknown }).__MIREVAN__;
  document.body.innerHTML = '';
});

describe('AppearanceProvider', () => {
  it('is dark outside the shell and writes it to the document root', async () => {
    await render(
      <AppearanceProvider>
        <ShowAppearance />
      </AppearanceProvider>,
    );
    expect(shown()).toBe('dark');
    expect(rootAppearance()).toBe('dark');
    expect(document.documentElement.style.colorScheme).toBe('dark');
  });

  it('follows the configuration: first get_config, then every pal-config-changed', async () => {
    const fake = fakeBridge({ get_config: async () => ({ preferences: { appearance: 'Light' } }) });
    await render(
      <AppearanceProvider>
        <ShowAppearance />
      </AppearanceProvider>,
    );
    expect(fake.calls).toEqual([['get_config', {}]]);
    expect(shown()).toBe('light');
    expect(rootAppearance()).toBe('light');

    await act(async () => fake.fire('pal-config-changed', { preferences: { appearance: 'auto' } }));
    expect(shown()).toBe('dark');
    expect(rootAppearance()).toBe('dark');
  });

  it('keeps a fixed appearance and then neither reads nor listens to the configuration', async () => {
    const fake = fakeBridge({ get_config: async () => ({ preferences: { appearance: 'dark' } }) });
    await render(
      <AppearanceProvider appearance="LIGHT">
        <ShowAppearance />
      </AppearanceProvider>,
    );
    expect(shown()).toBe('light');
    expect(fake.calls).toEqual([]);
    expect(fake.listenerCount('pal-config-changed')).toBe(0);
  });

  it('stays dark when get_config fails', async () => {
    const debug = vi.spyOn(console, 'debug').mockImplementation(() => {});
    fakeBridge({ get_config: () => Promise.reject('config unreadable') });
    await render(
      <AppearanceProvider>
        <ShowAppearance />
      </AppearanceProvider>,
    );
    expect(shown()).toBe('dark');
    expect(debug).toHaveBeenCalledWith('Appearance config fetch skipped:', 'config unreadable');
    debug.mockRestore();
  });

  it('ignores a late answer and removes a late subscription once it is gone', async () => {
    let answer!: (value: unknown) => void;
    const fake = fakeBridge({ get_config: () => new Promise((done) => (answer = done)) });
    fake.holdListen = true;
    await render(
      <AppearanceProvider>
        <ShowAppearance />
      </AppearanceProvider>,
    );
    await unmount();
    await act(async () => {
      answer({ preferences: { appearance: 'light' } });
      fake.releaseListen();
    });
    expect(rootAppearance()).toBe('dark');
    expect(fake.listenerCount('pal-config-changed')).toBe(0);
  });
});

describe('WindowChrome', () => {
  const press = (element: Element, button = 0) =>
    act(async () => {
      element.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, button }));
    });

  async function renderChrome(props: { contentDraggable?: boolean; onClose?: () => void } = {}) {
    await render(
      <WindowChrome kicker="Mirevan" title="About" subtitle="Build" closeLabel="关闭" {...props}
        headerExtras={<span data-no-drag="" data-testid="extra">extra</span>}>
        <p data-testid="content">content</p>
        <input data-testid="field" />
      </WindowChrome>,
    );
    return {
      header: container.querySelector('header')!,
      close: container.querySelector('button[aria-label="关闭"]'),
      extra: container.querySelector('[data-testid="extra"]')!,
      content: container.querySelector('[data-testid="content"]')!,
      field: container.querySelector('[data-testid="field"]')!,
    };
  }

  it('drags the window from the header with the primary button only', async () => {
    const fake = fakeBridge();
    const { header, extra } = await renderChrome({ onClose: () => {} });
    await press(header);
    expect(fake.drags).toBe(1);
    await press(header, 2);
    await press(extra);
    await press(container.querySelector('header button')!);
    expect(fake.drags).toBe(1);
  });

  it('drags from the content only when asked to, and never from its controls', async () => {
    const fake = fakeBridge();
    const first = await renderChrome();
    await press(first.content);
    expect(fake.drags).toBe(0);
    await unmount();

    const second = await renderChrome({ contentDraggable: true });
    await press(second.content);
    await press(second.field);
    expect(fake.drags).toBe(1);
  });

  it('shows the close button only with a close action, named by its label', async () => {
    fakeBridge();
    const onClose = vi.fn();
    const { close } = await renderChrome({ onClose });
    expect(close).not.toBeNull();
    await act(async () => (close as HTMLButtonElement).click());
    expect(onClose).toHaveBeenCalledOnce();
    await unmount();
    expect((await renderChrome()).close).toBeNull();
  });

  it('does nothing on a drag press outside the shell', async () => {
    const { header } = await renderChrome();
    await expect(press(header)).resolves.toBeUndefined();
  });
});
