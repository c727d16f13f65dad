#!/usr/bin/env node
// Prints how long the first show of each auxiliary window takes in the real
// program: from the command that shows it to its first painted frame as X
// shows it (mirevan_bench_first_paint reading the window's image: a panel
// window counts as painted once most of it differs from what lay under it,
// its rounded corners clear; the marker overlay, which the shell draws, once
// its markers show). Each start is a configured user's resting pet,
// measured 5 s after the pet is ready, one window per start so that every
// show is a first one. After the paint the page must hold its content.
//   node tools/bench/first-use.mjs [starts per window, default 3] [--reopen [--menu|--pet|--turns|--guide]|--reshow] [label ...]
// Labels default to every auxiliary window. With --reshow, each window is
// shown once, hidden, and measured when shown again 5 s later, its page
// still built (a window shown again within the minute). With --reopen, each window is
// shown once, hidden, and measured when shown again after the shell has
// released its hidden page (the release delay shortened to 1 s): a page
// built again as a returning user's show builds it; the marker overlay holds
// no page, and is shown again after a quiet minute instead. With --menu after
// --reopen, the tray's menu is shown a second before the show, as a user
// opens it and picks the window (the windows the tray opens only). With --pet
// after --reopen, the window is opened from the pet as a user opens it (the
// chat window and the play menu only): the chat list shown by its indicator
// and a session picked from it a second later (measured from the pick's
// click); the play menu's key (Alt) held down in play mode, which opens the
// menu once held 3 s (measured from then). With MIREVAN_FIRST_USE_SHOTS set
// to a folder, the first painted image of each window is written there
// (<label>.pam, a PAM image). With --turns after --reopen, each round
// starts the program twice, the window reopened once by its show command
// alone (its page's web process started by the show) and once from the
// tray's menu, which of the two goes first swapped from round to round;
// both medians are printed (the tray's windows only). With --guide after
// --reopen (settings only), the guide is opened and stepped to its agent
// step 5 s before, and the settings window is opened by the guide's own
// button, clicked with the pointer (measured from the click).
import { join } from 'node:path';
import { mkdirSync } from 'node:fs';
import { altDoubleTap, RESTING_PET_CONFIG, sleep, startApp, startDisplay, xdotool } from '../../e2e/harness.mjs';
import { cleanUpOnExit, loadAverage, median, stopStraySessions, watchFirstPaint } from './measure.mjs';

// A panel filling its window but for its rounded corners.
const PANEL = { visible: 0.5, clear: 0.0005 };
const HAS_TEXT = 'return document.body.innerText.trim().length > 0';

// The command that hides each window, for --reopen.
const HIDE = {
  'pal-menu': 'hide_pal_menu',
  'play-menu': 'hide_play_game_menu',
  'murro-chat': 'hide_murro_chat_surface',
  'mirevan-notifications': 'hide_notifications_window',
  'mirevan-help': 'hide_help_window',
  'mirevan-about': 'hide_about_window',
  'screen-osd': 'hide_screen_osd',
};

const WINDOWS = {
  'pal-menu': ['Mirevan Menu', 'show_pal_menu', { x: 40, y: 40, width: 520, height: 420 }, HAS_TEXT, PANEL],
  'play-menu': ['Mirevan Play', 'show_play_game_menu', {}, HAS_TEXT, PANEL],
  'murro-chat': ['Mirevan Murro Chat', 'show_murro_chat_surface', { x: 600, y: 500, width: 200, height: 200 }, HAS_TEXT, PANEL],
  'mirevan-notifications': ['Mirevan Notifications', 'open_notifications_window', {}, HAS_TEXT, PANEL],
  'mirevan-help': ['Mirevan Help', 'open_help_window', {}, HAS_TEXT, PANEL],
  'mirevan-about': ['Mirevan About', 'open_about_window', {}, HAS_TEXT, PANEL],
  // One marker on a window covering the screen, drawn by the shell: its
  // content is what the shell says it draws.
  'screen-osd': ['Mirevan Screen OSD', 'show_screen_osd', { points: [{ x: 300, y: 300, label: 'Here' }], durationMs: 8000 },
    async (control) => (await control.markers())?.markers.length > 0, { visible: 0.001, clear: 0.5 }],
};

// Whether the window shows its content: a page script, or a question to
// the shell.
const holds = (label, shows) => (typeof shows === 'function' ? shows(app) : app.eval(label, shows));
// Whether a hidden window is gone: a page's window is released; the marker
// overlay has no page to release, its markers are gone.
const released = async (label) =>
  label === 'screen-osd' ? !(await app.markers())?.visible : !(await app.windows()).some((window) => window.label === label);

