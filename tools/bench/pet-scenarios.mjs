// The situations the pet benchmarks put the real program in, each with the
// bare page it is held against:
// - resting: a pet that has decided on a ten-minute rest and says nothing
//   (bare page: one frame a second, still);
// - walking: a pet that never rests, hops or jumps (bare page: ten frames a
//   second, moving its window along the floor);
// - climbing: a lively pet (liveliness 1) that never rests or jumps, put
//   on the screen's left side, where it climbs up and down; only the time it
//   spends on a side counts, and when a turn takes it back to the floor it
//   is dragged onto the side again (outside the measured time);
// - guide: a new user's quick-start guide open beside the resting pet,
//   stepped through as a user reads it: Next clicked every 15 s from the
//   guide's show (each step's illustration plays again when it comes in);
//   the last step is reached 90 s after the show, and is not finished;
//   guide-behind: the guide left on its first step, with a small xterm in
//   front holding the focus;
//   guide-hidden: the guide opened, then hidden;
// - play: play mode, the pet run left and right with the arrow keys;
//   play-still: play mode, no key pressed;
// - game: the rain game running in play mode over the whole work area;
//   game-lure, game-dodge, game-basket: the other field games the same way,
//   the pet left standing;
// - collect: the platform collect game, the pet run left and right with the
//   arrow keys, 3 s each way, first away from the course (it leaves the
//   course's box);
//   the game scenarios note the pet window's sizes seen while measuring;
// - windows-opened: the resting pet after every auxiliary window was opened
//   once and hidden again (each window's page is then loaded);
//   windows-released: the same, a minute later, when the windows whose pages
//   keep nothing a user would miss have been released;
// - chat-thinking: the chat window with a question waiting on a stand-in
//   agent that never answers (its thinking dots pulse; against `chat`);
// - settings, settings-avatar, settings-privacy, chat, notifications, about,
//   play-menu: the resting pet with that auxiliary window shown by its own
//   command and given the focus, then left alone (settings on its language
//   panel; the avatar panel's previews move by design; the privacy panel
//   reads the capture permission every 1.5 s); markers-done: the marker
//   overlay after its markers showed and ran out; guide-rested: the guide
//   after its illustrations' loops came to rest.
// A scenario's `window` is the title of the auxiliary window whose updates
// are counted beside the pet window's.
// Every scenario waits 5 s after the pet is ready, so start-up work settles.
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { geometry, sleep, spriteBox, startApp, startDisplay, waitFor, xdotool, xprop } from '../../e2e/harness.mjs';
import { addCounterDeltas, cleanUpOnExit, loadAverage, measureTree, PET_WINDOW_TITLE, stopStraySessions, treeCounters, treeFigures, withUpdateCount } from './measure.mjs';

// The resting pet says nothing of its own accord: a chatter bubble (one may
// come every 9 to 27 s) would make runs of one build differ.
const RESTING =
  'behavior:\n  rest_probability: 1\n  decision_min_ms: 100\n  decision_jitter_ms: 0\n  pause_min_ms: 600000\n' +
  '  free_rest_chatter_probability: 0\n';
// The walking and climbing pets say nothing either: one bubble in a run
// (its bar counts down at the display rate) decides that run's figure.
const WALKING =
  'behavior:\n  rest_probability: 0\n  idle_probability: 0\n  local_jump_probability: 0\n  arc_jump_probability: 0\n' +
  '  platform_switch_probability: 0\n  floor_jump_probability: 0\n  free_rest_chatter_probability: 0\n';
const LIVELY_CLIMBING = WALKING + '  liveliness: 1\n';

const STILL_BARE_PAGE = { fps: 1, walk: false };
const MOVING_BARE_PAGE = { fps: 10, walk: true };

