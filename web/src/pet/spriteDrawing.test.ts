// @vitest-environment happy-dom
import { afterEach, describe, expect, it } from 'vitest';
import { NATIVE_SPRITE_CLASS } from './nativeSprite';
import { bootPage, createPetPage, runPage, SCREEN, sheetPixels, type FakeShellOptions } from './testSupport';

// Idle (row 0) has 4 frames with the feet 10 pixels above the cell bottom;
// the running rows 1 and 2 have 3 frames each.
const SHEET = sheetPixels([[0, 1, 2, 3], [0, 1, 2], [0, 1, 2]], { columns: 4, gap: 10 });

function shellOptions(drawAnswer: unknown): FakeShellOptions {
  return {
    commands: {
      get_config: {},
      get_display_bounds: SCREEN,
      get_platform_windows: [],
      list_avatars: [],
      move_pet_window: null,
      draw_pet_sprite: drawAnswer,
    },
    sheets: { './assets/Ruruka/spritesheet.webp': SHEET },
  };
}

const shellWindow = window as unknown as Record<string, unknown>;
const pal = () => document.getElementById('pal') as HTMLElement;
const sprite = () => document.getElementById('pal-sprite') as HTMLElement;

describe('the sprite inside the application', () => {
  afterEach(() => {
    delete shellWindow.__MIREVAN__;
  });

  it('goes to the shell once for each new frame, with the window move of its step, and not to the page styles', async () => {
    shellWindow.__MIREVAN__ = {};
    const page = createPetPage(shellOptions(null));
    await bootPage(page);
    await runPage(page, 3000);

    const draws = page.shell.callsOf('draw_pet_sprite').map((call) => call.args.frame as Record<string, unknown>);
    expect(draws.length).toBeGreaterThan(3);
    const withoutWindow = draws.map(({ window: _window, ...frame }) => JSON.stringify(frame));
    for (let i = 1; i < withoutWindow.length; i += 1) expect(withoutWindow[i], `draw ${i}`).not.toBe(withoutWindow[i - 1]);
    // A walking pet's window follows it: some frames travel with the move.
    expect(draws.some((frame) => frame.window)).toBe(true);

    const last = draws[draws.length - 1];
    expect(last).toMatchObject({
      columns: 4,
      rows: 3,
      footOffset: 8,
      box: { x: 24, y: 24, width: 153.6, height: 166.4 },
      glow: false,
      scale: 1,
      opacity: 1,
      effectGlows: [],
      visible: true,
    });
    expect(String(last.sheet)).toMatch(/^[a-z]+:\/\/.*\/assets\/Ruruka\/spritesheet\.webp$/);
    expect(pal().classList.contains(NATIVE_SPRITE_CLASS)).toBe(true);
    // The page keeps the sheet on its element, but writes no frame there.
    expect(sprite().style.backgroundImage).toContain('spritesheet.webp');
    expect(sprite().style.backgroundPosition).toBe('');
  });

  it('draws with its own styles from then on when the shell refuses, and still moves the window', async () => {
    shellWindow.__MIREVAN__ = {};
    const page = createPetPage(shellOptions(new Error('this window draws no sprite')));
    await bootPage(page);
    await runPage(page, 1000);

    expect(page.shell.callsOf('draw_pet_sprite')).toHaveLength(1);
    expect(pal().classList.contains(NATIVE_SPRITE_CLASS)).toBe(false);
    expect(sprite().style.backgroundPosition).not.toBe('');
    expect(page.shell.callsOf('move_pet_window').length).toBeGreaterThan(0);
  });
});
