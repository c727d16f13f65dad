// @vitest-environment happy-dom
import { describe, expect, it, vi } from 'vitest';
import { showBubbleMessage } from './bubbleView';
import { px } from './core/tables';
import { palHeight, palWidth } from './geometry';
import { bootPage, createPetPage, runPage, SCREEN, standbyPageCommands, sheetPixels, type PetPage, TALK_FEATURES } from './testSupport';
import { installPetFeatures } from './boot';

const SHEET = sheetPixels([[0, 1], [0, 1], [0, 1], [0, 1], [0, 1], [0], [0, 1], [0, 1], [0, 1]], { columns: 2 });

async function gamePage({ shell = false } = {}) {
  const cursor = { available: true, x: 640, y: 300 };
  const page = createPetPage({
    commands: {
      get_config: { behavior: { rest_probability: 1, pause_min_ms: 600000, decision_min_ms: 1, decision_jitter_ms: 0 } },
      ...standbyPageCommands(cursor),
      show_play_game_menu: null,
      ...(shell ? { draw_pet_sprite: null, draw_play_game: null } : {}),
    },
    sheets: { './assets/Ruruka/spritesheet.webp': SHEET },
    ...(shell ? { shapeDrawn: false } : {}),
  });
  installPetFeatures(page.ctx, ['play', 'games', 'roaming', ...TALK_FEATURES, 'pointer']);
  await bootPage(page);
  page.shell.deliver('pal-play-toggle', null);
  await runPage(page, 500);
  return { page, cursor };
}

function choose(page: PetPage, game: string) {
  page.shell.deliver('pal-play-game-selected', game);
}

const texts = (page: PetPage) => [
  page.ctx.elements.playScoreLabel!.textContent,
  page.ctx.elements.playScoreValue!.textContent,
  page.ctx.elements.playScoreHint!.textContent,
];

const lastMove = (page: PetPage) => page.shell.callsOf('move_pet_window').at(-1)!.args;