export const SCENARIOS = {
  resting: { behavior: RESTING, bare: STILL_BARE_PAGE },
  walking: { behavior: WALKING, bare: MOVING_BARE_PAGE },
  climbing: { behavior: LIVELY_CLIMBING, bare: MOVING_BARE_PAGE, prepare: putOnLeftSide },
  guide: { behavior: RESTING, bare: STILL_BARE_PAGE, newUser: true, prepare: openGuide, window: 'Mirevan Help' },
  'guide-behind': { behavior: RESTING, bare: STILL_BARE_PAGE, newUser: true, prepare: openGuide, window: 'Mirevan Help' },
  'guide-hidden': { behavior: RESTING, bare: STILL_BARE_PAGE, newUser: true, prepare: openGuide, window: 'Mirevan Help' },
  play: { behavior: RESTING, bare: MOVING_BARE_PAGE, prepare: steerInPlayMode },
  'play-still': { behavior: RESTING, bare: STILL_BARE_PAGE, prepare: enterPlayMode },
  game: { behavior: RESTING, bare: MOVING_BARE_PAGE, prepare: (context) => startGame(context, 'rainning', 'Rainning') },
  'game-lure': { behavior: RESTING, bare: MOVING_BARE_PAGE, prepare: (context) => startGame(context, 'mouseTease', 'Mouse Teaser') },
  'game-dodge': { behavior: RESTING, bare: MOVING_BARE_PAGE, prepare: (context) => startGame(context, 'bossDodge', 'Boss Dodge') },
  'game-basket': { behavior: RESTING, bare: MOVING_BARE_PAGE, prepare: (context) => startGame(context, 'basketToss', 'Pal Dunk') },
  collect: { behavior: RESTING, bare: MOVING_BARE_PAGE, prepare: steerInCollectGame },
  'windows-opened': { behavior: RESTING, bare: STILL_BARE_PAGE, prepare: openEveryWindowOnce },
  'windows-released': { behavior: RESTING, bare: STILL_BARE_PAGE, prepare: openEveryWindowAndWait },
  'notifications-built': { behavior: RESTING, bare: STILL_BARE_PAGE, prepare: buildNotificationsPage },
  'guide-rested': { behavior: RESTING, bare: STILL_BARE_PAGE, newUser: true, prepare: openGuide, window: 'Mirevan Help' },
  settings: auxiliaryWindow('pal-menu', 'Mirevan Menu', 'language'),
  'settings-avatar': auxiliaryWindow('pal-menu', 'Mirevan Menu', 'pal'),
  'settings-privacy': auxiliaryWindow('pal-menu', 'Mirevan Menu', 'privacy'),
  chat: auxiliaryWindow('murro-chat', 'Mirevan Murro Chat'),
  // Screen capture off: a question's screenshot loads after the list has
  // scrolled to its end and pushes the thinking bubble out of view.
  'chat-thinking': {
    ...auxiliaryWindow('murro-chat', 'Mirevan Murro Chat'),
    behavior: `${RESTING}privacy:\n  allow_screen_capture: false\n`,
    prepare: askAndWait,
    agent: true,
  },
  notifications: auxiliaryWindow('mirevan-notifications', 'Mirevan Notifications'),
  about: auxiliaryWindow('mirevan-about', 'Mirevan About'),
  'play-menu': auxiliaryWindow('play-menu', 'Mirevan Play'),
  'markers-done': { behavior: RESTING, bare: STILL_BARE_PAGE, prepare: showMarkersUntilDone, window: 'Mirevan Screen OSD' },
};

// The scenarios that leave one auxiliary window open with nothing moving in
// it by design (but the avatar previews).
export const AUXILIARY_SCENARIOS = ['settings', 'settings-avatar', 'settings-privacy', 'chat', 'notifications', 'about', 'play-menu', 'markers-done', 'guide-rested'];

// How long a user reads each step of the guide before clicking Next.
export const GUIDE_STEP_MS = 15000;

function auxiliaryWindow(label, title, panel = null) {
  return { behavior: RESTING, bare: STILL_BARE_PAGE, prepare: (context) => openAndFocus(context, label, panel), window: title };
}

