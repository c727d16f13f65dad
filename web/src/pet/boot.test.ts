// @vitest-environment happy-dom
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { SPRITE_FRAMES_STORAGE_KEY, shippedSpriteFrames, spriteBytesFingerprint } from '../shared/spritesheet';
import { installPetFeatures, PET_BOOTING_CLASS, PET_FEATURES, PET_READY_CLASS, PET_READY_EVENT, STARTUP_SETTLE_MS } from './boot';
import { inertFeatures, registerFeature } from './features';
import { loadSpriteSheet } from './spriteSheets';
import { bootPage, createPetPage, memoryStorage, runPage, SCREEN, sheetPixels, type FakeShellOptions } from './testSupport';

// Ruruka's sheet: idle (row 0) has 4 frames with the feet 10 pixels above
// the cell bottom; the running rows 1 and 2 have 3 frames each.
const RURUKA = sheetPixels([[0, 1, 2, 3], [0, 1, 2], [0, 1, 2]], { columns: 4, gap: 10 });
const TIRU = sheetPixels([[0, 1]], { columns: 2 });

function shellOptions(overrides: FakeShellOptions['commands'] = {}): FakeShellOptions {
  return {
    commands: {
      get_config: {},
      get_display_bounds: SCREEN,
      get_platform_windows: [],
      list_avatars: [],
      move_pet_window: null,
      ...overrides,
    },
    sheets: { './assets/Ruruka/spritesheet.webp': RURUKA, './assets/Tiru/spritesheet.webp': TIRU },
  };
}

const rootStyle = (name: string) => document.documentElement.style.getPropertyValue(name);

// The window shape in force: each part as last sent.
function currentShape(page: ReturnType<typeof createPetPage>) {
  const shape: { input?: unknown; visible?: unknown } = {};
  for (const message of page.shell.shapes) {
    if ('input' in message) shape.input = message.input;
    if ('visible' in message) shape.visible = message.visible;
  }
  return shape as { input: { x: number; y: number; width: number; height: number }[] | null; visible: { x: number; y: number; width: number; height: number }[] | null };
}
const sprite = () => document.getElementById('pal-sprite') as HTMLElement;