const starts = Number(process.argv[2] ?? 3);
const reopen = process.argv[3] === '--reopen';
const reshow = process.argv[3] === '--reshow';
const fromMenu = reopen && process.argv[4] === '--menu';
const fromPet = reopen && process.argv[4] === '--pet';
const inTurns = reopen && process.argv[4] === '--turns';
const fromGuide = reopen && process.argv[4] === '--guide';
const named = process.argv.slice(reopen || reshow ? (fromMenu || fromPet || inTurns || fromGuide ? 5 : 4) : 3);
// The windows the tray's menu opens, and those the pet opens.
const IN_MENU = ['pal-menu', 'mirevan-notifications', 'mirevan-help', 'mirevan-about'];
const FROM_PET = ['murro-chat', 'play-menu'];
const labels = named.length > 0 ? named : fromMenu || inTurns ? IN_MENU : fromPet ? FROM_PET : fromGuide ? ['pal-menu'] : Object.keys(WINDOWS);
const allowed = fromMenu || inTurns ? IN_MENU : fromPet ? FROM_PET : fromGuide ? ['pal-menu'] : Object.keys(WINDOWS);
if (!Number.isInteger(starts) || starts < 1 || labels.some((label) => !WINDOWS[label] || !allowed.includes(label))) {
  throw new Error(`usage: node tools/bench/first-use.mjs [starts >= 1] [--reopen [--menu|--pet|--turns|--guide]|--reshow] [${Object.keys(WINDOWS).join('|')} ...]`);
}

// The play menu's hold: how long the key is held before the page shows it.
const PLAY_MENU_HOLD_MS = 3000;
const CHAT_SESSIONS = JSON.stringify([{ id: 's1', title: 'One', provider: 'vantorix', status: 'done', createdAt: 1, updatedAt: 2,
  messages: [{ role: 'user', text: 'words of One', createdAt: 1 }] }]);

// What the pet needs before its gesture: a chat session in its list; play mode.
async function preparePet(label) {
  if (label === 'murro-chat') {
    await app.eval('main', `localStorage.setItem('mirevan.chat.sessions.v1', ${JSON.stringify(CHAT_SESSIONS)});
      await window.__MIREVAN__.event.emit('murro-chat-sessions-updated', {}); return true;`);
    await until(() => app.eval('main', "return document.querySelector('.chat-history-open') !== null"), 'the pet\'s chat list');
  } else {
    await altDoubleTap(screen, app);
    await until(() => app.eval('main', "return document.body.dataset.palMode === 'play'"), 'play mode');
  }
}

// The user's gesture and pick from the pet; answers when the window was
// asked for.
async function openFromPet(label) {
  if (label === 'murro-chat') {
    await app.eval('main', "document.getElementById('chat-session-indicator').click(); return true;");
    await sleep(1000);
    const pickedAt = Date.now();
    await app.eval('main', "document.querySelector('.chat-history-open').click(); return true;");
    return pickedAt;
  }
  const heldAt = Date.now();
  await xdotool(screen, 'keydown', 'Alt_L');
  return heldAt + PLAY_MENU_HOLD_MS;
}
// The guide opened and stepped to its agent step, the pointer resting on
// its button that opens the agent settings.
async function guideAtAgentStep() {
  await app.invoke('open_help_window');
  const guide = await app.xid('mirevan-help');
  await until(() => app.eval('mirevan-help', "return document.querySelector('[data-guide-step]') !== null"), 'the guide');
  for (let step = 0; step < 2; step += 1) {
    await app.eval('mirevan-help', "document.querySelector('[data-guide-primary]').click(); return true;");
    await sleep(600);
  }
  await until(() => app.eval('mirevan-help', "return document.querySelector('[data-guide-open-settings]') !== null"), "the guide's agent step");
  // The step's text scrolls: the button is scrolled into view, as a user does.
  const box = await app.eval('mirevan-help', `const button = document.querySelector('[data-guide-open-settings]');
    button.scrollIntoView({ block: 'nearest' });
    const box = button.getBoundingClientRect();
    return { x: Math.round(box.left + box.width / 2), y: Math.round(box.top + box.height / 2) };`);
  await xdotool(screen, 'mousemove', '--window', guide, box.x, box.y);
  return box;
}
const shots = process.env.MIREVAN_FIRST_USE_SHOTS;
if (shots) mkdirSync(shots, { recursive: true });