// The five the comparison table shows by default.
export const TABLE_SCENARIOS = ['resting', 'walking', 'climbing', 'guide', 'game'];

export function scenarioNamed(name) {
  const scenario = SCENARIOS[name];
  if (!scenario) throw new Error(`unknown scenario ${name}: ${Object.keys(SCENARIOS).join(', ')}`);
  return scenario;
}

// The command line of a script that measures scenarios in runs:
// [seconds per measurement, default 20] [runs, default 3] [scenario ...],
// the scenarios defaulting to `defaultNames`; `given` says whether any were
// named.
export function scenarioArguments(script, defaultNames) {
  const seconds = Number(process.argv[2] ?? 20);
  const runs = Number(process.argv[3] ?? 3);
  const given = process.argv.length > 4;
  const names = given ? process.argv.slice(4) : defaultNames;
  if (!(seconds > 0) || !Number.isInteger(runs) || runs < 1) {
    throw new Error(`usage: node tools/bench/${script} [seconds > 0] [runs >= 1] [scenario ...]`);
  }
  for (const name of names) scenarioNamed(name);
  return { seconds, runs, names, given };
}

// Starts the program in the scenario. Returns the program's process id, the
// control connection, `measure(seconds)` (the figures of measureTree, the
// pet window's updates a second over the first `seconds` of the
// measurement, and a note on what happened, or '') and `stop`.
export async function startPet(screen, name) {
  const scenario = scenarioNamed(name);
  const home = mkdtempSync(join(tmpdir(), 'mirevan-bench-'));
  mkdirSync(join(home, 'app.mirevan.pet'), { recursive: true });
  // A user who has seen the guide, except where the scenario is about it.
  writeFileSync(
    join(home, 'app.mirevan.pet', 'config.yaml'),
    `version: 11\nonboarding:\n  help_done: ${!scenario.newUser}\n${scenario.behavior}`,
  );
  // A stand-in agent (the command-line tool Claude Code) that is started
  // for every question, reads it and never answers, sleeping as an agent
  // waiting on its model does (it costs nothing while the figure is taken).
  if (scenario.agent) {
    const agent = join(home, 'agent', 'claude');
    mkdirSync(join(home, 'agent'), { recursive: true });
    writeFileSync(agent, '#!/bin/sh\ncat > /dev/null\nexec sleep 86400\n', { mode: 0o755 });
    writeFileSync(join(home, 'app.mirevan.pet', 'ai-chat-config.json'),
      JSON.stringify({ provider: 'claude_code', claude_code: { externalBinary: agent } }), { mode: 0o600 });
  }
  const extras = [];
  let app;
  const stop = async () => {
    for (const extra of extras) extra.kill('SIGTERM');
    if (app) {
      await app.stop('SIGKILL');
      app.cleanup();
    } else {
      stopStraySessions();
      rmSync(home, { recursive: true, force: true });
    }
  };
  try {
    app = await startApp(screen, { dataDir: home });
    await waitFor(() => app.eval('main', "return document.body.classList.contains('is-pal-ready')"), {
      timeout: 30000,
      what: 'the pet to be ready',
    });
    const props = await xprop(screen, await app.xid('main'));
    const pid = Number(/_NET_WM_PID\(CARDINAL\) = (\d+)/.exec(props)?.[1]);
    if (!pid) throw new Error('the pet window has no _NET_WM_PID');
    await sleep(5000);
    const driver = (await scenario.prepare?.({ screen, app, name, extras })) ?? {};
    const measurePet = (seconds) => withUpdateCount(screen, PET_WINDOW_TITLE, seconds, async () => {
      if (driver.measure) return driver.measure(pid, seconds);
      driver.start?.();
      const figures = await measureTree(pid, seconds);
      return { ...figures, note: (await driver.finish?.()) ?? '' };
    });
    // With the updates a second of the scenario's own window, when it names
    // one (`windowUpdates`).
    const measure = async (seconds) => {
      if (!scenario.window) return measurePet(seconds);
      const figures = await withUpdateCount(screen, scenario.window, seconds, async () => {
        const pet = await measurePet(seconds);
        return { ...pet, petUpdates: pet.updates, petUpdatePixels: pet.updatePixels };
      });
      return { ...figures, updates: figures.petUpdates, updatePixels: figures.petUpdatePixels, windowUpdates: figures.updates, windowUpdatePixels: figures.updatePixels };
    };
    // The scenario's driver (keys held while it is measured), for readings
    // of its own.
    return { app, pid, measure, stop, driver };
  } catch (error) {
    await stop();
    throw error;
  }
}

