// @vitest-environment happy-dom
import { describe, expect, it, vi } from 'vitest';
import { palHeight, palWidth } from './geometry';
import { bootPage, createPetPage, runPage, standbyPageCommands, sheetPixels, type PetPage, TALK_FEATURES } from './testSupport';
import { installPetFeatures } from './boot';

const SHEET = sheetPixels([[0, 1], [0, 1], [0, 1], [0, 1], [0, 1], [0], [0, 1], [0, 1], [0, 1]], { columns: 2 });

async function playPage(shellCommands: Record<string, unknown> = {}) {
  const cursor = { available: true, x: 0, y: 0 };
  const page = createPetPage({
    commands: {
      get_config: { behavior: { rest_probability: 1, pause_min_ms: 600000, decision_min_ms: 1, decision_jitter_ms: 0 } },
      ...standbyPageCommands(cursor),
      show_play_game_menu: null,
      ...shellCommands,
    },
    sheets: { './assets/Ruruka/spritesheet.webp': SHEET },
  });
  installPetFeatures(page.ctx, ['play', 'roaming', ...TALK_FEATURES, 'pointer']);
  await bootPage(page);
  page.shell.deliver('pal-play-toggle', null);
  await runPage(page, 1000);
  return { page, cursor };
}

function key(page: PetPage, type: 'keydown' | 'keyup', init: KeyboardEventInit) {
  const event = new KeyboardEvent(type, { bubbles: true, cancelable: true, ...init });
  page.ctx.elements.pal!.dispatchEvent(event);
  return event;
}

const focusCalls = (page: PetPage) => page.shell.callsOf('focus_pet_window').length;

