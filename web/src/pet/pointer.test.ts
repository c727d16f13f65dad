// @vitest-environment happy-dom
import { describe, expect, it } from 'vitest';
import { palHeight, palWidth } from './geometry';
import { bootPage, createPetPage, runPage, standbyPageCommands, sheetPixels, type PetPage, TALK_FEATURES } from './testSupport';
import { installPetFeatures } from './boot';

const SHEET = sheetPixels([[0, 1], [0, 1], [0, 1], [0, 1], [0, 1], [0], [0, 1], [0, 1], [0, 1]], { columns: 2 });

async function pointerPage(cursor = { available: true, x: 0, y: 0 }) {
  const page = createPetPage({
    commands: {
      get_config: { behavior: { rest_probability: 1, pause_min_ms: 600000, decision_min_ms: 1, decision_jitter_ms: 0 } },
      ...standbyPageCommands(cursor),
      set_avatar_size: (args: Record<string, unknown>) => ({ avatar: { size: args.size } }),
    },
    sheets: { './assets/Ruruka/spritesheet.webp': SHEET },
  });
  installPetFeatures(page.ctx, ['roaming', ...TALK_FEATURES, 'pointer']);
  await bootPage(page);
  return { page, cursor };
}

// Moves have movement unless told otherwise: WebKit's own repeats of an
// earlier position have none.
function pointerEvent(type: string, point: { x: number; y: number }, init: PointerEventInit = {}) {
  const movement = type === 'pointermove' ? { movementX: 1, movementY: 1 } : {};
  return new PointerEvent(type, { button: 0, pointerId: 1, screenX: point.x, screenY: point.y, bubbles: true, cancelable: true, ...movement, ...init });
}

function palCentre(page: PetPage) {
  const { state } = page.ctx;
  return { x: state.x + palWidth(page.ctx) / 2, y: state.y + palHeight(page.ctx) / 2 };
}

describe('dragging the pet', () => {
  it('follows the pointer, then falls from where it was let go and lands on the floor', async () => {
    const { page, cursor } = await pointerPage();
    const { state } = page.ctx;
    const start = palCentre(page);
    page.ctx.elements.pal!.dispatchEvent(pointerEvent('pointerdown', start));
    // The global report of the same press finds the drag running.
    Object.assign(cursor, start);
    page.shell.deliver('pal-global-pointer', 'left-down');
    await page.settle();
    expect(state.dragging).toMatchObject({ source: 'local' });

    const grab = { x: start.x - state.x, y: start.y - state.y };
    page.ctx.elements.pal!.dispatchEvent(pointerEvent('pointermove', { x: 700, y: 200 }));
    expect([state.x, state.y]).toEqual([700 - grab.x, 200 - grab.y]);
    // The physics holds still while the pet is held.
    await runPage(page, 200);
    expect([state.x, state.y]).toEqual([700 - grab.x, 200 - grab.y]);

    page.ctx.elements.pal!.dispatchEvent(pointerEvent('pointerup', { x: 700, y: 200 }));
    Object.assign(cursor, { x: 700, y: 200 });
    page.shell.deliver('pal-global-pointer', 'left-up');
    expect(state.dragging).toBeNull();
    expect(state.edge).toBe('falling');
    await runPage(page, 2000);
    expect(state.edge).not.toBe('falling');
    expect(state.y + palHeight(page.ctx)).toBeCloseTo(800, 6);
  });

  it('starts a drag from a global press on the pet that the page never saw', async () => {
    const { page, cursor } = await pointerPage();
    Object.assign(cursor, palCentre(page));
    page.shell.deliver('pal-global-pointer', 'left-down');
    await page.settle();
    expect(page.ctx.state.dragging).toMatchObject({ source: 'global' });
    Object.assign(cursor, { x: cursor.x + 300, y: cursor.y - 200 });
    page.shell.deliver('pal-global-pointer', 'left-dragged');
    await page.settle();
    expect(palCentre(page).x).toBeCloseTo(cursor.x, 6);
    page.shell.deliver('pal-global-pointer', 'left-up');
    await page.settle();
    expect(page.ctx.state.dragging).toBeNull();
  });

  it('takes the grab from the page press when the global report of it came first, with the cursor already further on', async () => {
    const { page, cursor } = await pointerPage();
    const { state } = page.ctx;
    const standing = { x: state.x, y: state.y };
    const press = palCentre(page);
    Object.assign(cursor, { x: press.x + 40, y: press.y - 30 });
    page.shell.deliver('pal-global-pointer', 'left-down');
    await page.settle();
    expect(state.dragging).toMatchObject({ source: 'global' });

    page.ctx.elements.pal!.dispatchEvent(pointerEvent('pointerdown', press));
    expect(state.dragging).toMatchObject({ source: 'local', pointerId: 1, moved: true });
    expect(state.x).toBeCloseTo(standing.x + 40, 6);
    expect(state.y).toBeCloseTo(standing.y - 30, 6);
    const to = { x: press.x + 300, y: press.y - 200 };
    page.ctx.elements.pal!.dispatchEvent(pointerEvent('pointermove', to));
    expect(state.x).toBeCloseTo(standing.x + 300, 6);
    expect(state.y).toBeCloseTo(standing.y - 200, 6);
    page.ctx.elements.pal!.dispatchEvent(pointerEvent('pointerup', to));
    expect(state.dragging).toBeNull();
  });

  it('ignores the moves without movement that repeat an earlier pointer position while the pet is held', async () => {
    const { page } = await pointerPage();
    const { state } = page.ctx;
    const pal = page.ctx.elements.pal!;
    const start = palCentre(page);
    pal.dispatchEvent(pointerEvent('pointerdown', start));
    pal.dispatchEvent(pointerEvent('pointermove', { x: 700, y: 200 }));
    const held = [state.x, state.y];
    pal.dispatchEvent(pointerEvent('pointermove', start, { movementX: 0, movementY: 0 }));
    expect([state.x, state.y]).toEqual(held);
    expect(state.lastPointer).toMatchObject({ x: 700, y: 200 });
    pal.dispatchEvent(pointerEvent('pointerup', { x: 700, y: 200 }));
    expect(state.dragging).toBeNull();
  });

  it('ignores a global press beside the pet', async () => {
    const { page, cursor } = await pointerPage();
    Object.assign(cursor, { x: page.ctx.state.x - 10, y: page.ctx.state.y });
    page.shell.deliver('pal-global-pointer', 'left-down');
    await page.settle();
    expect(page.ctx.state.dragging).toBeNull();
  });
});