// Starts a display and the program in the scenario, runs `body(pet,
// screen)` and stops both, also when the benchmark is interrupted.
export async function withPet(name, body, { compositor = true } = {}) {
  const screen = await startDisplay({ compositor });
  let pet;
  cleanUpOnExit(async () => {
    await pet?.stop();
    await screen.stop();
  });
  try {
    pet = await startPet(screen, name);
    return await body(pet, screen);
  } finally {
    await pet?.stop();
    await screen.stop();
  }
}

async function openGuide({ screen, app, name, extras }) {
  // The pet page opens the guide by itself for a new user.
  const guide = await app.xid('mirevan-help');
  await waitFor(async () => (await geometry(screen, guide)).mapped, { what: 'the guide to show' });
  const shownAt = Date.now();
  // Its illustrations' loops play for about 7.5 s after it shows.
  if (name === 'guide-rested') await sleep(9000);
  if (name === 'guide-hidden') {
    const hidden = await app.invoke('hide_help_window');
    if (!hidden.ok) throw new Error(`hide_help_window: ${hidden.error}`);
  }
  if (name === 'guide-behind') {
    extras.push(spawn('xterm', ['-geometry', '30x4+0+0'], { env: screen.env, stdio: 'ignore' }));
    await waitFor(() => app.eval('mirevan-help', 'return !document.hasFocus()'), { what: 'the guide to lose the focus' });
  }
  await sleep(1000);
  return name === 'guide' ? steppingGuide(screen, app, guide, shownAt) : {};
}

// Clicks the guide's Next button every GUIDE_STEP_MS from the guide's show,
// with the pointer, as a user does (the button under the pointer stays
// hovered), until the last step; `finish` says which steps were reached.
function steppingGuide(screen, app, xid, shownAt) {
  let stepping = false;
  let wake = null;
  let loop = Promise.resolve();
  const reached = [];
  const stepId = () => app.eval('mirevan-help', "return document.querySelector('[data-guide-step]')?.dataset.guideStep ?? null");
  return {
    start() {
      stepping = true;
      loop = (async () => {
        reached.push(await waitFor(stepId, { what: 'the guide step' }));
        for (let next = 1; stepping; next += 1) {
          const wait = shownAt + next * GUIDE_STEP_MS - Date.now();
          if (wait > 0) await new Promise((done) => { wake = done; setTimeout(done, wait); });
          if (!stepping) break;
          const button = await app.eval('mirevan-help', `const box = document.querySelector('[data-guide-primary]').getBoundingClientRect();
            return { x: Math.round(box.left + box.width / 2), y: Math.round(box.top + box.height / 2),
              step: document.querySelector('[data-guide-step]').dataset.guideStep };`);
          if (button.step === 'done') break;
          await xdotool(screen, 'mousemove', '--window', xid, button.x, button.y, 'click', 1);
          reached.push(await waitFor(async () => {
            const id = await stepId();
            return id !== button.step && id;
          }, { what: 'the next guide step' }));
        }
      })();
    },
    async finish() {
      stepping = false;
      wake?.();
      await loop;
      return `guide steps shown: ${reached.join(', ')} (Next every ${GUIDE_STEP_MS / 1000} s)`;
    },
  };
}

