#!/usr/bin/env node
// Measures the real program in each pet scenario (pet-scenarios.mjs) beside
// the bare reference page (bare_page.cpp) on the same display in the same
// minutes, in turns (which of the two goes first alternates from run to
// run), and prints one markdown table: CPU (share of one core) and PSS of
// each whole process tree, per run, and the ratio program / bare page, with
// the private memory of both (what no other process shares, so steadier
// than PSS on a busy machine), how often their threads woke a second and
// how often the pet window (or the bare page's) changed a second, as X
// reports it (n/a without the X damage library).
// Needs the program and the tools built (scripts/build).
//   node tools/bench/versus-bare.mjs [seconds per measurement, default 20] [runs, default 3] [scenario ...]
// The scenarios default to resting, walking, climbing, guide and game.
import { cpus } from 'node:os';
import { sleep } from '../../e2e/harness.mjs';
import { BARE_PAGE_TITLE, loadAverage, logProgress, measureTree, median, renderingEnvironment, sameRenderingEnvironment, startBarePage, startBenchSession, withUpdateCount } from './measure.mjs';
import { scenarioArguments, scenarioNamed, startPet, TABLE_SCENARIOS } from './pet-scenarios.mjs';

const { seconds, runs, names, given } = scenarioArguments('versus-bare.mjs', TABLE_SCENARIOS);

const session = await startBenchSession();
const { screen } = session;

async function measureBarePage(bare) {
  session.running = await startBarePage(screen, bare);
  try {
    // The same settling time the program gets after it is ready.
    await sleep(5000);
    const environment = renderingEnvironment(session.running.pid);
    const figures = await withUpdateCount(screen, BARE_PAGE_TITLE, seconds, () => measureTree(session.running.pid, seconds));
    return { ...figures, environment, note: '' };
  } finally {
    await session.running.stop();
    session.running = null;
  }
}

async function measureProgram(name) {
  session.running = await startPet(screen, name);
  try {
    const environment = renderingEnvironment(session.running.pid);
    return { ...(await session.running.measure(seconds)), environment };
  } finally {
    await session.running.stop();
    session.running = null;
  }
}

// results[name] = [{ program, bare, load } per run], a failed measurement
// holding { error }.
const results = Object.fromEntries(names.map((name) => [name, []]));
const attempt = async (what, measure) => {
  try {
    return await measure();
  } catch (error) {
    logProgress(`${what} failed: ${error.message}`);
    return { error: error.message };
  }
};
try {
  for (let run = 0; run < runs; run += 1) {
    for (const name of names) {
      const load = loadAverage();
      const bareSettings = scenarioNamed(name).bare;
      const measureBoth = [
        () => attempt(`${name}, bare page`, () => measureBarePage(bareSettings)),
        () => attempt(`${name}, program`, () => measureProgram(name)),
      ];
      if (run % 2 === 1) measureBoth.reverse();
      const first = await measureBoth[0]();
      const second = await measureBoth[1]();
      const [bare, program] = run % 2 === 1 ? [second, first] : [first, second];
      results[name].push({ program, bare, load });
      const shown = (figures) => (figures.error ? 'failed' : `${figures.cpu.toFixed(2)} % CPU, ${figures.pssMb.toFixed(0)} MB`);
      logProgress(`run ${run + 1}/${runs} ${name}: program ${shown(program)}; bare page ${shown(bare)}; load ${load.toFixed(2)}`);
      if (!program.error && !bare.error && !sameRenderingEnvironment(program.environment, bare.environment)) {
        logProgress(`warning: the bare page renders with ${JSON.stringify(bare.environment)}, the program with ${JSON.stringify(program.environment)}`);
      }
    }
  }
} finally {
  await screen.stop();
}

const bareLabel = ({ fps, walk }) => `${fps} frame${fps === 1 ? '' : 's'}/s, ${walk ? 'moving' : 'still'}`;
const list = (values, digits) => values.map((value) => (value === null ? 'failed' : value.toFixed(digits))).join(', ');
const withMedian = (values, digits) => {
  const known = values.filter((value) => value !== null);
  return known.length > 1 ? `${list(values, digits)} (median ${median(known).toFixed(digits)})` : list(values, digits);
};
const figure = (result, key) => (result.error ? null : result[key]);
const pair = (key, digits = 0) => (run) =>
  [run.program, run.bare].map((result) => (result.error ? 'failed' : result[key] === null ? 'n/a' : result[key].toFixed(digits))).join(' / ');
const ratio = (run, key) => (run.program.error || run.bare.error || run.bare[key] === 0 ? null : run.program[key] / run.bare[key]);

console.log(`\`node tools/bench/versus-bare.mjs ${seconds} ${runs}${given ? ` ${names.join(' ')}` : ''}\`, ${new Date().toISOString().slice(0, 16).replace('T', ' ')} UTC, ` +
  `${cpus().length} cores, Xvfb ${screen.width}x${screen.height} with openbox and xcompmgr, ${seconds} s per measurement, ${runs} run${runs === 1 ? '' : 's'} in turns.`);
console.log('');
console.log('| scenario | bare page | program CPU % | bare page CPU % | CPU ratio | program PSS MB | bare page PSS MB | PSS ratio | private MB, program / bare page | wake-ups a second, program / bare page | pet window updates a second, program / bare page | load average |');
console.log('|---|---|---|---|---|---|---|---|---|---|---|---|');
const notes = [];
for (const name of names) {
  const rows = results[name];
  console.log(`| ${name} | ${bareLabel(scenarioNamed(name).bare)} | ${list(rows.map((row) => figure(row.program, 'cpu')), 2)} | ` +
    `${list(rows.map((row) => figure(row.bare, 'cpu')), 2)} | ${withMedian(rows.map((row) => ratio(row, 'cpu')), 1)} | ` +
    `${list(rows.map((row) => figure(row.program, 'pssMb')), 0)} | ${list(rows.map((row) => figure(row.bare, 'pssMb')), 0)} | ` +
    `${withMedian(rows.map((row) => ratio(row, 'pssMb')), 2)} | ${rows.map(pair('privateMb')).join(', ')} | ${rows.map(pair('wakeups')).join(', ')} | ${rows.map(pair('updates', 1)).join(', ')} | ${list(rows.map((row) => row.load), 1)} |`);
  rows.forEach((row, index) => {
    for (const [who, result] of [['program', row.program], ['bare page', row.bare]]) {
      if (result.error) notes.push(`${name}, run ${index + 1}, ${who}: failed: ${result.error}`);
      else if (result.note) notes.push(`${name}, run ${index + 1}: ${result.note}`);
    }
  });
}
if (notes.length > 0) {
  console.log('');
  for (const note of notes) console.log(`- ${note}`);
}
if (notes.some((note) => note.includes(': failed: '))) process.exitCode = 1;
