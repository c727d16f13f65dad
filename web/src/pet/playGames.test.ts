// @vitest-environment happy-dom
import { describe, expect, it, vi } from 'vitest';
import { showBubbleMessage } from './bubbleView';
import { px } from './core/tables';
import { palHeight, palWidth } from './geometry';
import { bootPage, createPetPage, runPage, SCREEN, standbyPageCommands, sheetPixels, type PetPage, TALK_FEATURES } from './testSupport';
import { installPetFeatures } from './boot';
import { bubbleDisplayDuration } from './core/talk/bubbleTiming';
import { placeAt } from './core/place';

const SHEET = sheetPixels([[0, 1], [0, 1], [0, 1], [0, 1], [0, 1], [0], [0, 1], [0, 1], [0, 1]], { columns: 2 });

async function gamePage({ shell = false, cursor = { available: true, x: 640, y: 300 } } = {}) {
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

  it('sends a game bubble to the shell drawing the game, once, and leaves the page bubble and the window alone', async () => {
    const shellWindow = window as unknown as Record<string, unknown>;
    shellWindow.__MIREVAN__ = {};
    try {
      const { page, cursor } = await gamePage({ shell: true });
      const { state, layout } = page.ctx;
      choose(page, 'mouseTease');
      await runPage(page, 300);
      const move = lastMove(page);
      const sentBefore = page.shell.callsOf('draw_play_game').length;
      cursor.x = state.x + palWidth(page.ctx) / 2;
      cursor.y = state.y + palHeight(page.ctx) / 2;
      await runPage(page, 200);
      expect(state.playGame.score).toBe(1);
      type Bubble = { id: number; text: string; durationMs: number; elapsedMs: number; x: number; y: number; width: number; below: boolean };
      const bubbles = page.shell
        .callsOf('draw_play_game')
        .slice(sentBefore)
        .map((call) => (call.args as { scene: { bubble?: Bubble } }).scene.bubble)
        .filter((bubble): bubble is Bubble => bubble !== undefined);
      expect(bubbles.length).toBeGreaterThan(0);
      const bubble = bubbles[0];
      expect(bubble.text).toBe('抓到逗猫棒！');
      expect(bubble.durationMs).toBe(bubbleDisplayDuration('抓到逗猫棒！'));
      expect(bubble.elapsedMs).toBeLessThan(50);
      // Above the sprite, centred on it, against the pet window's origin.
      const applied = page.ctx.appliedLayout!;
      expect(bubble.below).toBe(false);
      expect(bubble.width).toBe(layout.bubbleWidth);
      expect(bubble.x).toBeCloseTo(applied.palX + palWidth(page.ctx) / 2 - layout.bubbleWidth / 2, 6);
      expect(bubble.y).toBeLessThan(applied.palY - layout.bubbleGap - layout.bubbleHeight + 1);
      // One bubble, however often the scene went out with it.
      expect(new Set(bubbles.map((sent) => sent.id)).size).toBe(1);
      // The page's own bubble stays hidden and the window keeps its place and size.
      expect(state.bubbleVisible).toBe(false);
      expect(page.ctx.elements.bubbleText!.textContent).not.toBe('抓到逗猫棒！');
      expect(lastMove(page)).toEqual(move);
      // Its time up, the shell puts it away itself: no scene goes out for it.
      cursor.x = SCREEN.left + 20;
      cursor.y = SCREEN.top + 20;
      await runPage(page, 200);
      const sentThen = page.shell.callsOf('draw_play_game').length;
      await runPage(page, bubble.durationMs);
      expect(page.shell.callsOf('draw_play_game').slice(sentThen)).toHaveLength(0);
    } finally {
      delete shellWindow.__MIREVAN__;
    }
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
    // 60 display frames; each frame waits 66 ms and takes the next one
    // (16 in a second when the first comes at its start), and a wake (the
    // bubble's message, a window move's answer) steps once more at once.
    expect(ticks.mock.calls.length).toBeGreaterThanOrEqual(10);
    expect(ticks.mock.calls.length).toBeLessThanOrEqual(17);
    // The drops fall as far as at the display rate (their speed is at least
    // the rain's least speed of points a second), unless caught or renewed.
    if (!drop.collected && drop.y > startY) expect(drop.y - startY).toBeGreaterThan(100);
    expect(page.ctx.state.bubbleVisible).toBe(true);
  });

  // Inside the application the shell draws the game: the page steps it
  // every display frame from a timer, and asks for no animation frame (each
  // costs the web view a rendering update of the pet's window).
  it('steps a game the shell draws every 1/60 s without animation frames, woken for its decisions, a bubble bar in steps', async () => {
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
      // The pet rests: the page wakes only for the game's decisions.
      expect(ticks.mock.calls.length).toBeLessThanOrEqual(10);
      expect(framesAsked).toBeLessThanOrEqual(2);
      page.ctx.wake();
      page.frame(page.now());
      // Every 1/60 s step is decided, each at its own time.
      expect(times.length).toBeGreaterThanOrEqual(59);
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

// A field game the shell draws, the pet resting on the floor: played with
// the page woken for every step, or left to sleep until its decisions.
interface RestingCase {
  draws: number;
  cursorOnPet?: boolean;
  // A drop put over the pet, so that it is caught.
  dropOnPet?: boolean;
  // The frame at which the right arrow is pressed.
  keyAt?: number;
  // The most wakes a second while the pet rests.
  wakes?: number;
  // Woken from outside (a command's answer, an event) every this many
  // frames, between two steps.
  outsideWakeEvery?: number;
}

async function restingGame(game: string, everyStep: boolean, { draws, cursorOnPet, dropOnPet, keyAt, outsideWakeEvery }: RestingCase) {
  const shellWindow = window as unknown as Record<string, unknown>;
  shellWindow.__MIREVAN__ = {};
  try {
    const cursor = { available: cursorOnPet !== undefined, x: 640, y: 300 };
    const { page } = await gamePage({ shell: true, cursor });
    const { state } = page.ctx;
    for (let draw = 0; draw < draws; draw += 1) page.ctx.random.randomBetween(0, 1);
    if (cursorOnPet) Object.assign(cursor, { x: state.x + palWidth(page.ctx) / 2, y: state.y + palHeight(page.ctx) / 2 });
    choose(page, game);
    if (dropOnPet) Object.assign(state.playGame.collectibles[1], { x: state.x + palWidth(page.ctx) / 2, y: state.y - 150 });
    const ticks = vi.spyOn(page.runtime, 'tick');
    const steps: number[] = [];
    // The steps that decided something the shell must be told: a catch, a
    // hit or a score tick, a drop placed at the top again.
    const decisions: number[] = [];
    const collect = page.ctx.features.games.stepCollection;
    const look = () => [state.playGame.score, state.playGame.round, ...state.playGame.collectibles.map((item) => item.y)];
    let before = look();
    page.ctx.features.games.stepCollection = (now) => {
      steps.push(now);
      collect(now);
      const after = look();
      const moved = state.playGame.collectibles.some((item, index) => item.style === 'rain' && item.y < before[2 + index]);
      if (moved || after[0] !== before[0] || after[1] !== before[1]) decisions.push(now);
      before = after;
    };
    const start = page.now();
    // Six seconds.
    const frames = 360;
    for (let frame = 1; frame <= frames; frame += 1) {
      if (everyStep) page.ctx.wake();
      if (frame === keyAt) page.ctx.elements.pal!.dispatchEvent(new KeyboardEvent('keydown', { bubbles: true, key: 'ArrowRight', code: 'ArrowRight' }));
      page.frame(start + (frame * 1000) / 60);
      // Two wakes a few ms apart, as a command asked in a frame and
      // answered at once: the second runs no step.
      if (outsideWakeEvery && frame % outsideWakeEvery === 0) {
        for (const part of [0.25, 0.5]) {
          page.frame(start + ((frame + part) * 1000) / 60);
          page.ctx.wake();
          page.frame(page.now());
        }
      }
      await new Promise((resolve) => setTimeout(resolve, 0));
    }
    // The steps due by the end run now.
    page.ctx.wake();
    page.frame(start + (frames * 1000) / 60);
    const game_ = state.playGame;
    return {
      ticks: ticks.mock.calls.length,
      tickTimes: ticks.mock.calls.map((call) => call[1]),
      decisions,
      steps: steps.length,
      score: game_.score,
      round: game_.round,
      tokens: game_.collectibles.map((item) => ({ id: item.id, x: item.x, y: item.y, vx: item.vx ?? 0 })),
      pet: { x: state.x, y: state.y, vx: state.vx },
      sent: page.shell.callsOf('draw_play_game').length,
    };
  } finally {
    delete shellWindow.__MIREVAN__;
  }
}

describe('a field game the shell draws, while the pet rests', () => {
  it.each<[string, RestingCase]>([
    ['rainning', { draws: 0, wakes: 5 }],
    ['rainning', { draws: 7, dropOnPet: true }],
    ['rainning', { draws: 19, dropOnPet: true }],
    ['rainning', { draws: 3, keyAt: 200 }],
    ['bossDodge', { draws: 0, wakes: 5 }],
    ['bossDodge', { draws: 5 }],
    ['mouseTease', { draws: 0, cursorOnPet: true }],
    // The cursor is asked every 70 ms, found or not.
    ['mouseTease', { draws: 3, cursorOnPet: false, wakes: 15 }],
  ])('plays %s as stepping every frame, woken only for its decisions (%o)', async (game, options) => {
    const reference = await restingGame(game, true, options);
    const asleep = await restingGame(game, false, options);
    expect(asleep.steps).toBe(reference.steps);
    expect([asleep.score, asleep.round]).toEqual([reference.score, reference.round]);
    expect(asleep.tokens.map((token) => token.id)).toEqual(reference.tokens.map((token) => token.id));
    asleep.tokens.forEach((token, index) => {
      expect(token.x).toBeCloseTo(reference.tokens[index].x, 6);
      expect(token.y).toBeCloseTo(reference.tokens[index].y, 6);
      expect(token.vx).toBeCloseTo(reference.tokens[index].vx, 6);
    });
    expect(asleep.pet.x).toBeCloseTo(reference.pet.x, 6);
    expect(asleep.pet.y).toBeCloseTo(reference.pet.y, 6);
    if (options.dropOnPet) expect(asleep.score).toBeGreaterThan(0);
    if (options.wakes) expect(asleep.ticks).toBeLessThanOrEqual(options.wakes * 6);
    // Each decision is run, and so sent, at the wake it falls due for.
    expect(asleep.decisions.length).toBe(reference.decisions.length);
    asleep.decisions.forEach((time, index) => expect(time).toBeCloseTo(reference.decisions[index], 6));
    // (Once the pet runs, every third step.)
    if (options.keyAt) return;
    // (Less than a step late when the last wake was off the steps' times.)
    for (const time of asleep.decisions) expect(asleep.tickTimes.some((tick) => tick > time - 1e-6 && tick < time + 1000 / 60 - 1e-6)).toBe(true);
  });

  // A wake between two steps runs none: the tokens still stand where the
  // last step put them, and the shell, playing their paths, shows them
  // there too.
  it.each([['rainning'], ['bossDodge'], ['mouseTease']])('sends %s no scene for a wake from outside between two steps', async (game) => {
    const options = { draws: 0, cursorOnPet: game === 'mouseTease' ? false : undefined };
    const quiet = await restingGame(game, false, options);
    const woken = await restingGame(game, false, { ...options, outsideWakeEvery: 20 });
    expect(woken.ticks).toBeGreaterThan(quiet.ticks + 10);
    expect(woken.steps).toBe(quiet.steps);
    expect(woken.decisions).toEqual(quiet.decisions);
    expect(woken.sent).toBe(quiet.sent);
  });
});

// The steered pet moves alike in every game, whether the page steps it
// every display frame (a field game) or sleeps while it rests and hands its
// runs and jumps to the shell (the raw and the collect game). A tap of Space
// (its release reaches the page 12 ms after its press, the loop woken in
// between) gives the short hop; an arrow held 0.6 s from a stand runs about
// 102 points with the slide to a stop.
describe('the steered pet in every game', () => {
  const press = (type: 'keydown' | 'keyup', name: string) =>
    document.getElementById('pal')!.dispatchEvent(new KeyboardEvent(type, { key: name, code: name, bubbles: true, cancelable: true }));

  // Where the pet shows: where the shell carries it, else where it stands.
  const shown = (page: PetPage) => placeAt(page.ctx.state, page.now());

  async function restingIn(game: string, shell: boolean) {
    const shellWindow = window as unknown as Record<string, unknown>;
    if (shell) shellWindow.__MIREVAN__ = {};
    const { page } = await gamePage({ shell });
    choose(page, game);
    await runPage(page, 2000);
    expect(page.ctx.state.behavior).toBe('attached');
    expect(page.ctx.state.vx).toBe(0);
    return page;
  }

  // A field game the shell draws steps the pet on its own clock, every
  // display frame: a key takes effect at its next step, one step (2.8
  // points of a run) late at most.
  it.each([
    ['raw', true, 1.5],
    ['coinRush', true, 1.5],
    ['rainning', true, 2.9],
    ['raw', false, 1.5],
  ])('in %s (shell drawing: %s) runs within %s points', async (game, shell, tolerance) => {
    try {
      const page = await restingIn(game, shell);
      const rises: number[] = [];
      for (let tap = 0; tap < 3; tap += 1) {
        // Each tap at another phase of the loop's steps.
        await runPage(page, 500 + tap * 7);
        const floor = shown(page).y;
        let top = floor;
        press('keydown', ' ');
        page.frame(page.now() + 2);
        await page.settle();
        page.frame(page.now() + 10);
        press('keyup', ' ');
        for (let frame = 0; frame < 60; frame += 1) {
          await runPage(page, 1000 / 60);
          top = Math.min(top, shown(page).y);
        }
        rises.push(floor - top);
      }
      for (const rise of rises) expect(rise).toBeGreaterThan(15);
      for (const rise of rises) expect(rise).toBeLessThan(21);

      // First toward the middle of what the pet stands on, then back.
      const edge = page.ctx.state.attachedEdge as { x1: number; x2: number } | null;
      const middle = edge ? (edge.x1 + edge.x2) / 2 : SCREEN.width / 2;
      const there = page.ctx.state.x + palWidth(page.ctx) / 2 < middle ? 'ArrowRight' : 'ArrowLeft';
      for (const arrow of [there, there === 'ArrowRight' ? 'ArrowLeft' : 'ArrowRight']) {
        await runPage(page, 500 + arrow.length);
        const start = shown(page).x;
        press('keydown', arrow);
        const until = page.now() + 600;
        while (page.now() + 1000 / 60 < until) await runPage(page, 1000 / 60);
        page.frame(until);
        await page.settle();
        press('keyup', arrow);
        await runPage(page, 1000);
        expect(page.ctx.state.vx).toBe(0);
        expect(Math.abs(Math.abs(shown(page).x - start) - 102.3)).toBeLessThan(tolerance);
      }
    } finally {
      delete (window as unknown as Record<string, unknown>).__MIREVAN__;
    }
  });
});