async function enterPlayMode({ screen, app }) {
  await xdotool(screen, 'key', '--delay', 200, 'Alt_L', 'Alt_L');
  await waitFor(() => app.eval('main', "return document.body.dataset.palMode === 'play' && document.activeElement?.id === 'pal'"), {
    what: 'play mode with the keyboard',
  });
}

// The pet page's randomness from a fixed seed, so that the course a game
// builds and the drops it throws are the same in every run and two builds
// measured in turns play the same game.
async function seedPageRandom(app) {
  await app.eval('main', 'let s = 20261215; Math.random = () => { s = (s * 48271) % 2147483647; return (s - 1) / 2147483646; }; return true;');
}

// Play mode, the arrow keys held 1.5 s each way for the whole measurement,
// which starts 2 s after play mode took the keyboard (as the games' do) and
// after the steering's warm-up: the entry's own work is not the steady cost.
async function steerInPlayMode(context) {
  await seedPageRandom(context.app);
  await enterPlayMode(context);
  await sleep(2000);
  return warmedUp(steering(context.screen, 1500));
}

// The script engine compiles a game's or the steering's code in its first
// seconds (about 250 compiles in the first 8 s of steered collect, then 20
// to 40 in each next 8): a game runs, or a driver steers, this long before
// the measurement, so that the figure is the steady cost. A warmed-up
// driver's `start` is a no-op; `finish` stops it as usual.
const SCRIPT_WARM_UP_MS = 6000;

async function warmedUp(driver) {
  driver.start();
  await sleep(SCRIPT_WARM_UP_MS);
  return { start() {}, finish: () => driver.finish() };
}

function steering(screen, holdMs, firstKey = 'Right') {
  const otherKey = firstKey === 'Right' ? 'Left' : 'Right';
  let steering = false;
  let loop = Promise.resolve();
  return {
    start() {
      steering = true;
      loop = (async () => {
        for (let turn = 0; steering; turn += 1) {
          const key = turn % 2 === 0 ? firstKey : otherKey;
          await xdotool(screen, 'keydown', key);
          await sleep(holdMs);
          await xdotool(screen, 'keyup', key);
        }
      })();
    },
    async finish() {
      steering = false;
      await loop;
      return '';
    },
  };
}

// The pet window's sizes, read from X four times a second while a driver
// runs; the note says which were seen and how often the size changed.
const GAME_BUBBLE_SHOWN = 'const b = window.__mirevanGameScene?.bubble; return !!b && performance.now() - b.startedAt < b.durationMs;';

function withWindowSizes(screen, app, driver = {}) {
  let sampling = false;
  let loop = Promise.resolve();
  const sizes = new Map();
  let changes = 0;
  let readings = 0;
  let bubbles = 0;
  return {
    start() {
      driver.start?.();
      sampling = true;
      loop = (async () => {
        const xid = await app.xid('main');
        let last = null;
        while (sampling) {
          const frame = await geometry(screen, xid);
          const size = `${frame.width}x${frame.height}`;
          sizes.set(size, (sizes.get(size) ?? 0) + 1);
          if (last !== null && last !== size) changes += 1;
          last = size;
          // A game bubble the shell draws leaves the pet's window its size:
          // read it from the scene the shell was sent.
          readings += 1;
          if (await app.eval('main', GAME_BUBBLE_SHOWN).catch(() => false)) bubbles += 1;
          await sleep(250);
        }
      })();
    },
    async finish() {
      const note = (await driver.finish?.()) ?? '';
      sampling = false;
      await loop;
      const seen = [...sizes].map(([size, count]) => `${size} (${count})`).join(', ');
      return [note, `pet window sizes read: ${seen}; ${changes} changes between readings`, `a game bubble drawn by the shell in ${bubbles} of ${readings} readings`]
        .filter(Boolean)
        .join('; ');
    },
  };
}