describe('the play keyboard', () => {
  it('takes the keyboard on entering play; arrows run and Space jumps', async () => {
    const { page } = await playPage();
    const { state } = page.ctx;
    expect(state.mode).toBe('play');
    expect(document.activeElement).toBe(page.ctx.elements.pal);
    expect(focusCalls(page)).toBeGreaterThan(0);

    const start = state.x;
    expect(key(page, 'keydown', { key: 'ArrowRight', code: 'ArrowRight' }).defaultPrevented).toBe(true);
    await runPage(page, 1000);
    expect(state.x).toBeGreaterThan(start + 100);
    key(page, 'keyup', { key: 'ArrowRight', code: 'ArrowRight' });
    await runPage(page, 500);

    const floorY = state.y;
    key(page, 'keydown', { key: ' ', code: 'Space' });
    let top = floorY;
    for (let i = 0; i < 30; i += 1) {
      await runPage(page, 1000 / 60);
      top = Math.min(top, state.y);
    }
    key(page, 'keyup', { key: ' ', code: 'Space' });
    expect(floorY - top).toBeGreaterThan(100);
    // Other keys keep their meaning.
    expect(key(page, 'keydown', { key: 'a', code: 'KeyA' }).defaultPrevented).toBe(false);
  });

  it('answers Z once however long it is held', async () => {
    const { page } = await playPage();
    key(page, 'keydown', { key: 'z', code: 'KeyZ' });
    key(page, 'keydown', { key: 'z', code: 'KeyZ', repeat: true });
    key(page, 'keyup', { key: 'z', code: 'KeyZ' });
    await runPage(page, 400);
    expect(page.ctx.state.playReplyToken).toBe(1);
    expect(page.ctx.state.bubbleVisible).toBe(true);
  });

  it('shows only the second reply of Z pressed twice quickly', async () => {
    const { page } = await playPage();
    // The texts the bubble shows, frame by frame.
    const shown: string[] = [];
    const look = () => {
      const text = page.ctx.state.bubbleVisible ? (page.ctx.elements.bubbleText?.textContent ?? '') : '';
      if (text && shown.at(-1) !== text) shown.push(text);
    };
    const frames = async (ms: number) => {
      for (const end = page.now() + ms; page.now() < end; ) {
        await runPage(page, 1000 / 60);
        look();
      }
    };
    key(page, 'keydown', { key: 'z', code: 'KeyZ' });
    key(page, 'keyup', { key: 'z', code: 'KeyZ' });
    await frames(80);
    key(page, 'keydown', { key: 'z', code: 'KeyZ' });
    key(page, 'keyup', { key: 'z', code: 'KeyZ' });
    await frames(600);
    expect(page.ctx.state.playReplyToken).toBe(2);
    expect(shown).toHaveLength(1);
  });

  it('lets no key stay held when the focus leaves, and does not pull it back from another window', async () => {
    const { page } = await playPage();
    const { state } = page.ctx;
    key(page, 'keydown', { key: 'ArrowLeft', code: 'ArrowLeft' });
    expect(state.playKeys.left).toBe(true);
    const before = focusCalls(page);
    // Another application takes the keyboard: the pet and the window blur.
    const hasFocus = document.hasFocus;
    document.hasFocus = () => false;
    try {
      page.ctx.elements.pal!.blur();
      window.dispatchEvent(new FocusEvent('blur'));
      expect(state.playKeys.left).toBe(false);
      await runPage(page, 500);
      expect(focusCalls(page)).toBe(before);
    } finally {
      document.hasFocus = hasFocus;
    }
  });

  it('retakes a focus that a relayout dropped, at most once per 300 ms', async () => {
    const { page } = await playPage();
    const before = focusCalls(page);
    for (let i = 0; i < 5; i += 1) {
      page.ctx.elements.pal!.blur();
      await runPage(page, 20);
    }
    await runPage(page, 150);
    // One scheduled grab: the next frame and 90 ms later.
    expect(focusCalls(page) - before).toBe(2);
    expect(document.activeElement).toBe(page.ctx.elements.pal);
  });

  // A layout that hides the stage while the window changes (a bubble's
  // room given back) takes the focus off the hidden pet; the window keeps
  // the keyboard, so the pet takes the focus back when the stage shows,
  // without asking the native side.
  it.each([
    // the window keeps the keyboard, the focus goes elsewhere meanwhile -> the pet refocused
    [true, false, true],
    [false, false, false],
    [true, true, false],
  ])('after a hidden-stage layout, with the window focused %s and the focus moved %s, refocuses the pet: %s', async (windowFocused, moved, refocused) => {
    const { page } = await playPage();
    const pal = page.ctx.elements.pal!;
    const before = focusCalls(page);
    const hasFocus = document.hasFocus;
    document.hasFocus = () => windowFocused;
    try {
      document.body.classList.add('is-pal-layouting');
      pal.blur();
      await runPage(page, 200);
      expect(document.activeElement).not.toBe(pal);
      if (moved) page.ctx.elements.chatInput!.focus();
      document.body.classList.remove('is-pal-layouting');
      await page.settle();
      expect(document.activeElement === pal).toBe(refocused);
      await runPage(page, 500);
      expect(focusCalls(page)).toBe(before);
      expect(document.activeElement === pal).toBe(refocused);
    } finally {
      document.hasFocus = hasFocus;
    }
  });

  it('gives the keyboard back on a press outside the pet, and takes it on a press on it', async () => {
    const { page, cursor } = await playPage();
    const { state } = page.ctx;
    Object.assign(cursor, { x: state.x + palWidth(page.ctx) + 50, y: state.y });
    page.shell.deliver('pal-global-pointer', 'left-down');
    await runPage(page, 300);
    expect(page.shell.callsOf('release_pet_keyboard_focus').length).toBeGreaterThan(0);
    expect(document.activeElement).not.toBe(page.ctx.elements.pal);
    const before = focusCalls(page);
    await runPage(page, 500);
    expect(focusCalls(page)).toBe(before);

    Object.assign(cursor, { x: state.x + palWidth(page.ctx) / 2, y: state.y + palHeight(page.ctx) / 2 });
    page.shell.deliver('pal-global-pointer', 'left-down');
    page.shell.deliver('pal-global-pointer', 'left-up');
    await runPage(page, 100);
    expect(focusCalls(page)).toBeGreaterThan(before);
    expect(document.activeElement).toBe(page.ctx.elements.pal);
  });
});