describe('pet start-up', () => {
  it('shows the pet standing on the floor at its spawn place, at the size the layout computes', async () => {
    const page = createPetPage(shellOptions());
    let readySignals = 0;
    window.addEventListener(PET_READY_EVENT, () => (readySignals += 1));
    await bootPage(page);

    // Spawn x = min(240, max(32, 1280 x 0.18)) = 230.4; the 153.6 x 166.4
    // sprite stands on y = 800; the window is 24 points larger each way.
    expect(page.ctx.state).toMatchObject({ facing: 1, vx: 118, targetVx: 110 });
    expect(page.ctx.state.x).toBeCloseTo(230.4);
    expect(page.ctx.state.y).toBeCloseTo(633.6);
    expect(page.shell.callsOf('move_pet_window').map((call) => call.args)).toEqual([
      { x: 206, y: 610, width: 202, height: 215 },
    ]);
    expect(document.body.classList.contains(PET_READY_CLASS)).toBe(true);
    expect(readySignals).toBe(1);
    // The loop's next frame, and the drawn shape waiting for the stage's
    // first painted frames.
    expect(page.pendingFrames()).toBe(2);

    // The sheet's grid and feet: 4 columns and 3 rows present; 10 pixels x
    // 0.8 = 8 points under the feet.
    expect(sprite().style.backgroundImage).toContain('./assets/Ruruka/spritesheet.webp');
    expect(sprite().style.backgroundSize).toBe('614.4px 499.2px');
    expect(rootStyle('--sprite-foot-offset-y')).toBe('8px');
    expect(rootStyle('--stage-width')).toBe('201.6px');
    expect(rootStyle('--pal-x')).toBe('24px');

    // The window showed nothing until its first layout; then clicks land on
    // the sprite box only, and the visible shape follows the drawn pixels,
    // inside that box.
    expect(page.shell.shapes[0]).toEqual({ input: [], visible: [] });
    page.frames(2);
    const shape = currentShape(page);
    expect(shape.input).toEqual([{ x: 24, y: 24, width: 154, height: 167 }]);
    expect(shape.visible?.length).toBeGreaterThan(0);
    for (const rect of shape.visible ?? []) {
      expect(rect.x).toBeGreaterThanOrEqual(24);
      expect(rect.y + rect.height).toBeLessThanOrEqual(24 + 167);
    }
  });

  it('starts the guide check, the composer texts and the greeting in the configured language', async () => {
    const page = createPetPage(shellOptions({ get_config: { preferences: { language: 'zh-CN', appearance: 'light' } } }));
    await bootPage(page);
    expect(document.getElementById('pal-chat-input')?.getAttribute('placeholder')).toBe('问问我吧...');
    expect(document.getElementById('pal-say-text')?.textContent).toMatch(/ 你好，Mirevan$/);
    expect(document.documentElement.dataset.appearance).toBe('light');
  });

  it('comes up on defaults when every command and every subscription fails', async () => {
    const page = createPetPage({ commands: {}, failingEvents: ['pal-config-changed', 'pal-control-double'] });
    await bootPage(page);
    expect(document.body.classList.contains(PET_READY_CLASS)).toBe(true);
    expect(page.pendingFrames()).toBe(2);
    expect(page.log.debug).toHaveBeenCalledWith('Config unavailable, using defaults:', 'Command get_config not found');
    expect(page.log.warn).toHaveBeenCalledWith('Subscription to pal-config-changed failed:', expect.any(Error));
    // The other subscriptions still happened.
    expect(page.shell.handlers.has('pal-global-pointer')).toBe(true);
    // The layout was applied though the window could not move; with no
    // sheet the visible shape is the points the sprite box covers at least
    // half (153.6 x 166.4 at 24, 24), once the page has painted.
    page.frames(2);
    expect(currentShape(page).input).toEqual([{ x: 24, y: 24, width: 154, height: 167 }]);
    expect(currentShape(page).visible).toEqual([{ x: 24, y: 24, width: 154, height: 166 }]);
    // The sheet could not load, so the fallback was tried.
    expect(page.ctx.state.spriteSrc).toBe('./assets/spritesheet.webp');
    expect(page.log.warn).toHaveBeenCalledWith('sprite sheet failed; falling back to default:', expect.any(Error));
    // The browser screen is the world; the pet still stands on its floor.
    const screen = window.screen as Screen & { availTop?: number };
    expect(page.ctx.state.y + page.ctx.frame.height * 0.8).toBeCloseTo((screen.availTop ?? 0) + (screen.availHeight || screen.height));
    page.frames(3);
    expect(page.loopAlive()).toBe(true);
  });

  it('comes up without the shell, where every command resolves to nothing', async () => {
    const commands = new Proxy({}, { has: () => true, get: () => undefined });
    const page = createPetPage({ commands });
    await bootPage(page);
    expect(document.body.classList.contains(PET_READY_CLASS)).toBe(true);
    expect(page.ctx.config.avatar.size).toBe(0.8);
    expect(page.ctx.state.activeAvatarId).toBe('ruruka');
  });

  it('starts a new user on the frames shipped for a bundled sheet, reading no pixels', async () => {
    const ruruka = './assets/Ruruka/spritesheet.webp';
    const file = join(dirname(fileURLToPath(import.meta.url)), '../../public', ruruka);
    const bytes = new Uint8Array(readFileSync(file)).buffer;
    const storage = memoryStorage();
    const page = createPetPage({ ...shellOptions(), shapeDrawn: false, sheetBytes: { [ruruka]: bytes }, storage });
    await bootPage(page);
    const shipped = shippedSpriteFrames().find((sheet) => sheet.fingerprint === spriteBytesFingerprint(bytes));
    expect(shipped).toBeDefined();
    expect(page.shell.loadedSheets).toEqual([]);
    expect(page.ctx.sheet).toEqual(shipped?.data);
    expect(sprite().style.backgroundImage).toContain(ruruka);
    expect(storage.getItem(SPRITE_FRAMES_STORAGE_KEY)).toBeNull();
  });
});