describe('the game layer on the page', () => {
  it('starts the collect course on entering play: the pet stands on the first platform, the orbs drawn', async () => {
    const { page } = await gamePage();
    const { state, elements } = page.ctx;
    expect(state.playGame.platforms).toHaveLength(9);
    expect(elements.playGameLayer!.querySelectorAll('.play-platform')).toHaveLength(9);
    expect(elements.playGameLayer!.querySelectorAll('.play-collectible.play-collectible--coin')).toHaveLength(9);
    expect(elements.playGameLayer!.classList.contains('is-active')).toBe(true);
    expect(elements.playScoreboard!.classList.contains('is-active')).toBe(true);

    choose(page, 'coinRush');
    await runPage(page, 300);
    const first = state.playGame.platforms[0];
    expect(state.edge).toBe(first.id);
    expect(state.y + palHeight(page.ctx)).toBe(first.y);
    // The first orb hangs over the pet: touched at once.
    expect(state.playGame.score).toBe(1);
    expect(texts(page)).toEqual(['Platform Collect', '1 / 9', 'Round 1 • 8 left']);
    const orb = elements.playGameLayer!.querySelector(`[data-collectible-id="${state.playGame.collectibles[0].id}"]`)!;
    expect(orb.classList.contains('is-collected')).toBe(true);
    // The platform element is placed in window points.
    const element = elements.playGameLayer!.querySelector<HTMLElement>(`[data-platform-id="${first.id}"]`)!;
    expect(element.style.getPropertyValue('--platform-x')).toBe(px(first.x - Number(lastMove(page).x)));
  });

  it('spans the window over the work area in a field game, with the scoreboard at its top-right', async () => {
    const { page, cursor } = await gamePage();
    const { state } = page.ctx;
    choose(page, 'mouseTease');
    await runPage(page, 300);
    // The work area and no more: beyond it nothing of the game is shown.
    const move = lastMove(page);
    expect([move.x, move.y, move.width, move.height]).toEqual([SCREEN.left, SCREEN.top, SCREEN.width, SCREEN.height]);
    const root = document.documentElement.style;
    expect(root.getPropertyValue('--play-scoreboard-x')).toBe(`${1280 - 238 - Number(move.x)}px`);
    expect(root.getPropertyValue('--play-scoreboard-y')).toBe(`${24 - Number(move.y)}px`);
    // Only the sprite takes clicks.
    const input = page.shell.shapes.filter((shape) => shape.input).at(-1)!.input!;
    expect(input).toHaveLength(1);
    expect(input[0].width).toBeLessThanOrEqual(Math.ceil(palWidth(page.ctx)) + 1);

    // The lure follows the cursor; touching it scores with a bubble.
    const lure = state.playGame.collectibles[0];
    expect([lure.x, lure.y]).toEqual([640, 300]);
    cursor.x = state.x + palWidth(page.ctx) / 2;
    cursor.y = state.y + palHeight(page.ctx) / 2;
    await runPage(page, 200);
    expect(state.playGame.score).toBe(1);
    expect(texts(page)).toEqual(['Mouse Teaser', '1', 'Lure catches • Round 2']);
    expect(page.ctx.elements.bubbleText!.textContent).toBe('抓到逗猫棒！');
    expect(page.shell.callsOf('move_pet_window').at(-1)!.args).toEqual(move);
  });

  it('draws a shown game at most 15 times a second, also while a bubble counts down', async () => {
    const { page } = await gamePage();
    choose(page, 'rainning');
    await runPage(page, 300);
    showBubbleMessage(page.ctx, 'counting', { durationMs: 3000 });
    const drop = page.ctx.state.playGame.collectibles.find((item) => !item.collected)!;
    const startY = drop.y;
    const ticks = vi.spyOn(page.runtime, 'tick');
    await runPage(page, 1000);
    // 60 display frames; each frame waits 66 ms and takes the next one.
    expect(ticks.mock.calls.length).toBeGreaterThanOrEqual(10);
    expect(ticks.mock.calls.length).toBeLessThanOrEqual(16);
    // The drops fall as far as at the display rate (their speed is at least
    // the rain's least speed of points a second), unless caught or renewed.
    if (!drop.collected && drop.y > startY) expect(drop.y - startY).toBeGreaterThan(100);
    expect(page.ctx.state.bubbleVisible).toBe(true);
  });

  // Inside the application the shell draws the game: the page steps it
  // every display frame from a timer, and asks for no animation frame (each
  // costs the web view a rendering update of the pet's window).
  it('steps a game the shell draws every 1/60 s, woken every third step without animation frames, a bubble bar in steps', async () => {
    const shellWindow = window as unknown as Record<string, unknown>;
    shellWindow.__MIREVAN__ = {};
    try {
      const { page } = await gamePage({ shell: true });
      choose(page, 'rainning');
      await runPage(page, 1000);
      expect(page.shell.callsOf('draw_play_game').length).toBeGreaterThan(0);
      const ticks = vi.spyOn(page.runtime, 'tick');
      const games = page.ctx.features.games;
      const collect = games.stepCollection;
      const times: number[] = [];
      games.stepCollection = (now) => {
        times.push(now);
        collect(now);
      };
      let framesAsked = 0;
      for (let frame = 0; frame < 60; frame += 1) {
        page.frame(page.now() + 1000 / 60);
        await new Promise((resolve) => setTimeout(resolve, 0));
        if (page.pendingFrames() > 0) framesAsked += 1;
      }
      expect(ticks.mock.calls.length).toBeGreaterThanOrEqual(18);
      expect(ticks.mock.calls.length).toBeLessThanOrEqual(22);
      expect(framesAsked).toBeLessThanOrEqual(2);
      // Every 1/60 s step is decided, each at its own time.
      expect(times.length).toBeGreaterThanOrEqual(57);
      for (let index = 1; index < times.length; index += 1) expect(times[index] - times[index - 1]).toBeCloseTo(1000 / 60, 6);
      // The scenes sent stand at a step's time, as the tokens' places do.
      const scenes = page.shell
        .callsOf('draw_play_game')
        .map((call) => (call.args as { scene: { time: number } }).scene.time)
        .filter((time) => time >= times[0]);
      expect(scenes.length).toBeGreaterThan(0);
      for (const time of scenes) expect(times.some((step) => Math.abs(step - time) < 1e-6)).toBe(true);
      // A game chosen again later is sent as it stands then.
      const sentBefore = page.shell.callsOf('draw_play_game').length;
      page.shell.deliver('pal-play-toggle', null);
      await runPage(page, 3000);
      page.shell.deliver('pal-play-toggle', null);
      choose(page, 'rainning');
      const chosenAt = page.now();
      await runPage(page, 10);
      const shown = page.shell
        .callsOf('draw_play_game')
        .slice(sentBefore)
        .map((call) => (call.args as { scene: { visible: boolean; time: number } }).scene);
      const first = shown.find((scene) => scene.visible)!;
      expect(first.time).toBeGreaterThanOrEqual(chosenAt - 1);
      // A counting bubble's bar moves in steps of its own, at most 15 a
      // second, on the same timer; only the sprite's own frame changes (the
      // page plays its row meanwhile) take animation frames.
      showBubbleMessage(page.ctx, 'counting', { durationMs: 3000 });
      await runPage(page, 100);
      const bar = page.ctx.elements.bubbleProgress!.style;
      const moves: string[] = [];
      framesAsked = 0;
      for (let frame = 0; frame < 60; frame += 1) {
        page.frame(page.now() + 1000 / 60);
        await new Promise((resolve) => setTimeout(resolve, 0));
        if (page.pendingFrames() > 0) framesAsked += 1;
        const value = bar.getPropertyValue('--bubble-progress');
        if (value !== moves.at(-1)) moves.push(value);
      }
      expect(framesAsked).toBeLessThanOrEqual(8);
      expect(moves.length).toBeGreaterThanOrEqual(10);
      expect(moves.length).toBeLessThanOrEqual(16);
      expect(Number(moves.at(-1))).toBeLessThan(Number(moves[0]) - 0.25);
    } finally {
      delete shellWindow.__MIREVAN__;
    }
  });

  it('steps a game with a counting bubble without restyling the whole page for what it does not show', async () => {
    const { page } = await gamePage();
    choose(page, 'rainning');
    await runPage(page, 300);
    showBubbleMessage(page.ctx, 'counting', { durationMs: 3000 });
    await runPage(page, 100);
    const root = page.ctx.env.document.documentElement;
    const rootChanges: string[] = [];
    const observer = new MutationObserver((records) => {
      for (const record of records) {
        const before = new Map((record.oldValue ?? '').split(';').map((part) => part.split(':').map((text) => text.trim()) as [string, string]));
        for (const part of (root.getAttribute('style') ?? '').split(';')) {
          const [name, value] = part.split(':').map((text) => text.trim());
          if (name && before.get(name) !== value) rootChanges.push(name);
        }
      }
    });
    observer.observe(root, { attributes: true, attributeFilter: ['style'], attributeOldValue: true });
    const bar = page.ctx.elements.bubbleProgress!;
    const barBefore = Number(bar.style.getPropertyValue('--bubble-progress'));
    // The pet runs about: its layout changes, the teleport vortices do not show.
    page.ctx.state.x += 40;
    page.ctx.state.lastLayout = null;
    await runPage(page, 1000);
    await Promise.resolve();
    observer.disconnect();
    const barAfter = Number(bar.style.getPropertyValue('--bubble-progress'));
    expect(barAfter).toBeLessThan(barBefore - 0.2);
    expect(rootChanges.filter((name) => name.startsWith('--bubble-progress') || name.startsWith('--teleport-'))).toEqual([]);
  });

  it('hides the layer when play ends and resumes the same game and score on return', async () => {
    const { page } = await gamePage();
    const { state, elements } = page.ctx;
    choose(page, 'bossDodge');
    await runPage(page, 2100);
    const score = state.playGame.score;
    expect(score).toBeGreaterThanOrEqual(1);
    const hazards = state.playGame.collectibles.map((item) => item.id);
    expect(lastMove(page).width).toBe(SCREEN.width);
    page.shell.deliver('pal-play-toggle', null);
    await runPage(page, 3000);
    expect(state.mode).not.toBe('play');
    // The window is the pet's own again.
    expect(Number(lastMove(page).width)).toBeLessThan(palWidth(page.ctx) + 100);
    expect(elements.playGameLayer!.classList.contains('is-active')).toBe(false);
    expect(elements.playScoreboard!.classList.contains('is-active')).toBe(false);
    expect(state.playGame.score).toBe(score);
    page.shell.deliver('pal-play-toggle', null);
    await runPage(page, 100);
    expect(state.playGame.collectibles.map((item) => item.id)).toEqual(hazards);
    expect(texts(page)[1]).toBe(`${state.playGame.score}s`);
    expect(state.playGame.score).toBeLessThanOrEqual(score + 1);
  });

  it('shows nothing of the layer in the raw game; a pet on a game platform falls', async () => {
    const { page } = await gamePage();
    const { state, elements } = page.ctx;
    choose(page, 'coinRush');
    await runPage(page, 100);
    expect(state.edge).toMatch(/^game:/);
    choose(page, 'raw');
    await runPage(page, 50);
    expect(elements.playGameLayer!.children).toHaveLength(0);
    expect(elements.playScoreboard!.classList.contains('is-active')).toBe(false);
    expect(state.edge === 'falling' || state.edge === 'floor').toBe(true);
    await runPage(page, 1500);
    expect(state.edge).toBe('floor');
  });

  it('throws the pet in the basket game; the other games only drop it', async () => {
    const { page } = await gamePage();
    const { state } = page.ctx;
    choose(page, 'basketToss');
    await runPage(page, 100);
    expect(state.edge).toBe('floor');
    page.ctx.features.games.releaseBasketThrow(1000, -1000);
    expect(state.edge).toBe('jumping');
    expect([state.vx, state.vy]).toEqual([580, -580]);
    expect(state.playGame.throwControlUntil).toBe(page.now() + 860);
    await runPage(page, 400);
    // No arrow held: the flight keeps its horizontal speed inside the window.
    expect(state.vx).toBe(580);
  });
});
