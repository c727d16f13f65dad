import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { aiChatConfigView } from './aiChatView';
import { parseSettingsView, SETTINGS_VIEW_STORAGE_KEY } from './settingsView';
import { createMenuStore, type MenuDeps, type MenuState, type MenuStore } from './store';

type Answer = (...args: unknown[]) => Promise<unknown>;

// A store over a fake command set: every call is recorded; commands answer
// from `answers` (null when absent).
function makeStore(answers: Record<string, Answer> = {}, extra: Partial<MenuDeps> = {}) {
  const calls: [string, unknown[]][] = [];
  const api = new Proxy(
    {},
    {
      get: (_target, name: string) =>
        (...args: unknown[]) => {
          calls.push([name, args]);
          return answers[name]?.(...args) ?? Promise.resolve(null);
        },
    },
  ) as MenuDeps['api'];
  const store = createMenuStore({
    api,
    listen: () => Promise.resolve(() => {}),
    storage: null,
    events: null,
    openWindow: () => null,
    isShell: true,
    ...extra,
  });
  const named = (name: string) => calls.filter(([call]) => call === name).map(([, args]) => args);
  return { store, calls, named };
}

const config = (patch: Record<string, Record<string, unknown>> = {}) => ({
  avatar: { size: 0.8, active_id: 'dobu', ...patch.avatar },
  preferences: { language: 'en-US', appearance: 'dark', ...patch.preferences },
});

let store: MenuStore | undefined;

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  store?.getState().dispose();
  store = undefined;
  vi.useRealTimers();
});

describe('status line', () => {
  it('clears a success after 3200 ms unless a newer status replaced it; errors stay', async () => {
    ({ store } = makeStore());
    const { setStatus } = store.getState();
    setStatus('first', false);
    vi.advanceTimersByTime(2000);
    setStatus('second', false);
    vi.advanceTimersByTime(1500);
    expect(store.getState().status).toMatchObject({ text: 'second', isError: false });
    vi.advanceTimersByTime(1700);
    expect(store.getState().status).toBeNull();

    setStatus('broken', true);
    vi.advanceTimersByTime(60_000);
    expect(store.getState().status).toMatchObject({ text: 'broken', isError: true });
    setStatus('fine', false);
    expect(store.getState().status?.id).toBeGreaterThan(2);
  });
});

describe('debounced saves', () => {
  it('moves at once and sends only the last value, 180 ms after the last change, one timer per setting', async () => {
    const h = makeStore({ setAvatarSize: async (size) => config({ avatar: { size } }) });
    store = h.store;
    for (const size of [0.9, 1.0, 1.1, 1.2]) {
      store.getState().pal.setAvatarSize(size);
      vi.advanceTimersByTime(100);
    }
    store.getState().pal.setBubbleStyle(1.2, 14);
    expect(store.getState().config.avatar.size).toBe(1.2);
    expect(h.named('setAvatarSize')).toEqual([]);
    await vi.advanceTimersByTimeAsync(80);
    expect(h.named('setAvatarSize')).toEqual([[1.2]]);
    await vi.advanceTimersByTimeAsync(100);
    expect(h.named('setBubbleStyle')).toEqual([[1.2, 14]]);
  });

  it('keeps the chosen value on screen after a failed save until the next configuration arrives', async () => {
    let listener: ((event: { payload: unknown }) => void) | undefined;
    const h = makeStore(
      {
        getConfig: async () => config({ avatar: { size: 0.8 } }),
        setAvatarSize: async () => Promise.reject('disk full'),
        setAvatarBaseFacing: async () => Promise.reject('read-only'),
      },
      {
        listen: (async (event: string, handler: (event: { payload: unknown }) => void) => {
          if (event === 'pal-config-changed') listener = handler;
          return () => {};
        }) as unknown as MenuDeps['listen'],
      },
    );
    store = h.store;
    await store.getState().loadAll();
    await store.getState().subscribeBackendEvents();
    store.getState().pal.setAvatarSize(1.5);
    await vi.advanceTimersByTimeAsync(180);
    expect(store.getState().config.avatar.size).toBe(1.5);
    expect(store.getState().status).toMatchObject({ text: 'Could not save size: disk full', isError: true });
    await store.getState().pal.setAvatarFacing('left');
    expect(store.getState().config.avatar.base_facing).toBe('left');
    expect(store.getState().status?.text).toBe('Could not save facing: read-only');

    listener?.({ payload: config({ avatar: { size: 0.8, base_facing: 'right' } }) });
    expect(store.getState().config.avatar.size).toBe(0.8);
    expect(store.getState().config.avatar.base_facing).toBe('right');
    expect(store.getState().status?.isError).toBe(true);
  });
});