// Each auxiliary window shown by its own command until X maps it and its
// page has loaded (the marker overlay, which the shell draws, until its
// markers are drawn), then hidden: [label, show command, its arguments, hide
// command].
export const WINDOW_SHOWS = [
  ['pal-menu', 'show_pal_menu', { x: 40, y: 40, width: 520, height: 420 }, 'hide_pal_menu'],
  ['play-menu', 'show_play_game_menu', {}, 'hide_play_game_menu'],
  ['murro-chat', 'show_murro_chat_surface', { x: 600, y: 500, width: 200, height: 200 }, 'hide_murro_chat_surface'],
  ['screen-osd', 'show_screen_osd', { points: [{ x: 300, y: 300, label: 'Here' }], durationMs: 1500 }, 'hide_screen_osd'],
  ['mirevan-help', 'open_help_window', {}, 'hide_help_window'],
  ['mirevan-about', 'open_about_window', {}, 'hide_about_window'],
  ['mirevan-notifications', 'open_notifications_window', {}, 'hide_notifications_window'],
];

// Shows one auxiliary window (an entry of WINDOW_SHOWS) until X maps it and
// its page has loaded, leaves it half a second, and hides it again.
export async function openWindowOnce(screen, app, [label, show, args, hide]) {
  const shown = await app.invoke(show, args);
  if (!shown.ok) throw new Error(`${show}: ${shown.error}`);
  const xid = await app.xid(label);
  await waitFor(async () => (await geometry(screen, xid)).mapped, { what: `${label} to show` });
  await waitForContent(app, label);
  await sleep(500);
  const hidden = await app.invoke(hide);
  if (!hidden.ok) throw new Error(`${hide}: ${hidden.error}`);
  await waitFor(async () => !(await geometry(screen, xid)).mapped, { what: `${label} to hide` });
}

// Until the window's page has loaded; the marker overlay has no page, and
// holds its content once the shell draws the markers.
export async function waitForContent(app, label) {
  if (label === MARKER_OVERLAY) {
    await waitFor(async () => (await app.markers())?.markers.length > 0, { what: 'the markers' });
    return;
  }
  await waitFor(() => app.eval(label, "return document.readyState === 'complete'"), { what: `${label}'s page` });
}

export const MARKER_OVERLAY = 'screen-osd';

async function openEveryWindowOnce({ screen, app }) {
  for (const entry of WINDOW_SHOWS) await openWindowOnce(screen, app, entry);
  await sleep(2000);
}

async function openEveryWindowAndWait(context) {
  await openEveryWindowOnce(context);
  await sleep(63000);
}

// One auxiliary window shown by its command, on the given settings panel,
// and given the focus; then 3 s for its opening transitions to end.
async function openAndFocus({ screen, app }, label, panel) {
  const show = WINDOW_SHOWS.find(([shown]) => shown === label);
  const shown = await app.invoke(show[1], show[2]);
  if (!shown.ok) throw new Error(`${show[1]}: ${shown.error}`);
  const xid = await app.xid(label);
  await waitFor(async () => (await geometry(screen, xid)).mapped, { what: `${label} to show` });
  await waitFor(() => app.eval(label, "return document.readyState === 'complete'"), { what: `${label}'s page` });
  if (panel) {
    await waitFor(() => app.eval(label, `const button = document.querySelector('[data-nav="${panel}"]'); button?.click(); return !!button;`), {
      what: `the ${panel} panel`,
    });
  }
  await xdotool(screen, 'windowactivate', '--sync', xid);
  await waitFor(() => app.eval(label, 'return document.hasFocus()'), { what: `${label} to take the focus` });
  await sleep(3000);
}

