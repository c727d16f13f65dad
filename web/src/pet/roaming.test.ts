// @vitest-environment happy-dom
import { describe, expect, it, vi } from 'vitest';
import { getWorld, palHeight, palWidth } from './geometry';
import { bootPage, createPetPage, memoryStorage, SCREEN, sheetPixels, type FakeShellOptions } from './testSupport';
import { installPetFeatures } from './boot';
import { placeAt } from './core/place';
import { createRandomTools, seededRandom } from './core/random';

const RURUKA = sheetPixels([[0, 1, 2, 3], [0, 1, 2], [0, 1, 2]], { columns: 4, gap: 10 });

function shellOptions(overrides: FakeShellOptions['commands'] = {}): FakeShellOptions {
  return {
    commands: {
      get_config: { behavior: { liveliness: 1 } },
      get_display_bounds: SCREEN,
      get_platform_windows: [],
      list_avatars: [],
      move_pet_window: null,
      ...overrides,
    },
    sheets: { './assets/Ruruka/spritesheet.webp': RURUKA },
  };
}

async function roamingPage(overrides: FakeShellOptions['commands'] = {}, seed?: number) {
  const page = createPetPage(shellOptions(overrides));
  if (seed !== undefined) page.ctx.random = createRandomTools(seededRandom(seed));
  installPetFeatures(page.ctx, ['roaming']);
  await bootPage(page);
  return page;
}

// Runs frames of 1/60 s, letting commands answer between them.
async function run(page: Awaited<ReturnType<typeof roamingPage>>, seconds: number) {
  const end = page.now() + seconds * 1000;
  while (page.now() < end) {
    page.frame(page.now() + 1000 / 60);
    if (page.pendingFrames() === 0) page.frame(page.now() + 1000 / 60);
    await new Promise((resolve) => setTimeout(resolve, 0));
  }
}

const petBottom = (page: Awaited<ReturnType<typeof roamingPage>>) => page.ctx.state.y + palHeight(page.ctx);

// Makes the pet stand still on the floor for a while, whatever it was doing.
function restOnFloor(page: Awaited<ReturnType<typeof roamingPage>>, x: number, ms: number) {
  const { state } = page.ctx;
  Object.assign(state, {
    behavior: 'attached',
    edge: 'floor',
    attachedEdge: null,
    moveTarget: null,
    airTarget: null,
    x,
    y: getWorld(page.ctx).bottom - palHeight(page.ctx),
    vx: 0,
    targetVx: 0,
    vy: 0,
    pauseUntil: page.now() + ms,
    action: 'idle',
  });
}

describe('roaming on the pet page', () => {
  it('walks the spawned pet along the floor, moving the window with it', async () => {
    const page = await roamingPage();
    const startX = page.ctx.state.x;
    const moves = page.shell.callsOf('move_pet_window').length;
    await run(page, 1);
    expect(page.ctx.state.x).not.toBe(startX);
    expect(petBottom(page)).toBeLessThanOrEqual(SCREEN.height + 1e-6);
    expect(page.shell.callsOf('move_pet_window').length).toBeGreaterThan(moves);
  });

  it('puts a pet whose position stopped being a number back on the floor', async () => {
    const page = await roamingPage();
    restOnFloor(page, 300, 5000);
    page.ctx.state.x = Number.NaN;
    page.ctx.state.y = Number.POSITIVE_INFINITY;
    page.ctx.state.vx = Number.NaN;
    page.ctx.wake();
    await run(page, 0.05);
    const { state } = page.ctx;
    expect([state.x, state.vx].every(Number.isFinite)).toBe(true);
    expect(state.edge).toBe('floor');
    expect(petBottom(page)).toBeCloseTo(SCREEN.height, 3);
  });

  it('follows a smaller work area onto its floor, lays out again and drops windows outside it', async () => {
    const page = await roamingPage({
      get_platform_windows: [{ id: 7, x: 900, y: 300, width: 300, height: 300 }],
    });
    await run(page, 0.1);
    expect(page.ctx.state.platformWindows.map((w) => w.id)).toEqual([7]);
    restOnFloor(page, 700, 60000);
    page.shell.commands.get_display_bounds = { available: true, left: 0, top: 0, width: 800, height: 600 };
    page.shell.commands.get_platform_windows = [];
    const layoutsBefore = page.shell.callsOf('move_pet_window').length;
    page.shell.deliver('pal-display-changed', null);
    await page.settle();
    await run(page, 0.1);
    expect(page.ctx.state.x).toBeCloseTo(800 - palWidth(page.ctx), 3);
    expect(petBottom(page)).toBeCloseTo(600, 3);
    expect(page.ctx.state.platformWindows).toEqual([]);
    expect(page.shell.callsOf('move_pet_window').length).toBeGreaterThan(layoutsBefore);
  });

  it('ignores a display change that leaves the work area as it was', async () => {
    const page = await roamingPage();
    restOnFloor(page, 300, 60000);
    await run(page, 0.1);
    const before = { x: page.ctx.state.x, y: page.ctx.state.y };
    page.shell.deliver('pal-display-changed', null);
    await page.settle();
    expect({ x: page.ctx.state.x, y: page.ctx.state.y }).toEqual(before);
  });

  it('wakes a resting pet when the platform windows change, and lets it sleep on when they stay', async () => {
    const page = await roamingPage();
    await run(page, 0.1);
    restOnFloor(page, 300, 5000);
    page.ctx.state.nextPlatformRefreshAt = page.now() + 60000;
    await run(page, 0.2);
    expect(page.sleeping()).toBe(true);
    // The next refresh is due while the pet sleeps; an answer that changes
    // the list wakes the loop, which steps at once (from a timer due now)
    // instead of sleeping on for seconds; the same list again does not.
    const { refreshPlatformWindows } = await import('./desktopWorld');
    const ticks = vi.spyOn(page.runtime, 'tick');
    const windows = [{ id: 7, x: 700, y: 500, width: 400, height: 200 }];
    for (const [answer, woken] of [[windows, 1], [windows, 0]] as const) {
      page.shell.commands.get_platform_windows = answer;
      ticks.mockClear();
      void refreshPlatformWindows(page.ctx, page.now(), true);
      await page.settle();
      page.frame(page.now());
      expect(ticks).toHaveBeenCalledTimes(woken);
    }
  });

  // Where roaming leads is decided by the pure steps: with the movement's
  // random source seeded and the clock stepped in display frames, each seed
  // leads the lively pet from the floor onto a side of the window in front
  // (seed 10 by way of its bottom, jumping from and back to the floor) and
  // up onto its top, at a known corner and time.
  it.each([
    [1, 7.22, 'left'],
    [4, 8.1, 'left'],
    [10, 26.82, 'right'],
  ] as const)('climbs onto the window top, seed %i: in %f s, at its %s corner', async (seed, seconds, corner) => {
    const window = { id: 7, x: 400, y: 250, width: 640, height: 400 };
    const page = await roamingPage({ get_platform_windows: [window] }, seed);
    const { state } = page.ctx;
    const start = page.now();
    while (page.now() < start + 60000 && !(state.behavior === 'attached' && state.edge === 'window:7:top')) await run(page, 1 / 60);
    expect(((page.now() - start) / 1000).toFixed(2)).toBe(seconds.toFixed(2));
    const place = placeAt(state, page.now());
    expect(place.x).toBeCloseTo(corner === 'left' ? window.x : window.x + window.width - palWidth(page.ctx), 6);
    expect(place.y + palHeight(page.ctx)).toBeCloseTo(window.y, 6);
  });
});