describe('the features', () => {
  it('installs every feature once, in the list order, and the whole pet comes up and roams', async () => {
    const page = createPetPage(shellOptions());
    installPetFeatures(page.ctx);
    const names = PET_FEATURES.map(([name]) => name);
    expect([...names].sort()).toEqual(Object.keys(inertFeatures()).sort());
    expect(page.ctx.featureOrder.map((entry) => entry.name)).toEqual(names);
    for (const { name, face } of page.ctx.featureOrder) expect(page.ctx.features[name]).toBe(face);

    await bootPage(page);
    const start = page.ctx.state.x;
    await runPage(page, 3000);
    expect(page.ctx.appliedLayout).not.toBeNull();
    expect(page.ctx.state.x).not.toBe(start);
    expect(page.log.warn).not.toHaveBeenCalled();
  });
});

describe('the frame loop', () => {
  it('animates an idle pet, writing to the page only when the drawn frame changes', async () => {
    const page = createPetPage(shellOptions());
    await bootPage(page);
    const ticks = vi.spyOn(page.runtime, 'tick');
    const shapesAtBoot = page.shell.shapes.length;
    const writes: number[] = [];
    const columns: number[] = [];
    let previous = page.ctx.render.writes;
    // 140 frames of 16 ms (the first has no step): 2.224 s. Idle plays 4
    // frames in 8 / 6 s, one change every 1/3 s, so 6 changes.
    for (let index = 0; index < 140; index += 1) {
      page.frames(1);
      writes.push(page.ctx.render.writes - previous);
      previous = page.ctx.render.writes;
      columns.push(page.ctx.spriteFrame.column);
    }
    const changes = columns.filter((column, index) => index > 0 && column !== columns[index - 1]).length;
    expect(changes).toBe(6);
    expect(writes.filter((count) => count > 0)).toHaveLength(changes);
    // Between two frames of the resting pet the loop sleeps: about two
    // frames run per change instead of 140 in all.
    expect(ticks.mock.calls.length).toBeLessThanOrEqual(3 * changes + 2);
    // No further window moves for a pet that stays put, and with a new frame
    // only the visible part of the shape is sent again.
    expect(page.shell.callsOf('move_pet_window')).toHaveLength(1);
    const later = page.shell.shapes.slice(shapesAtBoot);
    expect(later.length).toBeLessThanOrEqual(changes);
    expect(later.every((message) => !('input' in message))).toBe(true);
  });

  it('sends the drawn shape only while the shell uses it, and a fresh one when it starts to', async () => {
    // Under a compositor the shell answers that it does not draw to the shape.
    const page = createPetPage({ ...shellOptions(), shapeDrawn: false });
    await bootPage(page);
    expect(page.ctx.shapeDrawn).toBe(false);
    const afterBoot = page.shell.shapes.slice(1);
    expect(afterBoot.length).toBeGreaterThan(0);
    expect(afterBoot.every((message) => !('visible' in message))).toBe(true);
    // New sprite frames send nothing.
    const sent = page.shell.shapes.length;
    page.frames(140);
    expect(page.shell.shapes).toHaveLength(sent);

    // The compositor went away: the drawn part (the frame's pixels) comes
    // two painted frames later (nothing of it before), the clicks part has
    // not changed; this sheet's frames all draw the same area, so new frames
    // change nothing and send nothing.
    page.shell.shapeDrawn = true;
    page.shell.deliver('mirevan-window-shape-drawn', { drawn: true });
    expect(page.shell.shapes).toHaveLength(sent + 1);
    expect(page.shell.shapes.at(-1)).toEqual({ visible: [] });
    page.frames(2);
    expect(page.shell.shapes).toHaveLength(sent + 2);
    expect(page.shell.shapes.at(-1)).toEqual({ visible: [{ x: 53, y: 54, width: 96, height: 136 }] });
    page.frames(140);
    expect(page.shell.shapes).toHaveLength(sent + 2);

    // It came back: quiet again.
    page.shell.deliver('mirevan-window-shape-drawn', { drawn: false });
    const quiet = page.shell.shapes.length;
    page.frames(140);
    expect(page.shell.shapes).toHaveLength(quiet);
  });

  it('leaves hidden text and the frame masks until start-up settles, without losing either', async () => {
    const page = createPetPage({ ...shellOptions(), shapeDrawn: false });
    await bootPage(page, { settle: false });
    const booting = () => document.documentElement.classList.contains(PET_BOOTING_CLASS);
    expect(document.body.classList.contains(PET_READY_CLASS)).toBe(true);
    expect(booting()).toBe(true);
    expect(page.ctx.sheetMasks.size).toBe(0);

    // The compositor goes away before start-up settles: the drawn part is
    // the frame's pixels all the same.
    page.shell.shapeDrawn = true;
    page.shell.deliver('mirevan-window-shape-drawn', { drawn: true });
    page.frames(2, 1);
    expect(page.shell.shapes.at(-1)).toEqual({ visible: [{ x: 53, y: 54, width: 96, height: 136 }] });
    expect(page.ctx.sheetMasks.size).toBeGreaterThan(0);

    page.frame(page.now() + STARTUP_SETTLE_MS - 20);
    expect(booting()).toBe(true);
    page.frames(3, 10);
    expect(booting()).toBe(false);
    expect(page.loopAlive()).toBe(true);
  });

  it('works out the frame masks of a sheet loaded after start-up when the shape needs them', async () => {
    const page = createPetPage({ ...shellOptions(), shapeDrawn: false });
    await bootPage(page);
    expect(page.ctx.sheetMasks.size).toBeGreaterThan(0);
    await loadSpriteSheet(page.ctx, './assets/Tiru/spritesheet.webp');
    expect(page.ctx.sheetMasks.size).toBe(0);
    page.shell.shapeDrawn = true;
    page.shell.deliver('mirevan-window-shape-drawn', { drawn: true });
    page.frames(2);
    expect(page.ctx.sheetMasks.size).toBeGreaterThan(0);
    expect(currentShape(page).visible?.length).toBeGreaterThan(0);
  });

  it('starts again on the frames it detected before, reading the sheet only for a drawn shape', async () => {
    const storage = memoryStorage();
    const ruruka = './assets/Ruruka/spritesheet.webp';
    const first = createPetPage({ ...shellOptions(), shapeDrawn: false, storage });
    await bootPage(first);
    expect(first.shell.loadedSheets).toEqual([ruruka]);
    const shown = { sheet: first.ctx.sheet, size: sprite().style.backgroundSize, feet: rootStyle('--sprite-foot-offset-y') };
    const moves = first.shell.callsOf('move_pet_window').map((call) => call.args);

    // The same sheet at the next start: the same pet, the sheet not read.
    const again = createPetPage({ ...shellOptions(), shapeDrawn: false, storage });
    await bootPage(again);
    expect(again.shell.loadedSheets).toEqual([]);
    expect({ sheet: again.ctx.sheet, size: sprite().style.backgroundSize, feet: rootStyle('--sprite-foot-offset-y') }).toEqual(shown);
    expect(again.shell.callsOf('move_pet_window').map((call) => call.args)).toEqual(moves);

    // The compositor goes away: the sheet is read for the drawn shape, which
    // follows once it is there.
    again.shell.shapeDrawn = true;
    again.shell.deliver('mirevan-window-shape-drawn', { drawn: true });
    await again.settle();
    again.frames(2);
    expect(again.shell.loadedSheets).toEqual([ruruka]);
    expect(again.shell.shapes.at(-1)).toEqual({ visible: [{ x: 53, y: 54, width: 96, height: 136 }] });

    // Without a compositor the drawn shape is needed from the start: the
    // sheet is read even though its frames are known.
    const drawn = createPetPage({ ...shellOptions(), shapeDrawn: true, storage });
    await bootPage(drawn);
    drawn.frames(2);
    expect(drawn.shell.loadedSheets).toEqual([ruruka]);
    expect(currentShape(drawn).visible).toEqual([{ x: 53, y: 54, width: 96, height: 136 }]);
  });

  it('keeps the sprite animating when another step of the frame throws', async () => {
    const page = createPetPage(shellOptions());
    installPetFeatures(page.ctx, ['bubble']);
    await bootPage(page);
    page.ctx.features.bubble.beforePhysics = () => {
      throw new Error('bubble broke');
    };
    const before = page.ctx.spriteFrame.column;
    page.frames(30);
    expect(page.ctx.spriteFrame.column).not.toBe(before);
    expect(page.loopAlive()).toBe(true);
    // Reported once, not on every frame.
    expect(page.log.warn.mock.calls.filter(([label]) => label === 'Feature bubble failed:')).toHaveLength(1);
  });

  it('moves the window with the pet at most 20 times a second, one move at a time', async () => {
    const page = createPetPage(shellOptions());
    await bootPage(page);
    registerFeature(page.ctx, 'roaming', {
      step: () => {
        page.ctx.state.x += 1;
      },
      nextFrameAt: (now) => now,
    });
    // Commands answer between frames, as they do in the page.
    for (let index = 0; index < 60; index += 1) {
      page.frames(1, 1000 / 60);
      await new Promise((resolve) => setTimeout(resolve, 0));
    }
    const moves = page.shell.callsOf('move_pet_window');
    // The first frame of the loop comes 16.7 ms after boot; a layout every
    // third display frame, each a window move.
    expect(moves.length).toBeGreaterThanOrEqual(19);
    expect(moves.length).toBeLessThanOrEqual(21);
  });

  it('draws a missing left-run row as the right-run row mirrored', async () => {
    const page = createPetPage({
      ...shellOptions(),
      sheets: { './assets/Ruruka/spritesheet.webp': sheetPixels([[0, 1], [0, 1, 2]], { columns: 3 }) },
    });
    await bootPage(page);
    page.ctx.state.action = 'run_left';
    page.ctx.state.facing = -1;
    page.frames(1);
    expect(page.ctx.spriteFrame).toMatchObject({ row: 1, mirror: -1 });
    expect(sprite().style.transform).toContain('scaleX(-1)');
    expect(sprite().style.backgroundPosition).toMatch(/ -166\.4px$/);
  });
});

