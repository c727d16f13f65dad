// @vitest-environment happy-dom
import { describe, expect, it } from 'vitest';
import { refreshPlatformWindows } from './desktopWorld';
import { createPetPage, SCREEN } from './testSupport';

const WINDOW = { id: 7, x: 100, y: 300, width: 400, height: 300 };

// A page whose platform-window query answers with `answer` (an Error fails).
function pageAnswering(answer: () => unknown) {
  const page = createPetPage({ commands: { get_display_bounds: SCREEN, get_platform_windows: () => answer() } });
  const asked = () => page.shell.callsOf('get_platform_windows').length;
  return { page, asked };
}

describe('refreshPlatformWindows', () => {
  it('asks at most once per interval, never twice at once, and at once when forced', async () => {
    const { page, asked } = pageAnswering(() => [WINDOW, { id: 8, x: 'x' }]);
    const { ctx } = page;
    const start = page.now();
    const first = refreshPlatformWindows(ctx, start);
    await refreshPlatformWindows(ctx, start, true); // one request in flight already
    await first;
    expect(asked()).toBe(1);
    expect(ctx.state.platformWindows).toEqual([WINDOW]);

    const interval = ctx.platform.refreshMs;
    await refreshPlatformWindows(ctx, start + interval - 1);
    expect(asked()).toBe(1);
    await refreshPlatformWindows(ctx, start + interval - 1, true);
    expect(asked()).toBe(2);
    // A forced request starts a new interval.
    await refreshPlatformWindows(ctx, start + 2 * interval - 2);
    expect(asked()).toBe(2);
    await refreshPlatformWindows(ctx, start + 2 * interval - 1);
    expect(asked()).toBe(3);
  });

  it('empties the list after a failure and waits the retry delay from when it failed', async () => {
    let fail = false;
    const { page, asked } = pageAnswering(() => (fail ? new Error('no X server') : [WINDOW]));
    const { ctx } = page;
    await refreshPlatformWindows(ctx, page.now());
    expect(ctx.state.platformWindows).toEqual([WINDOW]);

    fail = true;
    await refreshPlatformWindows(ctx, page.now(), true);
    expect(ctx.state.platformWindows).toEqual([]);
    expect(ctx.state.platformRefreshBusy).toBe(false);
    const retryAt = page.now() + ctx.platform.retryMs;
    expect(ctx.state.nextPlatformRefreshAt).toBe(retryAt);
    expect(page.log.debug).toHaveBeenCalledWith('Platform window refresh skipped:', 'no X server');

    fail = false;
    await refreshPlatformWindows(ctx, retryAt - 1);
    expect(asked()).toBe(2);
    await refreshPlatformWindows(ctx, retryAt);
    expect(asked()).toBe(3);
    expect(ctx.state.platformWindows).toEqual([WINDOW]);
  });

  it('wakes the loop when an answer changes the list or the query fails, not when the list stays', async () => {
    const moved = { ...WINDOW, x: 140 };
    let answer: unknown = [WINDOW];
    const { page } = pageAnswering(() => answer);
    const { ctx } = page;
    let wakes = 0;
    ctx.wake = () => void (wakes += 1);
    const cases: [string, unknown, unknown[], number][] = [
      ['a new window', [WINDOW], [WINDOW], 1],
      ['the same window', [WINDOW], [WINDOW], 0],
      ['the same window among ones left out', [WINDOW, { id: 9, x: 0, y: 0, width: 1, height: 1 }], [WINDOW], 0],
      ['the window moved', [moved], [moved], 1],
      ['a failure', new Error('no X server'), [], 1],
      ['still none', [], [], 0],
      ['one again', [moved], [moved], 1],
      ['none left', [], [], 1],
    ];
    for (const [name, next, list, woken] of cases) {
      answer = next;
      wakes = 0;
      await refreshPlatformWindows(ctx, page.now(), true);
      expect([name, ctx.state.platformWindows, wakes]).toEqual([name, list, woken]);
    }
  });
});
