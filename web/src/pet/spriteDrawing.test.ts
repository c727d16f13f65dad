// @vitest-environment happy-dom
import { afterEach, describe, expect, it } from 'vitest';
import { NATIVE_SPRITE_CLASS } from './nativeSprite';
import { bootPage, createPetPage, runPage, SCREEN, sheetPixels, standbyPageCommands, TALK_FEATURES, type FakeShellOptions, type PetPage } from './testSupport';
import { axisPlaceAfter } from './core/play/carry';
import { PLAY_STEP_SECONDS } from './core/play/physics';
import { installPetFeatures } from './boot';
import { placeAt } from './core/place';
import { getEdges, windowEdgeId } from './core/roam/edges';
import { roamInput } from './roaming';
import { palHeight } from './geometry';
import { keepInsideWorld, placePet } from './desktopWorld';
import { PlayController } from './play';

// Idle (row 0) has 4 frames with the feet 10 pixels above the cell bottom;
// the running rows 1 and 2 have 3 frames each.
const SHEET = sheetPixels([[0, 1, 2, 3], [0, 1, 2], [0, 1, 2]], { columns: 4, gap: 10 });

// A pet that rests for ten minutes as soon as it can and says nothing.
const RESTING = {
  behavior: { rest_probability: 1, decision_min_ms: 100, decision_jitter_ms: 0, pause_min_ms: 600000, free_rest_chatter_probability: 0 },
};

// A pet that walks and never rests, hops or jumps.
const WALKING = {
  behavior: {
    rest_probability: 0,
    idle_probability: 0,
    local_jump_probability: 0,
    arc_jump_probability: 0,
    platform_switch_probability: 0,
    floor_jump_probability: 0,
    free_rest_chatter_probability: 0,
  },
};

