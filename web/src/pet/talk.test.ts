// @vitest-environment happy-dom
import { describe, expect, it } from 'vitest';
import { showBubbleMessage } from './bubbleView';
import { CONTROL_PERMISSION_HINT } from './core/talk/texts';
import { palHeight, palWidth } from './geometry';
import { bootPage, createPetPage, runPage as run, standbyPageCommands, sheetPixels, type FakeShellOptions, type PetPage, TALK_FEATURES } from './testSupport';
import { installPetFeatures } from './boot';

const SHEET = sheetPixels([[0, 1, 2, 3], [0, 1, 2], [0, 1, 2], [0, 1], [0, 1], [0], [0, 1], [0, 1], [0, 1]], {
  columns: 4,
  gap: 10,
});
const CURSOR = { available: true, x: 640, y: 300 };

async function talkingPage(commands: FakeShellOptions['commands'] = {}) {
  const page = createPetPage({
    commands: {
      get_config: { behavior: { liveliness: 0 }, animation: { teleport_ms: 400 } },
      ...standbyPageCommands(CURSOR),
      ...commands,
    },
    sheets: { './assets/Ruruka/spritesheet.webp': SHEET },
  });
  installPetFeatures(page.ctx, ['roaming', ...TALK_FEATURES]);
  await bootPage(page);
  return { page };
}


const bubbleClasses = (page: PetPage) => [...(page.ctx.elements.bubble?.classList ?? [])];

describe('the Control double tap', () => {
  it('teleports the pet onto the cursor, opens the composer there, and a second tap sends it home', async () => {
    const { page } = await talkingPage();
    const { state } = page.ctx;
    const home = { x: state.x, y: state.y };
    page.shell.deliver('pal-control-double', null);
    await run(page, 100);
    expect(state.teleport).not.toBeNull();
    expect(page.ctx.elements.teleportOrigin?.classList.contains('is-active')).toBe(true);
    expect(page.ctx.elements.pal?.classList.contains('is-teleporting')).toBe(true);

    await run(page, 600);
    expect(state.teleport).toBeNull();
    expect(state.mode).toBe('standby');
    // Centred on the cursor: 640 - w/2, 300 - h/2.
    expect(state.x).toBeCloseTo(CURSOR.x - palWidth(page.ctx) / 2, 6);
    expect(state.y).toBeCloseTo(CURSOR.y - palHeight(page.ctx) / 2, 6);
    expect(page.ctx.elements.teleportOrigin?.classList.contains('is-active')).toBe(false);
    expect(page.ctx.elements.pal?.classList.contains('is-teleporting')).toBe(false);
    expect(bubbleClasses(page)).toEqual(expect.arrayContaining(['is-chat', 'is-visible']));
    expect(page.shell.callsOf('focus_pet_window').length).toBeGreaterThan(0);
    expect(document.activeElement?.id).toBe('pal-chat-input');

    // In the real page the field loses the focus as soon as the composer
    // hides, before the pet is home: the keyboard still goes back.
    page.ctx.elements.chatInput!.blur();
    page.shell.deliver('pal-control-double', null);
    await run(page, 700);
    expect(state.mode).toBe('free');
    expect(state.x).toBeCloseTo(home.x, 0);
    expect(state.bubbleVisible).toBe(false);
    expect(bubbleClasses(page)).not.toContain('is-visible');
    // The hidden text field does not keep the keyboard.
    expect(document.activeElement?.id).not.toBe('pal-chat-input');
    expect(page.shell.callsOf('release_pet_keyboard_focus')).toHaveLength(1);
  });

  it('celebrates the return home while the pet pauses on the floor', async () => {
    const { page } = await talkingPage();
    const { state } = page.ctx;
    page.shell.deliver('pal-control-double', null);
    await run(page, 700);
    expect(state.mode).toBe('standby');
    page.shell.deliver('pal-control-double', null);
    // The drawn row at every display frame from the arrival home on.
    const drawn: { at: number; row: number }[] = [];
    for (let frame = 0; frame < 90 && (drawn.length === 0 || page.now() - drawn[0].at < 900); frame += 1) {
      page.frame(page.now() + 1000 / 60);
      await new Promise((resolve) => setTimeout(resolve, 0));
      if (state.mode === 'free') drawn.push({ at: page.now(), row: page.ctx.spriteFrame.row });
    }
    const arrival = drawn[0].at;
    expect(state.edge).toBe('floor');
    // The celebration row from the first frame after the arrival until the
    // rest ends; the rest is shorter than the celebration here.
    const duringRest = drawn.filter(({ at }) => at > arrival + 20 && at < arrival + 650);
    expect(duringRest.length).toBeGreaterThan(30);
    expect(duringRest.filter(({ row }) => row !== 8)).toEqual([]);
  });

  it('is ignored while a teleport runs, and so is the play toggle', async () => {
    const { page } = await talkingPage();
    const { state } = page.ctx;
    page.shell.deliver('pal-control-double', null);
    await run(page, 100);
    expect(state.teleport).not.toBeNull();
    page.shell.deliver('pal-control-double', null);
    page.shell.deliver('pal-play-toggle', null);
    await run(page, 600);
    expect(state.mode).toBe('standby');
    expect(state.playDesktopSnapshot).toBeNull();
  });

  it('without a cursor answer still enters standby, in place', async () => {
    const { page } = await talkingPage({ get_cursor_position: new Error('no pointer') });
    const { state } = page.ctx;
    state.lastPointer = null;
    const before = { x: state.x, y: state.y };
    page.shell.deliver('pal-control-double', null);
    await run(page, 700);
    expect(state.mode).toBe('standby');
    expect(state.x).toBeCloseTo(before.x, 0);
    expect(page.log.debug).toHaveBeenCalledWith('Cursor position unavailable:', expect.anything());
  });

  it('Escape in the composer closes it at once', async () => {
    const { page } = await talkingPage();
    page.shell.deliver('pal-control-double', null);
    await run(page, 700);
    const input = page.ctx.elements.chatInput!;
    input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }));
    expect(page.ctx.state.aiChat.active).toBe(false);
    expect(page.ctx.state.bubbleVisible).toBe(false);
    expect(bubbleClasses(page)).not.toContain('is-chat');
    expect(page.ctx.state.mode).toBe('standby');
  });
});