// The chat window shown and focused, a question typed and sent; it waits
// on the stand-in agent, which never answers, with the thinking dots
// showing; then 3 s.
async function askAndWait(context) {
  const { screen, app } = context;
  await openAndFocus(context, 'murro-chat', null);
  await app.eval('murro-chat', "document.querySelector('[data-chat-input]').focus(); return true;");
  await xdotool(screen, 'type', '--delay', '20', 'Where is save?');
  await waitFor(() => app.eval('murro-chat', "return document.querySelector('[data-chat-input]').value === 'Where is save?'"), { what: 'the typed question' });
  await xdotool(screen, 'key', 'Return');
  await waitFor(() => app.eval('murro-chat', "return document.querySelector('[data-thinking]') !== null"), { timeout: 20000, what: 'the thinking dots' });
  await sleep(3000);
  const shown = await app.eval('murro-chat', `const bubble = document.querySelector('[data-thinking]')?.getBoundingClientRect();
    const list = document.querySelector('[data-chat-messages]').getBoundingClientRect();
    return bubble ? bubble.top >= list.top && bubble.bottom <= list.bottom + 1 : null;`);
  if (shown === null) throw new Error('the question was answered or failed before the measurement');
  if (!shown) throw new Error('the thinking bubble is out of the message list\'s view');
  return {
    async finish() {
      const still = await app.eval('murro-chat', "return document.querySelector('[data-thinking]') !== null");
      return still ? '' : 'the thinking dots went away during the measurement';
    },
  };
}

// The marker overlay's markers shown for 1.5 s; then 3 s after they ran out
// and the overlay hid itself.
async function showMarkersUntilDone({ screen, app }) {
  const shown = await app.invoke('show_screen_osd', { points: [{ x: 300, y: 300, label: 'Here' }], durationMs: 1500 });
  if (!shown.ok) throw new Error(`show_screen_osd: ${shown.error}`);
  const xid = await waitFor(async () => (await app.markers())?.xid, { what: 'the marker overlay' });
  await waitFor(async () => (await geometry(screen, xid)).mapped, { what: 'the markers to show' });
  await waitFor(async () => !(await geometry(screen, xid)).mapped, { timeout: 10000, what: 'the markers to run out' });
  await sleep(3000);
}

// The notifications window's page loaded hidden, as an event for it does.
async function buildNotificationsPage({ app }) {
  await app.invoke('emit_surface_window_event', { label: 'mirevan-notifications', event: 'bench-probe', payload: null });
  await waitFor(() => app.eval('mirevan-notifications', "return document.readyState === 'complete'"), { what: 'the notifications page' });
  await sleep(3000);
}

// A game chosen from play mode; the scoreboard shows its title.
async function chooseGame({ screen, app }, gameId, title) {
  await seedPageRandom(app);
  await xdotool(screen, 'key', '--delay', 200, 'Alt_L', 'Alt_L');
  await waitFor(() => app.eval('main', "return document.body.dataset.palMode === 'play'"), { what: 'play mode' });
  const chosen = await app.invoke('select_play_game', { gameId });
  if (!chosen.ok) throw new Error(`select_play_game: ${chosen.error}`);
  await waitFor(() => app.eval('main', `return document.getElementById('play-score-label').textContent === ${JSON.stringify(title)}`), {
    what: `the game ${title}`,
  });
  await sleep(2000);
}

// A field game running (the rain game: nine drops falling over the whole
// work area) while the pet stands still.
async function startGame(context, gameId, title) {
  await chooseGame(context, gameId, title);
  await sleep(SCRIPT_WARM_UP_MS);
  return withWindowSizes(context.screen, context.app);
}

// The collect game with the pet run left and right, first away from the
// course (which starts under the pet and goes toward the wider side of the
// screen), so that it leaves the course's box; the keyboard goes to the pet
// again after the game was chosen.
async function steerInCollectGame(context) {
  const { screen, app } = context;
  await chooseGame(context, 'coinRush', 'Platform Collect');
  await waitFor(() => app.eval('main', "return document.activeElement?.id === 'pal'"), { what: 'the keyboard on the pet' });
  const away = (await spriteBox(screen, app)).centreX > screen.width / 2 ? 'Right' : 'Left';
  return withWindowSizes(screen, app, await warmedUp(steering(screen, 3000, away)));
}