describe('stored settings on each showing', () => {
  it('reads the stored settings again when shown, follows AI chat settings saved elsewhere, and counts the showings', async () => {
    let provider = 'vantorix';
    const handlers = new Map<string, (event: { payload: unknown }) => void>();
    const h = makeStore(
      {
        getConfig: async () => config({ avatar: { size: provider === 'vantorix' ? 0.8 : 1.1 } }),
        getAiChatConfig: async () => ({ provider }),
        listAvatars: async () => [{ id: provider, name: provider, path: './avatar.webp' }],
      },
      {
        listen: (async (event: string, handler: (event: { payload: unknown }) => void) => {
          handlers.set(event, handler);
          return () => handlers.delete(event);
        }) as unknown as MenuDeps['listen'],
      },
    );
    store = h.store;
    await store.getState().loadAll();
    await store.getState().subscribeBackendEvents();
    expect(store.getState().aiChat.view?.provider).toBe('vantorix');

    // The composer's provider command while the window is shown.
    handlers.get('pal-ai-chat-config-changed')?.({ payload: { provider: 'claude_code', token: 'secret' } });
    expect(store.getState().aiChat.view).toEqual({ provider: 'claude_code' });

    provider = 'codex';
    const before = store.getState().shownCount;
    await store.getState().refreshStored();
    expect(store.getState().shownCount).toBe(before + 1);
    expect(store.getState().aiChat.view?.provider).toBe('codex');
    expect(store.getState().config.avatar.size).toBe(1.1);
    expect(store.getState().pal.avatars.map((avatar) => avatar.id)).toContain('codex');
  });

  it('keeps the page while a save or an upload is under way', async () => {
    let finish: (value: unknown) => void = () => {};
    const h = makeStore({ setAvatarSize: () => new Promise((done) => (finish = done)) });
    store = h.store;
    expect(store.getState().busy()).toBe(false);
    store.getState().pal.setAvatarSize(1.2);
    expect(store.getState().busy()).toBe(true);
    await vi.advanceTimersByTimeAsync(180);
    expect(store.getState().busy()).toBe(true);
    finish(config({ avatar: { size: 1.2 } }));
    await vi.advanceTimersByTimeAsync(0);
    expect(store.getState().busy()).toBe(false);
  });

  it.each([
    ['an avatar upload', (state: MenuState) => state.pal.uploadAvatar({ name: 'blob.zip', arrayBuffer: async () => new ArrayBuffer(2) }), 'uploadAvatar'],
    ['an AI chat settings save', (state: MenuState) => state.aiChat.saveSettings({ externalBinary: '/usr/bin/codex' }), 'setAiChatConfig'],
  ])('keeps the page while %s runs', async (_name, start, command) => {
    let finish: (value: unknown) => void = () => {};
    const h = makeStore({ [command]: () => new Promise((done) => (finish = done)) });
    store = h.store;
    const running = start(store.getState());
    await vi.advanceTimersByTimeAsync(0);
    expect(store.getState().busy()).toBe(true);
    finish(null);
    await running;
    expect(store.getState().busy()).toBe(false);
  });
});