const screen = await startDisplay();
let app = null;
let watcher = null;
cleanUpOnExit(async () => {
  watcher?.stop();
  await app?.stop('SIGKILL');
  app?.cleanup();
  stopStraySessions();
  await screen.stop();
});

// Polls every 50 ms until `check` holds.
async function until(check, what) {
  const deadline = Date.now() + 20000;
  while (Date.now() < deadline) {
    try {
      if (await check()) return;
    } catch {
      // The window or its page is not there yet.
    }
    await sleep(50);
  }
  throw new Error(`timed out waiting for ${what}`);
}

// One start measured: the program started, the window shown once and
// released (or shown again), then shown as `way` says ('command', 'menu' or
// 'pet'); answers the milliseconds to its first painted frame.
async function measureStart(label, way, dump) {
  const [title, command, args, shows, shares] = WINDOWS[label];
  app = await startApp(screen, { config: RESTING_PET_CONFIG, env: reopen ? { MIREVAN_TEST_RELEASE_DELAY_MS: '1000' } : {} });
  await until(() => app.eval('main', "return document.body.classList.contains('is-pal-ready')"), 'the pet');
  if (way === 'pet') await preparePet(label);
  if (reopen || reshow) {
    const first = await app.invoke(command, args);
    if (!first.ok) throw new Error(`${command}: ${first.error}`);
    await until(() => holds(label, shows), `${label}'s content`);
    await app.invoke(HIDE[label]);
    if (reopen) await until(() => released(label), `${label} to be released`);
    else await until(async () => !(await app.windows()).find((window) => window.label === label)?.visible, `${label} to hide`);
  }
  // The markers come back after a quiet minute (the wait that once let
  // their page's web process end).
  await sleep(reopen && label === 'screen-osd' ? 60000 : 5000);
  let guideButton = null;
  if (way === 'guide') guideButton = await guideAtAgentStep();
  const load = loadAverage();
  if (way === 'menu') {
    await app.showTrayMenu();
    await sleep(1000);
  }
  watcher = await watchFirstPaint(screen, title, 20000, { visibleShare: shares.visible, clearShare: shares.clear, dump });
  let startedAt = Date.now();
  if (way === 'pet') startedAt = await openFromPet(label);
  else if (way === 'guide') {
    startedAt = Date.now();
    await xdotool(screen, 'click', 1);
  } else {
    const shown = await app.invoke(command, args);
    if (!shown.ok) throw new Error(`${command}: ${shown.error}`);
  }
  const painted = (await watcher.painted) - startedAt;
  if (way === 'pet' && label === 'play-menu') await xdotool(screen, 'keyup', 'Alt_L');
  watcher.stop();
  watcher = null;
  await until(() => holds(label, shows), `${label}'s content`);
  await app.stop('SIGKILL');
  app.cleanup();
  app = null;
  return { painted, load };
}

for (const label of labels) {
  const ways = inTurns ? ['command', 'menu'] : [fromMenu ? 'menu' : fromPet ? 'pet' : fromGuide ? 'guide' : 'command'];
  const painted = Object.fromEntries(ways.map((way) => [way, []]));
  let load = 0;
  for (let run = 0; run < starts; run += 1) {
    const order = run % 2 === 0 ? ways : [...ways].reverse();
    for (const way of order) {
      const figures = await measureStart(label, way, shots && run === 0 ? join(shots, `${label}${inTurns ? `-${way}` : ''}.pam`) : undefined);
      painted[way].push(figures.painted);
      load = Math.max(load, figures.load);
    }
  }
  const mode = reopen ? (fromMenu ? ' (reopened from the menu)' : fromPet ? ' (reopened from the pet)' : fromGuide ? " (reopened by the guide's button)" : inTurns ? '' : ' (reopened)') : reshow ? ' (shown again)' : '';
  if (inTurns) {
    for (const way of ways) {
      console.log(`${label} (reopened ${way === 'menu' ? 'from the menu' : 'by the show command alone'}, in turns): first painted frame after ${painted[way].join(', ')} ms (median ${median(painted[way])}); load average up to ${load.toFixed(2)}`);
    }
  } else {
    console.log(`${label}${mode}: first painted frame after ${painted[ways[0]].join(', ')} ms (median ${median(painted[ways[0]])}); load average up to ${load.toFixed(2)}`);
  }
}
await screen.stop();
