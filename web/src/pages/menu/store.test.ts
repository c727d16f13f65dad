import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { aiChatConfigView } from './aiChatView';
import { createMenuStore, type MenuDeps, type MenuStore } from './store';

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
      store.getState().setAvatarSize(size);
      vi.advanceTimersByTime(100);
    }
    store.getState().setBubbleStyle(1.2, 14);
    expect(store.getState().config.avatar.size).toBe(1.2);
    expect(h.named('setAvatarSize')).toEqual([]);
    await vi.advanceTimersByTimeAsync(80);
    expect(h.named('setAvatarSize')).toEqual([[1.2]]);
    await vi.advanceTimersByTimeAsync(100);
    expect(h.named('setBubbleStyle')).toEqual([[1.2, 14]]);
  });

  it('puts the stored value back when the save fails, and keeps a newer value that waits for its own save', async () => {
    const h = makeStore({
      getConfig: async () => config({ avatar: { size: 0.8 } }),
      setAvatarSize: async () => Promise.reject('disk full'),
    });
    store = h.store;
    await store.getState().loadAll();
    store.getState().setAvatarSize(1.5);
    await vi.advanceTimersByTimeAsync(180);
    expect(store.getState().config.avatar.size).toBe(0.8);
    expect(store.getState().status).toMatchObject({ text: 'Could not save size: disk full', isError: true });

    // The failure of an older save arrives while a newer value waits.
    const slow: ((value: unknown) => void)[] = [];
    const h2 = makeStore({ setAvatarSize: () => new Promise((_ok, reject) => slow.push(reject)) });
    store.getState().dispose();
    store = h2.store;
    store.getState().setAvatarSize(1.5);
    await vi.advanceTimersByTimeAsync(180);
    store.getState().setAvatarSize(1.7);
    slow[0]('busy');
    await vi.advanceTimersByTimeAsync(0);
    expect(store.getState().config.avatar.size).toBe(1.7);
  });
});

describe('Escape', () => {
  it('cancels a pending removal first and hides the window only on the next press', async () => {
    const h = makeStore();
    store = h.store;
    store.getState().requestRemoveAvatar('blob');
    store.getState().handleEscape();
    expect(store.getState().pendingRemoveAvatarId).toBeNull();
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
    await store.getState().uploadAvatar(file);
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
    expect(JSON.stringify(store.getState().aiChatConfig)).not.toContain('top-secret');
    await store.getState().setMurroProvider('codex');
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
    const first = store.getState().saveMurroSettings({ externalBinary: '  /usr/bin/codex ' });
    void store.getState().saveMurroSettings({ externalBinary: '/other' });
    expect(h.named('setAiChatConfig')).toEqual([
      [{ provider: 'codex', codex: { runtimeMode: 'external_binary', externalBinary: '/usr/bin/codex' } }],
    ]);
    reject('read-only');
    await first;
    expect(store.getState().murroSaveBusy).toBe(false);
    expect(store.getState().status?.text).toBe('Could not save AI Chat settings: read-only');
  });
});
