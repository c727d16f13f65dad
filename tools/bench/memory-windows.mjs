#!/usr/bin/env node
// Where the program's memory goes as its windows are opened: starts the
// resting pet (pet-scenarios.mjs), then shows each auxiliary window once
// (until its page has loaded) and hides it again, one at a time, and after
// each step prints the PSS and private memory of every process of the
// program and each one's private memory by kind (measure.mjs,
// memoryByKind), and again 70 s after the last hide
// (the windows whose pages keep nothing a user would miss are released a
// minute after they were hidden).
//   node tools/bench/memory-windows.mjs [seconds to settle after each step, default 5] [window label ...]
// The windows default to all seven, in the order of the windows-opened
// scenario (the marker overlay is drawn by the shell, with no page).
//   node tools/bench/memory-windows.mjs peak [seconds to settle, default 5]
// prints four figures side by side with the bare page
// (mirevan_bench_bare_page) in the same run: the pet 5 s after it was ready
// (in builds that fetched the feed at start from a hidden notifications
// page, that page still there) and resting 70 s later, each beside the bare page with one view; every
// auxiliary window shown at once beside the bare page with as many views
// shown (the pet's and one per page: the marker overlay has none); and the pet 70 s after every window was hidden (the shell releases
// a hidden window's page after a minute) beside the bare page with one view.
// The bare page is measured alone, on a display of its own once the program
// has ended, as the program was; next to PSS and private memory each row
// gives private memory outside file pages, which does not move with what
// else maps the same libraries.
import { sleep, startDisplay, waitFor } from '../../e2e/harness.mjs';
import { BARE_PAGE_TITLE, loadAverage, memoryByKind, memoryKilobytes, processTree, startBarePage, watchFirstPaint } from './measure.mjs';
import { MARKER_OVERLAY, openWindowOnce, waitForContent, WINDOW_SHOWS, withPet } from './pet-scenarios.mjs';

const peak = process.argv[2] === 'peak';
const settle = Number(process.argv[peak ? 3 : 2] ?? 5);
const labels = peak ? [] : process.argv.slice(3);
const shows = labels.length === 0 ? WINDOW_SHOWS : labels.map((label) => {
  const entry = WINDOW_SHOWS.find(([known]) => known === label);
  if (!entry) throw new Error(`unknown window ${label}: ${WINDOW_SHOWS.map(([known]) => known).join(', ')}`);
  return entry;
});
if (!(settle >= 0)) throw new Error('usage: node tools/bench/memory-windows.mjs [settle seconds >= 0] [window label ...]');

const mb = (kb) => (kb / 1024).toFixed(1);
const KINDS = ['anonymous', 'malloc', 'code', 'shared buffers', 'files'];

function snapshot(pid) {
  const rows = [...processTree(pid)].map(([child, info]) => ({ pid: child, comm: info.comm, ...memoryKilobytes(child), kinds: memoryByKind(child) }));
  const total = (key) => rows.reduce((sum, row) => sum + row[key], 0);
  // File pages count as private while no other process on the machine maps
  // them: other programs' WebKit processes coming and going move that part.
  const unshared = rows.reduce((sum, row) => sum + row.private - (row.kinds?.files?.private ?? 0), 0);
  return { rows, pss: total('pss'), private: total('private'), unshared };
}

// Each process's PSS and private memory, and its private memory by kind:
// the pet's web process and the auxiliary pages' one apart.
function print(step, figures, before) {
  const delta = before ? ` (${figures.private >= before.private ? '+' : ''}${mb(figures.private - before.private)} private)` : '';
  console.log(`${step}: PSS ${mb(figures.pss)} MB, private ${mb(figures.private)} MB${delta}; load average ${loadAverage().toFixed(2)}`);
  const kinds = (row) => KINDS.map((kind) => `${kind} ${mb(row?.kinds?.[kind]?.private ?? 0)}`).join(', ');
  for (const row of figures.rows) {
    if (row.pss === 0) continue;
    console.log(`  ${row.comm.padEnd(18)} PSS ${mb(row.pss).padStart(6)}  private ${mb(row.private).padStart(6)}; private MB: ${kinds(row)}`);
  }
}