describe('play mode from the Alt double tap', () => {
  it('enters and leaves play, giving back the bubble that was up', async () => {
    const { page } = await talkingPage();
    const { state } = page.ctx;
    showBubbleMessage(page.ctx, 'still here', { placement: 'top' });
    await run(page, 50);
    page.shell.deliver('pal-play-toggle', null);
    await run(page, 50);
    expect(state.mode).toBe('play');
    expect(state.bubbleVisible).toBe(false);
    expect(document.body.dataset.palMode).toBe('play');

    page.shell.deliver('pal-play-toggle', null);
    await run(page, 50);
    expect(state.mode).toBe('free');
    expect(state.bubbleVisible).toBe(true);
    expect(page.ctx.elements.bubbleText?.textContent).toBe('still here');
    expect(document.body.dataset.palMode).toBe('free');
  });

  it('leaves play on a Control double tap instead of entering standby', async () => {
    const { page } = await talkingPage();
    page.shell.deliver('pal-play-toggle', null);
    await run(page, 50);
    page.shell.deliver('pal-control-double', null);
    await run(page, 50);
    expect(page.ctx.state.mode).toBe('free');
    expect(page.ctx.state.teleport).toBeNull();
  });
});

describe('the bubble', () => {
  it('sets texts as text, counts down with its bar, and gives its room back after the fade', async () => {
    const { page } = await talkingPage();
    const { state } = page.ctx;
    showBubbleMessage(page.ctx, '<img src=x onerror=alert(1)>', { placement: 'top', durationMs: 1000 });
    expect(page.ctx.elements.bubbleText?.textContent).toBe('<img src=x onerror=alert(1)>');
    expect(page.ctx.elements.bubble?.querySelector('img')).toBeNull();
    await run(page, 100);
    expect(bubbleClasses(page)).toEqual(expect.arrayContaining(['is-visible', 'has-progress']));
    const progress = Number(page.ctx.elements.bubbleProgress!.style.getPropertyValue('--bubble-progress'));
    expect(progress).toBeGreaterThan(0.8);
    expect(progress).toBeLessThan(1);
    // The bar moves every frame: the loop does not sleep during a countdown.
    expect(page.sleeping()).toBe(false);
    expect(page.pendingFrames()).toBe(1);

    await run(page, 1000);
    expect(state.bubbleVisible).toBe(false);
    expect(bubbleClasses(page)).not.toContain('is-visible');
    // The stylesheet fades it: the loop sleeps until the fading room ends.
    expect(page.sleeping()).toBe(true);
    // The fading room (240 ms) ends, then the placement goes back to the side.
    await run(page, 300);
    expect(state.bubbleClosingUntil).toBe(0);
    expect(state.bubblePlacement).toBe('side');
  });

  it('holds the countdown while hovered and gives the whole time again on leaving', async () => {
    const { page } = await talkingPage();
    const { state } = page.ctx;
    showBubbleMessage(page.ctx, 'hover me', { durationMs: 1000 });
    await run(page, 900);
    page.ctx.elements.bubble!.dispatchEvent(new PointerEvent('pointerenter'));
    await run(page, 2000, 50);
    expect(state.bubbleVisible).toBe(true);
    expect(bubbleClasses(page)).toContain('is-paused');
    // A bubble that opens no window starts nothing.
    expect(page.shell.callsOf('prepare_surface_window')).toEqual([]);
    page.ctx.elements.bubble!.dispatchEvent(new PointerEvent('pointerleave'));
    await run(page, 900);
    expect(state.bubbleVisible).toBe(true);
    await run(page, 200);
    expect(state.bubbleVisible).toBe(false);
  });
});

