import { describe, expect, it, vi } from 'vitest';
import { fakeNativeInvoke } from '../../shared/bridgeTestSupport';
import { LEGACY_ONBOARDING_KEY, shouldOpenOnboarding, startOnboarding } from './onboarding';

function memoryStorage(flag: string | null) {
  const values = new Map<string, string>();
  if (flag !== null) values.set(LEGACY_ONBOARDING_KEY, flag);
  return {
    values,
    getItem: (key: string) => values.get(key) ?? null,
    setItem: (key: string, value: string) => void values.set(key, value),
    removeItem: (key: string) => void values.delete(key),
  };
}

type Answer = unknown | Error;

function fakeInvoke(answers: Record<string, Answer>) {
  const calls = vi.fn(async (command: string) => {
    const answer = answers[command];
    if (answer instanceof Error) throw answer;
    return answer;
  });
  return Object.assign(fakeNativeInvoke(calls), { mock: calls.mock });
}

describe('whether the guide opens', () => {
  it.each([
    // help_done, legacy flag, set_onboarding_help_done fails -> opens, flag left, migration called
    [true, 'done', false, false, null, false],
    [false, null, false, true, null, false],
    [false, 'done', false, false, null, true],
    [false, 'done', true, false, 'done', true], // a failed migration keeps the flag and does not open
    [false, 'other', false, true, 'other', false],
  ])('help done %s, legacy flag %s, save fails %s: opens %s', async (helpDone, flag, saveFails, opens, flagAfter, migrated) => {
    const storage = memoryStorage(flag);
    const invoke = fakeInvoke({
      get_config: { onboarding: { help_done: helpDone } },
      set_onboarding_help_done: saveFails ? new Error('read-only') : {},
    });
    expect(await shouldOpenOnboarding({ invoke, storage, log: { debug: vi.fn() } })).toBe(opens);
    expect(storage.values.get(LEGACY_ONBOARDING_KEY) ?? null).toBe(flagAfter);
    expect(invoke.mock.calls.some(([command]) => command === 'set_onboarding_help_done')).toBe(migrated);
  });

  it.each([
    [null, true],
    ['done', false],
  ])('without a configuration opens unless the legacy flag is %s', async (flag, opens) => {
    const invoke = fakeInvoke({ get_config: new Error('no config') });
    expect(await shouldOpenOnboarding({ invoke, storage: memoryStorage(flag), log: { debug: vi.fn() } })).toBe(opens);
  });

  it('treats unreadable storage as no flag', async () => {
    const storage = {
      getItem: () => {
        throw new Error('denied');
      },
      setItem: () => undefined,
      removeItem: () => {
        throw new Error('denied');
      },
    };
    const invoke = fakeInvoke({ get_config: { onboarding: { help_done: false } } });
    expect(await shouldOpenOnboarding({ invoke, storage, log: { debug: vi.fn() } })).toBe(true);
  });
});

describe('the guide check schedule', () => {
  function schedule(windowsLike = false, helpDone = false) {
    vi.useFakeTimers();
    let ready: (() => void) | null = null;
    const invoke = fakeInvoke({ get_config: { onboarding: { help_done: helpDone } }, open_help_window: null });
    const stop = startOnboarding({
      invoke,
      storage: memoryStorage(null),
      log: { debug: vi.fn() },
      windowsLike,
      setTimer: (callback, ms) => setTimeout(callback, ms),
      clearTimer: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
      onPetReady: (callback) => {
        ready = callback;
        return () => {
          ready = null;
        };
      },
    });
    const opens = () => invoke.mock.calls.filter(([command]) => command === 'open_help_window').length;
    const configReads = () => invoke.mock.calls.filter(([command]) => command === 'get_config').length;
    return { stop, opens, configReads, ready: () => ready?.() };
  }

  it('checks once when the pet is ready, opens 500 ms later and cancels the fallback', async () => {
    const s = schedule();
    s.ready();
    await vi.advanceTimersByTimeAsync(499);
    expect(s.opens()).toBe(0);
    await vi.advanceTimersByTimeAsync(10000);
    expect(s.opens()).toBe(1);
    expect(s.configReads()).toBe(1);
    vi.useRealTimers();
  });

  it.each([
    [false, 1800, 500],
    [true, 5200, 1400],
  ])('checks after the fallback delay when the pet never reports (Windows-like %s)', async (windowsLike, fallback, delay) => {
    const s = schedule(windowsLike);
    await vi.advanceTimersByTimeAsync(fallback - 1);
    expect(s.configReads()).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    s.ready();
    await vi.advanceTimersByTimeAsync(delay);
    expect(s.configReads()).toBe(1);
    expect(s.opens()).toBe(1);
    vi.useRealTimers();
  });

  it('does nothing for a user who finished the guide, and nothing after being stopped', async () => {
    const done = schedule(false, true);
    done.ready();
    await vi.advanceTimersByTimeAsync(10000);
    expect(done.opens()).toBe(0);
    const stopped = schedule();
    stopped.stop();
    await vi.advanceTimersByTimeAsync(10000);
    expect(stopped.configReads()).toBe(0);
    vi.useRealTimers();
  });
});