function shellOptions(drawAnswer: unknown, config: unknown = {}): FakeShellOptions {
  return {
    commands: {
      get_config: config,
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

// The page's window-list questions held unanswered: each answer is called
// by the test; `untilAsked` runs frames until the page asks once more.
function heldWindowAnswers(page: PetPage): { answers: ((windows: unknown[]) => void)[]; untilAsked: () => Promise<void> } {
  const answers: ((windows: unknown[]) => void)[] = [];
  page.shell.commands.get_platform_windows = () => new Promise((resolve) => answers.push(resolve));
  const untilAsked = async () => {
    const asked = answers.length;
    for (const end = page.now() + 3000; answers.length === asked && page.now() < end; ) await runPage(page, 1000 / 60);
    expect(answers).toHaveLength(asked + 1);
  };
  return { answers, untilAsked };
}

// A window in the answer: the page is woken and steps from where the pet
// stands, on the new list, which ends the move the shell carried.
async function windowInAnswerEnds(page: PetPage, answer: (windows: unknown[]) => void, carried: unknown): Promise<void> {
  const window = { id: 7, x: 700, y: 500, width: 400, height: 200 };
  answer([window]);
  await page.settle();
  page.frame(page.now());
  expect(page.ctx.state.platformWindows).toEqual([window]);
  expect(page.ctx.state.carried).not.toBe(carried);
}

// A page inside the application under a compositor, noting the page time
// at which each sprite frame reached the shell.
function timedShellPage(config: unknown): { page: PetPage; sentAt: Map<unknown, number> } {
  shellWindow.__MIREVAN__ = {};
  const sentAt = new Map<unknown, number>();
  const page: PetPage = createPetPage({
    ...shellOptions((args: { frame: unknown }) => void sentAt.set(args.frame, page.now()), config),
    shapeDrawn: false,
  });
  return { page, sentAt };
}
// A page inside the application under a compositor, a second into play
// mode, with these windows on the desktop.
async function playingPage(windows: unknown[] = []): Promise<PetPage> {
  shellWindow.__MIREVAN__ = {};
  const page = createPetPage({
    commands: {
      ...standbyPageCommands({ available: true, x: 0, y: 0 }),
      get_config: RESTING,
      draw_pet_sprite: null,
      show_play_game_menu: null,
      get_platform_windows: windows,
    },
    sheets: { './assets/Ruruka/spritesheet.webp': SHEET },
    shapeDrawn: false,
  });
  installPetFeatures(page.ctx, ['play', 'roaming', ...TALK_FEATURES, 'pointer']);
  await bootPage(page);
  page.shell.deliver('pal-play-toggle', null);
  await runPage(page, 1000);
  return page;
}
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

  it('hands a resting row to the shell, sleeps, and goes on from the column the time gives when the play ends', async () => {
    const { page, sentAt } = timedShellPage(RESTING);
    await bootPage(page);
    await runPage(page, 3000);

    type Play = { columns: number[]; interval: number; index: number; elapsed: number };
    const draws = () => page.shell.callsOf('draw_pet_sprite').map((call) => call.args.frame as Record<string, unknown>);
    const played = draws().filter((frame) => frame.play);
    expect(played).toHaveLength(1);
    const play = played[0].play as Play;
    expect(play.columns).toEqual([0, 1, 2, 3]);
    expect(played[0].column).toBe(play.columns[play.index]);
    expect(play.elapsed).toBeGreaterThanOrEqual(0);
    expect(play.elapsed).toBeLessThanOrEqual(play.interval);
    const playedAt = sentAt.get(played[0]) ?? NaN;

    // Resting, the page sends nothing and its loop sleeps between rare
    // wakes, while its idea of the shown column keeps pace with the shell's.
    const before = draws().length;
    let wakes = 0;
    const end = page.now() + 5000;
    while (page.now() < end) {
      page.frame(page.now() + 1000 / 60);
      if (page.pendingFrames() > 0) wakes += 1;
      await new Promise((resolve) => setTimeout(resolve, 0));
    }
    expect(draws()).toHaveLength(before);
    expect(wakes).toBeLessThan(12);

    // A new draw (the focus glow) ends the play at the column the time gives.
    pal().focus();
    await page.settle();
    page.frame(page.now() + 1000 / 60);
    await page.settle();
    const ended = draws()[draws().length - 1];
    expect(ended.play).toBeUndefined();
    const since = (sentAt.get(ended) ?? NaN) - playedAt;
    const turns = Math.floor((play.elapsed + since) / play.interval);
    expect(ended.column).toBe(play.columns[(play.index + turns) % play.columns.length]);
  });

  it('keeps drawing the frames itself without a compositor, where it sends the drawn shape of each', async () => {
    shellWindow.__MIREVAN__ = {};
    const page = createPetPage({ ...shellOptions(null, RESTING), shapeDrawn: true });
    await bootPage(page);
    await runPage(page, 4000);
    const draws = page.shell.callsOf('draw_pet_sprite').map((call) => call.args.frame as Record<string, unknown>);
    expect(draws.some((frame) => frame.play)).toBe(false);
    expect(new Set(draws.slice(-8).map((frame) => frame.column)).size).toBeGreaterThan(1);
  });

  // Where the page steps the walk itself (here a pet deciding anew every
  // 0.1 s, too soon for the shell to carry the walk): a new sprite frame
  // then changes nothing on the page, so the loop takes it from a timer,
  // each at its own time, and asks for no animation frame.
  it('steps a walking pet and its new frames from timers, each frame at its time', async () => {
    shellWindow.__MIREVAN__ = {};
    // How far into its time each frame was when it reached the shell (s).
    const late = new Map<unknown, number>();
    const deciding = { behavior: { ...WALKING.behavior, decision_min_ms: 100, decision_jitter_ms: 0 } };
    const page: PetPage = createPetPage({
      ...shellOptions((args: { frame: unknown }) => void late.set(args.frame, page.ctx.state.frameClock), deciding),
      shapeDrawn: false,
    });
    installPetFeatures(page.ctx, ['roaming']);
    await bootPage(page);
    await runPage(page, 500);
    const from = page.shell.callsOf('draw_pet_sprite').length;
    let framesAsked = 0;
    for (const end = page.now() + 6000; page.now() < end; ) {
      page.frame(page.now() + 1000 / 60);
      await new Promise((resolve) => setTimeout(resolve, 0));
      if (page.pendingFrames() > 0) framesAsked += 1;
    }
    expect(framesAsked).toBe(0);
    type Sent = { row: number; column: number; play?: unknown };
    const frames = page.shell
      .callsOf('draw_pet_sprite')
      .slice(from)
      .map((call) => call.args.frame as Sent);
    // The next column of a row the page steps (not handed to the shell):
    // at most a display frame after its time. (The same column sent again
    // stops a row the shell played, or goes with a window move.)
    const stepped = frames.filter((frame, index) => {
      const before = frames[index - 1];
      return index > 0 && !frame.play && !before.play && before.row === frame.row && before.column !== frame.column;
    });
    expect(stepped.length).toBeGreaterThan(5);
    expect(stepped.some((frame) => frame.row !== 0)).toBe(true);
    for (const frame of stepped) expect(late.get(frame)).toBeLessThanOrEqual(1 / 60 + 1e-6);
  });

  // The shell carries a walk from starting off to braking before its
  // target, with its row: the page sends nothing meanwhile, neither a frame
  // nor a window move, and wakes when the walk decides something.
  it('carries a walk through its start and its braking and sends nothing while it does', async () => {
    const { page } = timedShellPage(WALKING);
    installPetFeatures(page.ctx, ['roaming']);
    await bootPage(page);
    await runPage(page, 500);
    type Move = { steps: { places: [number, number][] } };
    let sentWhileCarried = 0;
    for (const end = page.now() + 20000; page.now() < end; ) {
      const before = page.ctx.state.carried;
      const sent = page.shell.calls.length;
      page.frame(page.now() + 1000 / 60);
      await new Promise((resolve) => setTimeout(resolve, 0));
      // (The walk's own play leaves after the step that started it.)
      const own = (call: { args: Record<string, unknown> }) => !!(call.args.frame as { play?: unknown } | undefined)?.play;
      if (before && page.ctx.state.carried === before) sentWhileCarried += page.shell.calls.slice(sent).filter((call) => !own(call)).length;
    }
    expect(sentWhileCarried).toBe(0);
    // Speeds along each carried walk, in points a step.
    const speeds = page.shell
      .callsOf('draw_pet_sprite')
      .map((call) => (call.args.frame as { play?: { move?: Move } }).play?.move?.steps.places)
      .filter((places): places is [number, number][] => !!places)
      .map((places) => places.map(([x], index) => Math.abs(x - (index > 0 ? places[index - 1][0] : 0))));
    expect(speeds.length).toBeGreaterThan(5);
    const top = (steps: number[]) => Math.max(...steps);
    // Some start slower than they go on (starting off), some end slower
    // than they went (braking).
    expect(speeds.some((steps) => steps[0] < top(steps) - 1)).toBe(true);
    expect(speeds.some((steps) => steps[steps.length - 1] < top(steps) - 1)).toBe(true);
  });

  // The step that asks for the windows leaves the walk's hand-over to the
  // shell as it is: the walk runs on the list the page has, and only an
  // answer that changes the list ends it.
  it('hands a walk to the shell while a window-list question is out; only a changed list ends it', async () => {
    const { page } = timedShellPage(WALKING);
    installPetFeatures(page.ctx, ['roaming']);
    await bootPage(page);
    const { state } = page.ctx;
    const { answers, untilAsked } = heldWindowAnswers(page);
    // Runs frames until the page asks for the windows, then until it hands
    // a walk to the shell with the question still out.
    const carriedWhileAsked = async () => {
      await untilAsked();
      for (const end = page.now() + 3000; !page.ctx.state.carried && page.now() < end; ) await runPage(page, 1000 / 60);
      expect(state.platformRefreshBusy).toBe(true);
      const carried = page.ctx.state.carried;
      expect(carried).not.toBeNull();
      return carried;
    };
    const first = await carriedWhileAsked();
    // The same list: the walk goes on and the page sleeps on.
    answers[0]([]);
    await page.settle();
    expect(state.platformRefreshBusy).toBe(false);
    expect(page.sleeping()).toBe(true);
    expect(page.ctx.state.carried).toBe(first);

    const during = await carriedWhileAsked();
    await windowInAnswerEnds(page, answers[1], during);
  });

  it('hands a walk to the shell in steps, follows it by the time, and a drag ends it where the pet stands', async () => {
    const { page } = timedShellPage(WALKING);
    installPetFeatures(page.ctx, ['roaming', 'pointer']);
    await bootPage(page);
    type Move = { fromX: number; fromY: number; toX: number; toY: number; duration: number; rate: number; steps: { step: number; elapsed: number; places: [number, number][] } };
    const carried = () =>
      page.shell
        .callsOf('draw_pet_sprite')
        .map((call) => call.args.frame as { play?: { move?: Move }; window?: unknown })
        .filter((frame) => frame.play?.move);
    const end = page.now() + 8000;
    while (carried().length === 0 && page.now() < end) {
      page.frame(page.now() + 1000 / 60);
      await new Promise((resolve) => setTimeout(resolve, 0));
    }
    expect(carried()).toHaveLength(1);
    const frame = carried()[0];
    const move = frame.play!.move!;
    const startedAt = page.ctx.state.carried!.t0;
    const { places } = move.steps;
    expect([move.rate, move.steps.step, move.steps.elapsed]).toEqual([20, 50, 0]);
    expect(move.duration).toBe(places.length * 50);
    expect(move.duration).toBeGreaterThanOrEqual(150);
    expect([move.toX - move.fromX, move.toY - move.fromY]).toEqual(places[places.length - 1]);
    expect(places.every(([, y]) => y === 0)).toBe(true);

    // Half-way the page has sent nothing more and the move gives the pet's
    // place from the time.
    const calls = page.shell.calls.length;
    while (page.now() < startedAt + move.duration / 2) {
      page.frame(page.now() + 1000 / 60);
      await new Promise((resolve) => setTimeout(resolve, 0));
    }
    expect(page.shell.calls.length).toBe(calls);
    const { state } = page.ctx;
    const palX = page.ctx.appliedLayout!.palX;
    const due = Math.floor((page.now() - startedAt) / 50);
    const here = placeAt(page.ctx.state, page.now());
    expect(here.x - palX).toBeCloseTo(move.fromX + (due > 0 ? places[due - 1][0] : 0), 6);

    // A drag takes the pet where it stands now and ends the carried walk:
    // the pet follows the pointer from there, and the window moves again
    // from the page.
    const grabbed = { x: here.x + 40, y: here.y + 40 };
    const standing = here.x;
    pal().dispatchEvent(new PointerEvent('pointerdown', { button: 0, pointerId: 1, screenX: grabbed.x, screenY: grabbed.y, bubbles: true }));
    await page.settle();
    pal().dispatchEvent(new PointerEvent('pointermove', { button: 0, pointerId: 1, screenX: grabbed.x + 5, screenY: grabbed.y, movementX: 5, bubbles: true }));
    expect(state.x).toBeCloseTo(standing + 5, 6);
    page.frame(page.now() + 16);
    await page.settle();
    expect(page.shell.calls.length).toBeGreaterThan(calls);
    expect(state.x).toBeCloseTo(standing + 5, 6);
    page.frame(page.now() + 500);
    await page.settle();
    expect(state.x).toBeCloseTo(standing + 5, 6);
  });

  // Half-way through a carried walk, the page puts the pet elsewhere or
  // takes it over where it stands, in an event from the shell, a timer or
  // the code awaiting a command: the move ends there at once, the shell's
  // play with it, and the pet goes on from there.
  const writers = [
    ['puts it elsewhere', (page: PetPage, x: number) => placePet(page.ctx, x, page.ctx.state.y), true],
    ['takes it over', (page: PetPage) => keepInsideWorld(page.ctx), false],
  ] as const;
  const whens = ['an event', 'a timer', 'an answer'] as const;
  it.each(writers.flatMap(([kind, write, elsewhere]) => whens.map((when) => [kind, when, write, elsewhere] as const)))(
    'ends a carried walk where the page %s in %s',
    async (_kind, when, write, elsewhere) => {
      const { page } = timedShellPage(WALKING);
      installPetFeatures(page.ctx, ['roaming']);
      await bootPage(page);
      const end = page.now() + 8000;
      while (!page.ctx.state.carried && page.now() < end) {
        page.frame(page.now() + 1000 / 60);
        await new Promise((resolve) => setTimeout(resolve, 0));
      }
      const move = page.ctx.state.carried!;
      expect(move.path({ x: 0, y: 0 }, move.t1).y).toBe(0);
      const { state } = page.ctx;
      const y = state.y;
      while (page.now() < (move.t0 + move.t1) / 2) page.frame(page.now() + 1000 / 60);
      expect(state.carried).toBe(move);
      const played = page.shell.callsOf('draw_pet_sprite').length;
      // Far from wherever the walk would bring the pet, or where it stands.
      const here = placeAt(state, page.now());
      const target = elsewhere ? (here.x > SCREEN.width / 2 ? 100 : SCREEN.width - 300) : here.x;
      let wrote = false;
      const writeNow = () => {
        write(page, target);
        wrote = true;
      };
      if (when === 'an event') {
        await page.ctx.env.bridge.listen('pal-option-state', writeNow);
        page.shell.deliver('pal-option-state', {});
      } else if (when === 'a timer') {
        page.ctx.env.setTimer(writeNow, 5);
        page.frame(page.now() + 6);
      } else {
        await page.ctx.env.bridge.invoke('get_platform_windows');
        writeNow();
      }
      expect(wrote).toBe(true);
      expect(state.carried).toBeNull();
      expect(state.x).toBeCloseTo(target, 6);
      await page.settle();
      page.frame(page.now() + 1000 / 60);
      await page.settle();
      // Standing where it was put, or one step on from there; the shell was
      // sent a frame that stops its play.
      expect(state.carried === move).toBe(false);
      expect(Math.abs(placeAt(state, page.now()).x - target)).toBeLessThan(25);
      expect(state.y).toBe(y);
      expect(page.shell.callsOf('draw_pet_sprite').length).toBeGreaterThan(played);
    },
  );

  it('carries a steered run in fixed steps, sent once; a released key or a written place ends it where the pet stands', async () => {
    const page = await playingPage();
    const { state } = page.ctx;
    expect(state.mode).toBe('play');
    const arrow = (type: 'keydown' | 'keyup') =>
      pal().dispatchEvent(new KeyboardEvent(type, { key: 'ArrowRight', code: 'ArrowRight', bubbles: true, cancelable: true }));
    type Steps = { step: number; elapsed: number; velocityX: number; accelerationX: number; limitX: number; velocityY: number };
    type Move = { fromX: number; fromY: number; toX: number; toY: number; duration: number; steps?: Steps };
    const stepped = () =>
      page.shell
        .callsOf('draw_pet_sprite')
        .map((call) => (call.args.frame as { play?: { move?: Move } }).play?.move)
        .filter((move): move is Move => !!move?.steps);
    // The next stepped move sent from now.
    const untilCarried = async () => {
      const count = stepped().length + 1;
      const end = page.now() + 3000;
      while (stepped().length < count && page.now() < end) await runPage(page, 1000 / 60);
      expect(stepped()).toHaveLength(count);
      return { move: stepped()[count - 1], carried: page.ctx.state.carried! };
    };

    arrow('keydown');
    const { move, carried } = await untilCarried();
    expect(move.steps!.step).toBeCloseTo(1000 / 60, 9);
    expect(move.steps!.velocityX).toBeGreaterThan(0);
    expect(move.steps!.velocityY).toBe(0);
    expect(move.toY).toBe(move.fromY);
    expect(move.duration).toBeGreaterThanOrEqual(400);
    // The held key's auto-repeat changes nothing.
    const calls = page.shell.calls.length;
    pal().dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowRight', code: 'ArrowRight', repeat: true, bubbles: true, cancelable: true }));
    expect(page.ctx.state.carried).toBe(carried);

    // Half-way the page has sent nothing more, and the pet stands where the
    // shell's rule puts the window.
    while (page.now() < (carried.t0 + carried.t1) / 2) await runPage(page, 1000 / 60);
    expect(page.shell.calls.length).toBe(calls);
    const { steps } = move;
    const due = Math.floor((page.now() - carried.t0 + steps!.elapsed) / steps!.step + 1e-6);
    const shellX = move.fromX + axisPlaceAfter({ from: 0, velocity: steps!.velocityX, acceleration: steps!.accelerationX, limit: steps!.limitX }, due, PLAY_STEP_SECONDS);
    const here = placeAt(page.ctx.state, page.now());
    expect(Math.abs(here.x - page.ctx.appliedLayout!.palX - shellX)).toBeLessThan(0.01);

    // Letting go of the key ends it there; the pet slows down from there.
    arrow('keyup');
    expect(page.ctx.state.carried).toBeNull();
    expect(state.x).toBe(here.x);
    expect(state.vx).toBeGreaterThan(0);
    await runPage(page, 300);
    expect(placeAt(state, page.now()).x).toBeGreaterThan(here.x);
    expect(page.shell.calls.length).toBeGreaterThan(calls);

    // A place written meanwhile ends the next one where it was written.
    await runPage(page, 1000);
    arrow('keydown');
    const next = await untilCarried();
    await runPage(page, 100);
    expect(page.ctx.state.carried).toBe(next.carried);
    placePet(page.ctx, 300, state.y);
    expect(page.ctx.state.carried).toBeNull();
    await runPage(page, 1000 / 60);
    expect(Math.abs(placeAt(state, page.now()).x - 300)).toBeLessThan(10);
    arrow('keyup');
  });
  it('turns the steered pet within a carried stretch: one page frame for the keys, the shell shows the new row', async () => {
    const page = await playingPage();
    const { state } = page.ctx;
    const key = (type: 'keydown' | 'keyup', name: string) =>
      pal().dispatchEvent(new KeyboardEvent(type, { key: name, code: name, bubbles: true, cancelable: true }));
    type Next = { at: number; row: number; mirror: number; footOffset: number; columns: number[]; interval: number };
    type Play = { columns: number[]; move?: { steps?: unknown }; next?: Next };
    const plays = () => page.shell.callsOf('draw_pet_sprite').map((call) => (call.args.frame as { row: number; mirror: number; play?: Play }));
    const original = PlayController.prototype.update;
    let pageSteps = 0;
    PlayController.prototype.update = function (delta: number, now: number) {
      pageSteps += 1;
      original.call(this, delta, now);
    };
    try {
      key('keydown', 'ArrowRight');
      await runPage(page, 1500);
      expect([state.action, state.facing]).toEqual(['run_right', 1]);
      // Right let go and left pressed, as a player turns the pet.
      const sent = plays().length;
      const steps = pageSteps;
      const moves = page.shell.callsOf('move_pet_window').length;
      key('keyup', 'ArrowRight');
      key('keydown', 'ArrowLeft');
      await runPage(page, 900);
      expect(pageSteps - steps).toBe(1);
      expect(page.shell.callsOf('move_pet_window').length).toBe(moves);
      const carried = plays().slice(sent);
      expect(carried).toHaveLength(1);
      const [frame] = carried;
      // Still the right-running row, which turns to the left-running one
      // at the step the pet turns, from its first column.
      expect(frame.row).toBe(1);
      expect(frame.play!.move!.steps).toBeDefined();
      const next = frame.play!.next!;
      expect(next).toMatchObject({ row: 2, mirror: 1, columns: [0, 1, 2] });
      expect(next.at).toBeGreaterThan(100);
      expect(next.at).toBeLessThan(400);
      const { t0 } = page.ctx.state.carried!;
      // The page has not stepped, its state is the right-running pet's.
      expect(state.action).toBe('run_right');
      // The stretch ends (the longest sleep); the page goes on with the
      // turned row and sends no frame of the old one.
      const stretchEnd = page.ctx.state.carried!.t1;
      await runPage(page, stretchEnd - page.now() + 100);
      expect(page.ctx.state.carried?.t0).toBeGreaterThanOrEqual(stretchEnd);
      expect(plays().slice(sent + 1).map((sentFrame) => [sentFrame.row, sentFrame.mirror])).not.toContainEqual([1, 1]);
      expect(plays().length).toBeGreaterThan(sent + 1);

      // Turned back, a key ends the stretch after the turn: the page takes
      // the turned row and the column the shell shows by then.
      key('keyup', 'ArrowLeft');
      key('keydown', 'ArrowRight');
      await runPage(page, 600);
      const back = plays()[plays().length - 1];
      expect(back.play?.next).toMatchObject({ row: 1, mirror: 1 });
      const since = page.now() - (page.ctx.state.carried!.t0 + back.play!.next!.at);
      expect(since).toBeGreaterThan(150);
      key('keydown', 'ArrowUp');
      expect([state.action, state.facing]).toEqual(['run_right', 1]);
      expect(state.frameIndex).toBe(Math.floor(since / back.play!.next!.interval) % 3);
      key('keyup', 'ArrowUp');
      key('keyup', 'ArrowRight');
    } finally {
      PlayController.prototype.update = original;
    }
  });

  // The pet steered left and right for 8 s on the floor or on a window's
  // top; per carried stretch, whether a window-list check fell due within it.
  it.each([
    ['on the floor, where the check waits for the end of a stretch', false, true],
    ['on a window, where the check ends a stretch', true, false],
  ])('carries a steered pet %s', async (_where, onWindow, spansCheck) => {
    const window = { id: 7, x: 100, y: 500, width: 1000, height: 200 };
    const page = await playingPage(onWindow ? [window] : []);
    const { state } = page.ctx;
    if (onWindow) {
      const edge = getEdges(roamInput(page.ctx), state.platformWindows).find((found) => found.id === windowEdgeId(7, 'top'))!;
      Object.assign(state, { x: 500, y: window.y - palHeight(page.ctx), vx: 0, vy: 0, edge: edge.id, attachedEdge: edge, behavior: 'attached' });
      await runPage(page, 200);
    }
    const key = (type: 'keydown' | 'keyup', name: string) =>
      pal().dispatchEvent(new KeyboardEvent(type, { key: name, code: name, bubbles: true, cancelable: true }));
    const spans: boolean[] = [];
    let last = page.ctx.state.carried;
    const checks = page.shell.callsOf('get_platform_windows').length;
    for (let turn = 0; turn < 10; turn += 1) {
      const name = turn % 2 === 0 ? 'ArrowRight' : 'ArrowLeft';
      key('keydown', name);
      for (const end = page.now() + 800; page.now() < end; ) {
        page.frame(page.now() + 1000 / 60);
        await new Promise((resolve) => setTimeout(resolve, 0));
        const carried = page.ctx.state.carried;
        if (carried && carried !== last) spans.push(carried.t0 < state.nextPlatformRefreshAt && state.nextPlatformRefreshAt < carried.t1);
        last = carried;
      }
      key('keyup', name);
    }
    expect(state.edge).toBe(onWindow ? windowEdgeId(7, 'top') : 'floor');
    expect(spans.length).toBeGreaterThan(5);
    expect(spans.some(Boolean)).toBe(spansCheck);
    // The windows are still looked at, about every 1.2 s or after the
    // stretch it fell due in.
    expect(page.shell.callsOf('get_platform_windows').length - checks).toBeGreaterThanOrEqual(4);
  });

  it('hands the next stretch to the shell on the step that asks for the windows; only a changed list ends it', async () => {
    const page = await playingPage();
    const { state } = page.ctx;
    const { answers, untilAsked } = heldWindowAnswers(page);
    pal().dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowRight', code: 'ArrowRight', bubbles: true, cancelable: true }));
    await untilAsked();
    const carried = page.ctx.state.carried;
    expect(carried).not.toBeNull();
    expect(state.platformRefreshBusy).toBe(true);
    // The same list: the stretch goes on.
    answers[0]([]);
    await runPage(page, 100);
    expect(state.platformRefreshBusy).toBe(false);
    expect(page.ctx.state.carried).toBe(carried);

    await untilAsked();
    const during = page.ctx.state.carried;
    expect(during).not.toBeNull();
    await windowInAnswerEnds(page, answers[1], during);
  });
});
