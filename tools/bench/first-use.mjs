#!/usr/bin/env node
// Prints how long the first use of an auxiliary window takes in the real
// program: from the command that shows it to the window mapped by X with
// its page showing its content (for the marker overlay: its markers in the
// page). Each start is a configured user's resting pet, measured 5 s after
// the pet is ready, one window per start so that every use is a first one.
//   node tools/bench/first-use.mjs [starts per window, default 3] [label ...]
// Labels default to screen-osd, mirevan-about and pal-menu.
import { geometry, RESTING_PET_CONFIG, sleep, startApp, startDisplay } from '../../e2e/harness.mjs';
import { cleanUpOnExit, loadAverage, median, stopStraySessions } from './measure.mjs';

const WINDOWS = {
  'screen-osd': ['show_screen_osd', { points: [{ x: 300, y: 300, label: 'Here' }], durationMs: 8000 }, "return document.querySelectorAll('[data-osd-badge]').length > 0"],
  'mirevan-about': ['open_about_window', {}, 'return document.body.innerText.trim().length > 0'],
  'pal-menu': ['show_pal_menu', { x: 40, y: 40, width: 520, height: 420 }, 'return document.body.innerText.trim().length > 0'],
  'mirevan-notifications': ['open_notifications_window', {}, 'return document.body.innerText.trim().length > 0'],
  'mirevan-help': ['open_help_window', {}, 'return document.body.innerText.trim().length > 0'],
};

const starts = Number(process.argv[2] ?? 3);
const labels = process.argv.length > 3 ? process.argv.slice(3) : ['screen-osd', 'mirevan-about', 'pal-menu'];
if (!Number.isInteger(starts) || starts < 1 || labels.some((label) => !WINDOWS[label])) {
  throw new Error(`usage: node tools/bench/first-use.mjs [starts >= 1] [${Object.keys(WINDOWS).join('|')} ...]`);
}

const screen = await startDisplay();
let app = null;
cleanUpOnExit(async () => {
  await app?.stop('SIGKILL');
  app?.cleanup();
  stopStraySessions();
  await screen.stop();
});

// Polls every 10 ms until `check` holds; the milliseconds since `since`.
async function after(since, check, what) {
  const deadline = Date.now() + 20000;
  while (Date.now() < deadline) {
    try {
      if (await check()) return Date.now() - since;
    } catch {
      // The window or its page is not there yet.
    }
    await sleep(10);
  }
  throw new Error(`timed out waiting for ${what}`);
}

for (const label of labels) {
  const [command, args, shows] = WINDOWS[label];
  const mapped = [];
  const content = [];
  let load = 0;
  for (let run = 0; run < starts; run += 1) {
    app = await startApp(screen, { config: RESTING_PET_CONFIG });
    await after(Date.now(), () => app.eval('main', "return document.body.classList.contains('is-pal-ready')"), 'the pet');
    await sleep(5000);
    load = Math.max(load, loadAverage());
    const startedAt = Date.now();
    const shown = await app.invoke(command, args);
    if (!shown.ok) throw new Error(`${command}: ${shown.error}`);
    mapped.push(await after(startedAt, async () => (await geometry(screen, await app.xid(label))).mapped, `${label} mapped`));
    content.push(await after(startedAt, () => app.eval(label, shows), `${label}'s content`));
    await app.stop('SIGKILL');
    app.cleanup();
    app = null;
  }
  console.log(`${label}: mapped after ${mapped.join(', ')} ms (median ${median(mapped)}), content after ${content.join(', ')} ms (median ${median(content)}); load average up to ${load.toFixed(2)}`);
}
await screen.stop();