// Every window shown at once; the marker overlay last, with its longest
// display time (8 s), so that its markers are still up when measured.
async function showEveryWindow(screen, app) {
  const overlayLast = [...WINDOW_SHOWS.filter(([label]) => label !== MARKER_OVERLAY), ...WINDOW_SHOWS.filter(([label]) => label === MARKER_OVERLAY)];
  for (const [label, show, args] of overlayLast) {
    const shown = await app.invoke(show, label === MARKER_OVERLAY ? { ...args, durationMs: 8000 } : args);
    if (!shown.ok) throw new Error(`${show}: ${shown.error}`);
    await waitFor(async () => (await app.windows()).find((window) => window.label === label)?.visible, { what: `${label} to show` });
    await waitForContent(app, label);
  }
}

// The web views of the program with every window shown: the pet's and one
// per window with a page (the marker overlay has none).
const SHOWN_VIEWS = 1 + WINDOW_SHOWS.filter(([label]) => label !== MARKER_OVERLAY).length;

async function bareFigures(screen, views) {
  // Measured once a view has painted, as the program's windows are once
  // their pages hold content: on a loaded machine the bare page's process
  // may not have loaded its page within the settling time.
  const watcher = await watchFirstPaint(screen, BARE_PAGE_TITLE);
  let bare;
  try {
    bare = await startBarePage(screen, { views });
    await watcher.painted;
    await sleep(settle * 1000);
    return snapshot(bare.pid);
  } finally {
    watcher.stop();
    await bare?.stop();
  }
}

// The bare page measured as the program was: alone on a display of its own,
// after the program has ended. Measured while the program ran, the bare
// page's processes shared the WebKit and graphics libraries' file pages with
// the program's, so its PSS counted half of them and its private memory
// none, while the program's counted them whole.
async function bareFiguresAlone() {
  const screen = await startDisplay();
  try {
    return { one: await bareFigures(screen, 1), shown: await bareFigures(screen, SHOWN_VIEWS) };
  } finally {
    await screen.stop();
  }
}

if (peak) {
  const program = await withPet('resting', async (pet, screen) => {
    // Builds that fetched the feed at start from a hidden notifications page
    // released it a minute later: the resting figure is taken after that.
    const starting = snapshot(pet.pid);
    await sleep(70000);
    const resting = snapshot(pet.pid);
    await showEveryWindow(screen, pet.app);
    await sleep(settle * 1000);
    const shown = snapshot(pet.pid);
    for (const [, , , hide] of WINDOW_SHOWS) await pet.app.invoke(hide);
    await sleep(70000);
    const released = snapshot(pet.pid);
    return { starting, resting, shown, released, load: loadAverage() };
  });
  const { starting, resting, shown, released, load } = program;
  const bare = await bareFiguresAlone();
  const row = (name, figures, other, views) =>
    `| ${name} | ${mb(figures.pss)} | ${mb(figures.private)} | ${mb(figures.unshared)} | ${views} | ${mb(other.pss)} | ${mb(other.private)} | ${mb(other.unshared)} | ${(figures.pss / other.pss).toFixed(2)} | ${(figures.unshared / other.unshared).toFixed(2)} |`;
  console.log('| step | program PSS MB | program private MB | program private outside file pages MB | bare page views | bare PSS MB | bare private MB | bare private outside file pages MB | PSS ratio | outside file pages ratio |');
  console.log('|---|---|---|---|---|---|---|---|---|---|');
  console.log(row('5 s after the pet was ready', starting, bare.one, 1));
  console.log(row('resting, 75 s after the pet was ready', resting, bare.one, 1));
  console.log(row('every window shown', shown, bare.shown, SHOWN_VIEWS));
  console.log(row('70 s after every window was hidden', released, bare.one, 1));
  console.log(`70 s after hiding minus resting: ${mb(released.pss - resting.pss)} MB PSS, ${mb(released.private - resting.private)} MB private, `
    + `${mb(released.unshared - resting.unshared)} MB private outside file pages; load average ${load.toFixed(2)}`);
  // PSS shares the libraries' pages among every process mapping them,
  // other programs' WebKit processes too: the private figures move less.
  print('resting', resting);
  print('every window shown', shown, resting);
  print('70 s after every window was hidden', released, resting);
  print(`the bare page, ${SHOWN_VIEWS} views shown`, bare.shown);
  process.exit(0);
}

await withPet('resting', async (pet, screen) => {
  let previous = snapshot(pet.pid);
  print('resting, no window opened', previous);
  for (const entry of shows) {
    await openWindowOnce(screen, pet.app, entry);
    await sleep(settle * 1000);
    const figures = snapshot(pet.pid);
    print(`${entry[0]} opened and hidden`, figures, previous);
    previous = figures;
  }
  // The windows whose pages keep nothing a user would miss are released a
  // minute after they were hidden.
  await sleep(70000);
  print('70 s later', snapshot(pet.pid), previous);
});