describe('what the bubble writes to the page', () => {
  // Each write restyles the bubble and costs the web view a rendering
  // update of the pet's window.
  it('moves the bar only when its drawn width changes by a pixel', async () => {
    const { page } = await talkingPage();
    // The default bubble is 236 x 0.7 = 165.2 px wide and its bar 165.2 -
    // 2 x 10 x 0.7 = 151.2 px: over a 5000 ms countdown the fill loses a
    // pixel every 33 ms: 30 moves in a second of 60 frames, give or take
    // the pixel the second starts and ends in.
    showBubbleMessage(page.ctx, 'a long countdown', { durationMs: 5000 });
    const bar = page.ctx.elements.bubbleProgress!.style;
    const moves: number[] = [];
    const startedAt = page.now();
    for (let frame = 0; frame < 60; frame += 1) {
      page.frame(page.now() + 1000 / 60);
      const value = Number(bar.getPropertyValue('--bubble-progress'));
      if (value !== moves.at(-1)) moves.push(value);
      // Never more than half a pixel (and the three decimals) off the
      // countdown.
      const remaining = 1 - (page.now() - startedAt) / 5000;
      expect(Math.abs(value - remaining) * 151.2).toBeLessThan(0.6);
    }
    expect(moves.length).toBeGreaterThanOrEqual(29);
    expect(moves.length).toBeLessThanOrEqual(32);
  });

  it('rewrites no class, tab stop or size that already holds its value', async () => {
    const { page } = await talkingPage();
    const bubble = page.ctx.elements.bubble!;
    showBubbleMessage(page.ctx, 'first', { durationMs: 3000 });
    await run(page, 100);
    // The DOM standard's `toggle` with a force that changes nothing writes
    // nothing (as in the web view); the test document writes anyway.
    const classes = bubble.classList;
    const toggle = classes.toggle.bind(classes);
    classes.toggle = (name: string, force?: boolean) =>
      force === undefined || classes.contains(name) !== force ? toggle(name, force) : force;
    const observer = new MutationObserver(() => undefined);
    observer.observe(bubble, { attributes: true, attributeOldValue: true });
    // The same kind of message again (a game's catch after a catch): the
    // text changes, the bubble's attributes do not.
    showBubbleMessage(page.ctx, 'second', { durationMs: 3000 });
    expect(observer.takeRecords().map((record) => [record.attributeName, record.oldValue, bubble.getAttribute(record.attributeName!)])).toEqual([]);
    observer.disconnect();
    expect(bubbleClasses(page)).toEqual(expect.arrayContaining(['is-visible', 'has-progress']));
    expect(bubble.hasAttribute('tabindex')).toBe(false);
  });
});

describe('the input permission hint', () => {
  it('is shown at once, then at most once per 12 s', async () => {
    const { page } = await talkingPage();
    const text = () => page.ctx.elements.bubbleText?.textContent;
    page.shell.deliver('pal-control-listener-status', 'permission-needed');
    expect(text()).toBe(CONTROL_PERMISSION_HINT);
    showBubbleMessage(page.ctx, 'something else');
    await run(page, 5000, 50);
    page.shell.deliver('pal-control-listener-status', 'permission-needed');
    expect(text()).toBe('something else');
    await run(page, 7100, 50);
    page.shell.deliver('pal-control-listener-status', 'permission-needed');
    expect(text()).toBe(CONTROL_PERMISSION_HINT);
  });

  it('is not shown when the listener is ready, nor when the status cannot be read', async () => {
    const { page } = await talkingPage({ get_control_permission_status: new Error('gone') });
    await run(page, 50);
    expect(page.ctx.state.bubbleVisible).toBe(false);
    expect(page.log.debug).toHaveBeenCalledWith('Control permission status unavailable:', 'gone');
    page.shell.deliver('pal-control-listener-status', 'ready');
    expect(page.ctx.state.bubbleVisible).toBe(false);
  });
});