describe('clicks', () => {
  it('in standby opens the composer, and a second click closes it', async () => {
    const { page } = await pointerPage({ available: true, x: 640, y: 300 });
    const { state } = page.ctx;
    page.shell.deliver('pal-control-double', null);
    await runPage(page, 1500);
    expect(state.mode).toBe('standby');
    const click = () => {
      const at = palCentre(page);
      page.ctx.elements.pal!.dispatchEvent(pointerEvent('pointerdown', at));
      page.ctx.elements.pal!.dispatchEvent(pointerEvent('pointerup', { x: at.x + 2, y: at.y - 2 }));
    };
    click();
    expect(state.aiChat.active).toBe(false);
    expect(state.bubbleVisible).toBe(false);
    click();
    expect(state.aiChat.active).toBe(true);
    expect(state.bubbleVisible).toBe(true);
    click();
    expect(state.aiChat.active).toBe(false);
    expect(state.bubbleVisible).toBe(false);
  });

  it('tells one joke for a right click seen both ways, and none outside free mode', async () => {
    const { page, cursor } = await pointerPage();
    const { state } = page.ctx;
    Object.assign(cursor, palCentre(page));
    page.shell.deliver('pal-global-pointer', 'right-down');
    await page.settle();
    const joke = page.ctx.elements.bubbleText!.textContent;
    expect(state.bubbleVisible).toBe(true);
    page.ctx.elements.pal!.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true }));
    expect(page.ctx.elements.bubbleText!.textContent).toBe(joke);
    expect(state.bubbleAutoHideStartedAt).toBe(page.now());

    state.bubbleVisible = false;
    state.mode = 'play';
    await runPage(page, 300);
    page.ctx.elements.pal!.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true }));
    page.shell.deliver('pal-global-pointer', 'right-down');
    await page.settle();
    expect(state.bubbleVisible).toBe(false);
  });
});

describe('the wheel while the pet is held', () => {
  it('resizes one step per notch and saves the size once, 220 ms after the last', async () => {
    const { page } = await pointerPage();
    const { state, config } = page.ctx;
    const at = palCentre(page);
    page.ctx.elements.pal!.dispatchEvent(pointerEvent('pointerdown', at));
    const wheel = () => {
      // Turned up, away from the user: the pet grows.
      const event = new WheelEvent('wheel', { deltaY: -1, cancelable: true, bubbles: true });
      window.dispatchEvent(event);
      return event;
    };
    for (let notch = 0; notch < 5; notch += 1) {
      expect(wheel().defaultPrevented).toBe(true);
      await runPage(page, 100);
    }
    expect(config.avatar.size).toBeCloseTo(1.05, 10);
    // The grabbed point is still under the pointer.
    const ratio = (at.x - state.x) / palWidth(page.ctx);
    expect(ratio).toBeCloseTo(0.5, 6);
    expect(page.shell.callsOf('set_avatar_size')).toEqual([]);
    await runPage(page, 250);
    expect(page.shell.callsOf('set_avatar_size').map((call) => call.args.size)).toEqual([config.avatar.size]);

    page.ctx.elements.pal!.dispatchEvent(pointerEvent('pointerup', at));
    // Without a drag the wheel is left alone.
    expect(wheel().defaultPrevented).toBe(false);
    expect(config.avatar.size).toBeCloseTo(1.05, 10);
  });
});