describe('configuration and avatars at run time', () => {
  it('resizes the window when the avatar size changes', async () => {
    const page = createPetPage(shellOptions());
    await bootPage(page);
    page.shell.deliver('pal-config-changed', { avatar: { active_id: 'ruruka', size: 1.2 } });
    await page.settle();
    // 192 x 1.2 = 230.4 and 208 x 1.2 = 249.6, plus 48 each way, rounded up.
    expect(page.shell.callsOf('move_pet_window').at(-1)?.args).toMatchObject({ width: 279, height: 298 });
    expect(rootStyle('--pal-width')).toBe('230.4px');
  });

  it('switches the sheet when another avatar becomes active', async () => {
    const page = createPetPage(shellOptions());
    await bootPage(page);
    page.shell.deliver('pal-config-changed', { avatar: { active_id: 'tiru' } });
    await page.settle();
    expect(sprite().style.backgroundImage).toContain('./assets/Tiru/spritesheet.webp');
    expect(page.ctx.sheet.columns).toBe(2);
    // Two columns and one row present.
    expect(sprite().style.backgroundSize).toBe('307.2px 166.4px');
  });

  it('makes the first avatar active and saves it when the active one was deleted', async () => {
    const page = createPetPage(
      shellOptions({
        get_config: { avatar: { active_id: 'gone' } },
        set_active_avatar: (args: Record<string, unknown>) => ({ avatar: { active_id: args.avatarId } }),
      }),
    );
    await bootPage(page);
    expect(page.ctx.state.activeAvatarId).toBe('dobu');
    expect(page.shell.callsOf('set_active_avatar').map((call) => call.args)).toEqual([{ avatarId: 'dobu' }]);
    expect(page.ctx.config.avatar.active_id).toBe('dobu');
  });

  it.each([
    // installed avatar path, version -> sheet address
    ['/home/u/.local/share/app/avatars/neko/spritesheet.webp', 3, 'asset://localhost/home/u/.local/share/app/avatars/neko/spritesheet.webp?v=3'],
    ['https://example.com/neko.webp', 0, null],
  ])('loads an installed avatar from %s (version %s) as %s', async (path, version, address) => {
    const page = createPetPage(
      shellOptions({
        get_config: { avatar: { active_id: 'neko' } },
        list_avatars: [{ id: 'neko', name: 'Neko', description: '', path, built_in: false, version }],
      }),
    );
    await bootPage(page);
    if (address) {
      expect(page.log.warn).toHaveBeenCalledWith('sprite sheet failed; falling back to default:', new Error(`Failed to load ${address}`));
    } else {
      // An address outside the app's own schemes is never loaded: the
      // avatar has no usable sheet, so nothing is shown.
      expect(page.ctx.state.spriteSrc).toBeNull();
      expect(sprite().style.backgroundImage).toBe('none');
      expect(page.shell.calls.some((call) => JSON.stringify(call).includes('example.com'))).toBe(false);
    }
  });
});