describe('the game menu hold', () => {
  it('opens the menu after 3 s of Alt; released at 2.9 s it opens nothing', async () => {
    const { page } = await playPage();
    const meter = page.ctx.elements.playResetHold!;
    key(page, 'keydown', { key: 'Alt', code: 'AltLeft' });
    await runPage(page, 2900);
    expect(meter.classList.contains('is-active')).toBe(true);
    key(page, 'keyup', { key: 'Alt', code: 'AltLeft' });
    await runPage(page, 100);
    expect(meter.classList.contains('is-active')).toBe(false);
    expect(page.shell.callsOf('show_play_game_menu')).toEqual([]);

    // The native modifier state drives the same hold; auto-repeat does not restart it.
    // Held on, the shell starts the menu page's process well before the menu.
    page.shell.deliver('pal-option-state', true);
    await runPage(page, 1500);
    expect(page.shell.callsOf('prepare_surface_window')).toHaveLength(1);
    key(page, 'keydown', { key: 'Alt', code: 'AltLeft', repeat: true });
    await runPage(page, 1600);
    expect(page.shell.callsOf('show_play_game_menu').length).toBe(1);
    expect(meter.classList.contains('is-complete')).toBe(true);
    // Releasing after completion leaves the full meter up until its time ends.
    page.shell.deliver('pal-option-state', false);
    expect(meter.classList.contains('is-active')).toBe(true);
    await runPage(page, 500);
    expect(meter.classList.contains('is-active')).toBe(false);
    // A key let go at once (a double tap) starts nothing.
    page.shell.deliver('pal-option-state', true);
    await runPage(page, 100);
    page.shell.deliver('pal-option-state', false);
    await runPage(page, 1000);
    expect(page.shell.callsOf('prepare_surface_window')).toHaveLength(1);
  });

  // Inside the application the shell draws the meter in a window of its
  // own and fills its bar: the pet's window keeps its size, and the page
  // sends the meter only when the hold starts, completes and ends.
  it('has the shell draw the meter at the top-right, sent at the start, completion and end of a hold', async () => {
    const shellWindow = window as unknown as Record<string, unknown>;
    shellWindow.__MIREVAN__ = {};
    try {
      const { page } = await playPage({ draw_pet_sprite: null, draw_hold_meter: null });
      const meter = page.ctx.elements.playResetHold!;
      const sent = () => page.shell.callsOf('draw_hold_meter').map((call) => call.args.meter as Record<string, unknown>);
      const sizes = () => new Set(page.shell.callsOf('move_pet_window').map((call) => `${call.args.width}x${call.args.height}`));
      const sizesBefore = sizes();
      const ticks = vi.spyOn(page.runtime, 'tick');

      key(page, 'keydown', { key: 'Alt', code: 'AltLeft' });
      await runPage(page, 1500);
      // The hold's rules run as before; the page's own meter is not drawn.
      expect(meter.classList.contains('is-active')).toBe(true);
      expect(meter.classList.contains('is-shell-drawn')).toBe(true);
      // Under the scoreboard's place (1280 - 214 - 24, 24 + 112 + 10) in the
      // collect game, 214 x 42; the bar fills over the hold's 3 s.
      expect(sent()).toEqual([{ visible: true, x: 1042, y: 146, width: 214, height: 42, progress: 0, fullInMs: 3000, complete: false }]);
      // The pet's window stays the pet's size.
      expect(page.ctx.appliedLayout!.stageWidth).toBeLessThan(500);
      // Nothing steps the page for the bar: the pet rests.
      expect(ticks.mock.calls.length).toBeLessThan(10);
      await runPage(page, 1600);
      expect(page.shell.callsOf('show_play_game_menu').length).toBe(1);
      expect(sent().at(-1)).toMatchObject({ visible: true, progress: 1, fullInMs: 0, complete: true });
      // The full meter stays 420 ms, also when the key is let go.
      key(page, 'keyup', { key: 'Alt', code: 'AltLeft' });
      expect(sent().at(-1)).toMatchObject({ complete: true });
      await runPage(page, 500);
      expect(sent().at(-1)).toEqual({ visible: false });
      expect(meter.classList.contains('is-active')).toBe(false);
      expect(sent()).toHaveLength(3);
      // Let go at 1 s: the meter goes at once.
      key(page, 'keydown', { key: 'Alt', code: 'AltLeft' });
      await runPage(page, 1000);
      key(page, 'keyup', { key: 'Alt', code: 'AltLeft' });
      await runPage(page, 100);
      expect(sent().slice(3)).toMatchObject([{ visible: true, progress: 0, complete: false }, { visible: false }]);
      expect(page.shell.callsOf('show_play_game_menu').length).toBe(1);
      expect(sizes()).toEqual(sizesBefore);
    } finally {
      delete shellWindow.__MIREVAN__;
    }
  });

  it('draws the meter on the page again when the shell refuses it', async () => {
    const shellWindow = window as unknown as Record<string, unknown>;
    shellWindow.__MIREVAN__ = {};
    try {
      const { page } = await playPage({ draw_pet_sprite: null, draw_hold_meter: new Error('this window draws no hold meter') });
      const meter = page.ctx.elements.playResetHold!;
      key(page, 'keydown', { key: 'Alt', code: 'AltLeft' });
      await runPage(page, 500);
      expect(meter.classList.contains('is-shell-drawn')).toBe(false);
      expect(meter.classList.contains('is-active')).toBe(true);
      // The window grew to take the meter in (the work area's top-right).
      const layout = page.ctx.appliedLayout!;
      expect(layout.windowX + layout.stageWidth).toBeGreaterThanOrEqual(1042 + 214);
      expect(page.ctx.env.document.documentElement.style.getPropertyValue('--play-reset-progress')).not.toBe('0.000');
    } finally {
      delete shellWindow.__MIREVAN__;
    }
  });

  it('takes no focus while the game menu is open', async () => {
    const { page } = await playPage();
    page.shell.deliver('pal-play-game-menu-visibility', true);
    const before = focusCalls(page);
    page.ctx.elements.pal!.blur();
    await runPage(page, 400);
    expect(focusCalls(page)).toBe(before);
  });
});