// Drags the pet against the screen's left side and lets it go there: it
// takes hold of the side and starts climbing. The pet walks meanwhile, so
// a grab can miss: it is tried again until the sprite touches the side and
// moves along it. Resolves to the pet window's left edge while it holds
// the side.
async function dragOntoLeftSide(screen, app, xid) {
  let last = null;
  for (let attempt = 0; attempt < 5; attempt += 1) {
    const box = await spriteBox(screen, app);
    const grab = { x: Math.round(box.centreX), y: Math.round(box.centreY) };
    const target = { x: Math.ceil(box.width / 2) + 1, y: Math.round(screen.height / 2) };
    // One xdotool run: press on the sprite, wait for the page to take the
    // press (a move that comes at once is not a drag), twelve steps 40 ms
    // apart with the button held, let go, and move the pointer away.
    const steps = [];
    for (let step = 1; step <= 12; step += 1) {
      steps.push('mousemove', Math.round(grab.x + ((target.x - grab.x) * step) / 12), Math.round(grab.y + ((target.y - grab.y) * step) / 12), 'sleep', 0.04);
    }
    await xdotool(screen, 'mousemove', grab.x, grab.y, 'mousedown', 1, 'sleep', 0.15, ...steps, 'sleep', 0.2, 'mouseup', 1,
      'mousemove', Math.round(screen.width / 2), 10);
    try {
      return await waitFor(async () => {
        const first = await spriteBox(screen, app);
        await sleep(300);
        const second = await spriteBox(screen, app);
        last = second;
        const frame = await geometry(screen, xid);
        return Math.abs(first.x) <= 1 && Math.abs(second.x) <= 1 && first.y !== second.y && frame;
      }, { timeout: 3000, what: 'the pet to climb the left side' }).then((frame) => frame.x);
    } catch {
      // Missed: the pet walks on or falls; try again.
    }
  }
  throw new Error(`the pet did not take hold of the left side after five drags (sprite last at ${JSON.stringify(last)})`);
}

// The climbing measurement: the pet window's place is read from X four
// times a second (nothing is asked of the program) with the counters of
// the program's processes; an interval counts when the pet was on a side
// (the window as far left as when it held the left side, or as far right
// on the other side) at both its ends. When the pet has left the sides for a second, it is
// dragged back onto the left side; the drag is not measured. Runs until
// `seconds` on a side are counted, or gives up after five times as long.
async function putOnLeftSide({ screen, app }) {
  const xid = await app.xid('main');
  let leftX = await dragOntoLeftSide(screen, app, xid);
  return {
    async measure(pid, seconds) {
      const load = loadAverage();
      // The window reaches as far past the right side as past the left one
      // when the pet holds either.
      const onSide = (frame) => frame.x <= leftX + 2 || frame.x + frame.width >= screen.width - leftX - 2;
      const counted = new Map();
      let countedSeconds = 0;
      let drags = 0;
      let offSince = null;
      let previous = null;
      const giveUpAt = Date.now() + seconds * 5000;
      while (countedSeconds < seconds) {
        if (Date.now() > giveUpAt) {
          throw new Error(`the pet climbed only ${countedSeconds.toFixed(1)} s of ${seconds} s within ${seconds * 5} s`);
        }
        const frame = await geometry(screen, xid);
        const sample = { at: process.hrtime.bigint(), tree: treeCounters(pid), side: onSide(frame) };
        if (previous?.side && sample.side) {
          countedSeconds += Number(sample.at - previous.at) / 1e9;
          addCounterDeltas(counted, previous.tree, sample.tree);
        }
        previous = sample;
        if (sample.side) {
          offSince = null;
        } else if (offSince === null) {
          offSince = Date.now();
        } else if (Date.now() - offSince >= 1000) {
          leftX = await dragOntoLeftSide(screen, app, xid);
          drags += 1;
          offSince = null;
          previous = null;
        }
        await sleep(250);
      }
      const figures = treeFigures(pid, counted, countedSeconds, load);
      return { ...figures, note: `${countedSeconds.toFixed(0)} s climbing counted; dragged back onto the side ${drags === 1 ? 'once' : `${drags} times`}` };
    },
  };
}