describe('events from other windows', () => {
  it.each([
    ['a storage change of the chat sessions', (page: ReturnType<typeof createPetPage>) =>
      window.dispatchEvent(new StorageEvent('storage', { key: 'mirevan.chat.sessions.v1', newValue: '[]' }))],
    ['the chat window announcing new sessions', (page: ReturnType<typeof createPetPage>) =>
      page.shell.deliver('murro-chat-sessions-updated', {})],
  ])('%s sends the layout again though the pet did not move', async (_name, announce) => {
    const page = createPetPage(shellOptions());
    let reloads = 0;
    page.ctx.features.chatSessions.load = () => void (reloads += 1);
    await bootPage(page);
    expect(reloads).toBe(1);
    announce(page);
    await page.settle();
    expect(reloads).toBe(2);
    expect(page.shell.callsOf('move_pet_window')).toHaveLength(2);
  });

  it('ignores storage changes of other keys', async () => {
    const page = createPetPage(shellOptions());
    await bootPage(page);
    window.dispatchEvent(new StorageEvent('storage', { key: 'mirevan.other', newValue: 'x' }));
    await page.settle();
    expect(page.shell.callsOf('move_pet_window')).toHaveLength(1);
  });

  it('closes the play menu state and the reset hold on a surface error', async () => {
    const page = createPetPage(shellOptions());
    const cancelled: boolean[] = [];
    page.ctx.features.play.cancelResetHold = (force) => void cancelled.push(force);
    await bootPage(page);
    page.shell.deliver('pal-play-game-menu-visibility', true);
    expect(page.ctx.state.playGameMenuOpen).toBe(true);
    page.shell.deliver('pal-surface-error', 'show play menu: failed');
    expect(page.ctx.state.playGameMenuOpen).toBe(false);
    expect(cancelled).toEqual([true]);
  });
});

