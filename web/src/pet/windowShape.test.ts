// @vitest-environment happy-dom
import { describe, expect, it } from 'vitest';
import { closeVisibleBubble, showBubbleMessage } from './bubbleView';
import type { Rect } from './core/layout';
import { bootPage, createPetPage, runPage as run, sheetPixels, standbyPageCommands, type PetPage, TALK_FEATURES } from './testSupport';
import { installPetFeatures } from './boot';

const SHEET = sheetPixels([[0, 1, 2, 3], [0, 1, 2], [0, 1, 2], [0, 1], [0, 1], [0], [0, 1], [0, 1], [0, 1]], {
  columns: 4,
  gap: 10,
});

// A page without a compositor (the shell draws the window to the visible
// shape) whose bubble has the box the layout gives it, as in a browser: the
// element keeps its box while it is hidden.
async function shapedPage(): Promise<PetPage> {
  const page = createPetPage({
    commands: { get_config: { behavior: { liveliness: 0 } }, ...standbyPageCommands({ available: true, x: 640, y: 300 }) },
    sheets: { './assets/Ruruka/spritesheet.webp': SHEET },
    shapeDrawn: true,
  });
  installPetFeatures(page.ctx, ['roaming', ...TALK_FEATURES]);
  page.ctx.elements.bubble!.getBoundingClientRect = () => {
    const piece = page.ctx.appliedLayout?.pieces.find((one) => one.kind === 'bubble');
    return piece ? new DOMRect(piece.x, piece.y, piece.width, piece.height) : new DOMRect(0, 0, 0, 0);
  };
  await bootPage(page);
  return page;
}

function visibleShape(page: PetPage): Rect[] {
  const sent = page.shell.shapes.filter((message) => 'visible' in message);
  return sent.at(-1)?.visible ?? [];
}

const overlaps = (rects: readonly Rect[], box: Rect) =>
  rects.some((rect) => rect.x < box.x + box.width && box.x < rect.x + rect.width && rect.y < box.y + box.height && box.y < rect.y + rect.height);

describe('the drawn window shape', () => {
  it('holds a shown bubble and lets it go at once when it closes, though its room stays while it would fade', async () => {
    const page = await shapedPage();
    showBubbleMessage(page.ctx, 'a message', { placement: 'top', durationMs: 5000 });
    await run(page, 200);
    const box = page.ctx.appliedLayout!.pieces.find((piece) => piece.kind === 'bubble')!;
    expect(overlaps(visibleShape(page), box)).toBe(true);

    // Closed: the stylesheet hides it in one step without a compositor,
    // while the layout keeps its room for the fade. A layout then (the pet
    // moving) must not draw the box the page no longer paints.
    closeVisibleBubble(page.ctx, page.now());
    void page.ctx.requestLayout({ reason: 'physics-tick', visibility: 'visible' });
    await run(page, 100);
    expect(page.ctx.state.bubbleClosingUntil).toBeGreaterThan(page.now());
    expect(page.ctx.appliedLayout!.pieces.some((piece) => piece.kind === 'bubble')).toBe(true);
    expect(overlaps(visibleShape(page), box)).toBe(false);
  });
});