describe('the panel shown and its scroll across a rebuilt page', () => {
  function memoryStorage(initial: Record<string, string> = {}) {
    const items = new Map(Object.entries(initial));
    return {
      items,
      getItem: (key: string) => items.get(key) ?? null,
      setItem: (key: string, value: string) => void items.set(key, value),
      removeItem: (key: string) => void items.delete(key),
    };
  }

  it('restores the saved panel and scroll, and a requested panel wins over the saved one', async () => {
    const storage = memoryStorage();
    const first = makeStore({}, { storage });
    store = first.store;
    await store.getState().loadAll();
    store.getState().setActivePanel('privacy');
    store.getState().rememberScroll('pal', 240);
    store.getState().dispose();

    // Already at creation: the page's first render shows that panel.
    const second = makeStore({}, { storage });
    store = second.store;
    expect(store.getState().activePanel).toBe('privacy');
    expect(store.getState().panelScroll).toEqual({ pal: 240 });
    await store.getState().loadAll();
    expect(store.getState().activePanel).toBe('privacy');
    expect(store.getState().panelScroll).toEqual({ pal: 240 });

    storage.setItem('mirevan.settings.openPanel', 'murro-chat');
    store.getState().dispose();
    store = makeStore({}, { storage }).store;
    await store.getState().loadAll();
    expect(store.getState().activePanel).toBe('murro-chat');
    expect(parseSettingsView(storage.getItem(SETTINGS_VIEW_STORAGE_KEY))?.panel).toBe('murro-chat');
  });

  it.each([
    ['not JSON', '{', null],
    ['an unknown panel', '{"panel":"games","scroll":{}}', null],
    ['bad offsets dropped', '{"panel":"pal","scroll":{"pal":-3,"privacy":"x","games":4,"animation":12}}', { panel: 'pal', scroll: { animation: 12 } }],
  ])('reads a saved view that is %s', (_name, text, expected) => {
    expect(parseSettingsView(text)).toEqual(expected);
  });
});

describe('Escape', () => {
  it('cancels a pending removal first and hides the window only on the next press', async () => {
    const h = makeStore();
    store = h.store;
    store.getState().pal.requestRemoveAvatar('blob');
    store.getState().handleEscape();
    expect(store.getState().pal.pendingRemoveAvatarId).toBeNull();
    expect(h.named('hidePalMenu')).toEqual([]);
    store.getState().handleEscape();
    expect(h.named('hidePalMenu')).toEqual([[]]);
  });
});

describe('avatar upload', () => {
  const file = { name: 'blob.zip', arrayBuffer: async () => new Uint8Array([1, 2]).buffer };

  it('says "Avatar installed" only when the new avatar became the active one', async () => {
    const h = makeStore({
      uploadAvatar: async () => ({ id: 'blob' }),
      setActiveAvatar: async () => Promise.reject('avatar not found'),
    });
    store = h.store;
    await store.getState().pal.uploadAvatar(file);
    expect(h.named('uploadAvatar')).toEqual([['blob.zip', new Uint8Array([1, 2])]]);
    expect(h.named('setActiveAvatar')).toEqual([['blob']]);
    expect(store.getState().status).toMatchObject({ text: 'Could not switch avatar: avatar not found', isError: true });
  });
});

describe('AI chat settings', () => {
  it('never keeps a token, whatever an answer carries', async () => {
    const answer = {
      provider: 'openclaw',
      token: 'top-secret',
      openclaw: { endpoint: 'ws://127.0.0.1:1', hasToken: true, token: 'top-secret', status: 'ready' },
      unknown_provider: { token: 'top-secret' },
    };
    const h = makeStore({ getAiChatConfig: async () => answer, setAiChatConfig: async () => answer });
    store = h.store;
    await store.getState().loadAll();
    expect(JSON.stringify(store.getState().aiChat.view)).not.toContain('top-secret');
    await store.getState().aiChat.setProvider('codex');
    expect(JSON.stringify(store.getState())).not.toContain('top-secret');
    expect(aiChatConfigView(answer)).toEqual({
      provider: 'openclaw',
      openclaw: { endpoint: 'ws://127.0.0.1:1', hasToken: true, status: 'ready' },
    });
  });

  it('ignores a second save while one runs and clears the busy flag after a failure', async () => {
    let reject: (reason: unknown) => void = () => {};
    const h = makeStore({
      getAiChatConfig: async () => ({ provider: 'codex' }),
      setAiChatConfig: () => new Promise((_ok, no) => (reject = no)),
    });
    store = h.store;
    await store.getState().loadAll();
    const first = store.getState().aiChat.saveSettings({ externalBinary: '  /usr/bin/codex ' });
    void store.getState().aiChat.saveSettings({ externalBinary: '/other' });
    expect(h.named('setAiChatConfig')).toEqual([
      [{ provider: 'codex', codex: { runtimeMode: 'external_binary', externalBinary: '/usr/bin/codex' } }],
    ]);
    reject('read-only');
    await first;
    expect(store.getState().aiChat.saving).toBe(false);
    expect(store.getState().status?.text).toBe('Could not save AI Chat settings: read-only');
  });
});