describe('the notifications feed at boot', () => {
  const FEED = 'http://127.0.0.1:8080/notifications/feed.json';
  const VIEW = { feedUrl: FEED, eventsUrl: 'http://127.0.0.1:8080/notifications/events', nextFetchAfter: null, items: [] };
  const ITEM = { key: 'welcome', read: false, title: 'Welcome' };

  afterEach(() => {
    vi.unstubAllGlobals();
  });

  it('is fetched once when start-up settles, handed in, and the answer kept for the bubbles', async () => {
    // The page's own fetch: the feed answers with one item, the event
    // stream and the change poll are refused.
    const requests: string[] = [];
    vi.stubGlobal('fetch', async (url: string) => {
      requests.push(url);
      const feed = new URL(url).pathname.endsWith('/feed.json');
      return new Response(feed ? JSON.stringify({ items: [{ id: 'welcome' }] }) : '', { status: feed ? 200 : 404 });
    });
    const feedRequests = () => requests.filter((url) => new URL(url).pathname.endsWith('/feed.json'));
    const page = createPetPage(shellOptions({ get_notifications: VIEW, ingest_notifications_feed: { ...VIEW, items: [ITEM] } }));
    installPetFeatures(page.ctx, ['notifications']);
    await bootPage(page, { settle: false });
    await page.settle();
    expect(feedRequests()).toHaveLength(0);

    page.frames(Math.ceil(STARTUP_SETTLE_MS / 16) + 1);
    await vi.waitFor(() => expect(page.shell.callsOf('ingest_notifications_feed')).toHaveLength(1));
    expect(feedRequests()).toHaveLength(1);
    expect(page.shell.callsOf('ingest_notifications_feed')[0].args).toEqual({ feed: { items: [{ id: 'welcome' }] } });
    expect(page.ctx.state.notifications.view).toMatchObject({ items: [ITEM] });

    // Settling again, and the frames after, fetch nothing more before the
    // first timed refresh.
    page.runtime.settle();
    page.frames(60);
    await page.settle();
    expect(feedRequests()).toHaveLength(1);
  });
});
