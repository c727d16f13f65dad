#!/usr/bin/env node
// What an open auxiliary window adds to the resting pet: each scenario that
// leaves one window open (pet-scenarios.mjs: settings, chat, notifications,
// about, play-menu, markers-done, guide-rested, ...) measured beside the
// resting pet alone, in turns in the same minutes (the resting pet goes
// first in odd runs and last in even ones, the windows in reverse order),
// and printed as one markdown table: CPU of the whole process tree (share
// of one core) per run with the resting pet's of the same run, the
// difference, how often the program's threads woke a second and how often
// the window itself changed a second, as X reports it (an idle window: 0).
// With `--reference NAME` the scenario NAME takes the resting pet's place
// (chat-thinking against chat: the chat window with a question waiting
// against the chat window idle). The guide scenario steps the guide every
// 15 s: 60 to 89 s per measurement show it stepped as a user does.
// Needs the program and the tools built (scripts/build).
//   node tools/bench/aux-idle.mjs [--reference NAME] [seconds per measurement, default 20] [runs, default 3] [scenario ...]
// The scenarios default to every one that leaves a window open.
import { cpus } from 'node:os';
import { loadAverage, logProgress, median, startBenchSession } from './measure.mjs';
import { AUXILIARY_SCENARIOS, scenarioArguments, scenarioNamed, startPet } from './pet-scenarios.mjs';

const referenceAt = process.argv.indexOf('--reference');
const reference = referenceAt > 1 ? process.argv.splice(referenceAt, 2)[1] : 'resting';
scenarioNamed(reference);
const { seconds, runs, names, given } = scenarioArguments('aux-idle.mjs', AUXILIARY_SCENARIOS);

const session = await startBenchSession();
const { screen } = session;

async function measure(name) {
  const load = loadAverage();
  try {
    session.running = await startPet(screen, name);
    return { ...(await session.running.measure(seconds)), load };
  } catch (error) {
    logProgress(`${name} failed: ${error.message}`);
    return { error: error.message, load };
  } finally {
    await session.running?.stop();
    session.running = null;
  }
}

// results[name][run] and resting[run]: figures, or { error }.
const results = Object.fromEntries(names.map((name) => [name, []]));
const resting = [];
try {
  for (let run = 0; run < runs; run += 1) {
    const order = run % 2 === 0 ? [reference, ...names] : [...names].reverse().concat(reference);
    for (const [index, name] of order.entries()) {
      const isReference = run % 2 === 0 ? index === 0 : index === order.length - 1;
      const figures = await measure(name);
      (isReference ? resting : results[name]).push(figures);
      logProgress(`run ${run + 1}/${runs} ${name}: ${figures.error ? 'failed' : `${figures.cpu.toFixed(2)} % CPU, ${figures.wakeups.toFixed(0)} wake-ups a second`}; load ${figures.load.toFixed(2)}`);
    }
  }
} finally {
  await screen.stop();
}

const value = (figures, key, digits) => (figures.error ? 'failed' : figures[key] === null || figures[key] === undefined ? 'n/a' : figures[key].toFixed(digits));
const column = (rows, key, digits) => rows.map((figures) => value(figures, key, digits)).join(', ');
const differences = (rows) => rows.map((figures, run) => (figures.error || resting[run].error ? null : figures.cpu - resting[run].cpu));

console.log(`\`node tools/bench/aux-idle.mjs ${reference === 'resting' ? '' : `--reference ${reference} `}${seconds} ${runs}${given ? ` ${names.join(' ')}` : ''}\`, ${new Date().toISOString().slice(0, 16).replace('T', ' ')} UTC, ` +
  `${cpus().length} cores, Xvfb ${screen.width}x${screen.height} with openbox and xcompmgr, ${seconds} s per measurement, ${runs} run${runs === 1 ? '' : 's'} in turns.`);
console.log('');
console.log(`| scenario | CPU % | ${reference === 'resting' ? 'resting pet alone' : reference}, same run, CPU % | difference, points (median) | wake-ups a second, scenario / ${reference} | the window\'s updates a second (kpx each) | load average |`);
console.log('|---|---|---|---|---|---|---|');
for (const name of names) {
  const rows = results[name];
  const deltas = differences(rows);
  const known = deltas.filter((delta) => delta !== null);
  const deltaText = deltas.map((delta) => (delta === null ? 'failed' : `${delta >= 0 ? '+' : ''}${delta.toFixed(2)}`)).join(', ');
  console.log(`| ${name} | ${column(rows, 'cpu', 2)} | ${column(resting, 'cpu', 2)} | ${deltaText}${known.length > 1 ? ` (${median(known).toFixed(2)})` : ''} | ` +
    `${rows.map((figures, run) => `${value(figures, 'wakeups', 0)} / ${value(resting[run], 'wakeups', 0)}`).join(', ')} | ` +
    `${rows.map((figures) => `${value(figures, 'windowUpdates', 1)}${figures.windowUpdatePixels ? ` (${(figures.windowUpdatePixels / 1000).toFixed(1)})` : ''}`).join(', ')} | ` +
    `${rows.map((figures) => figures.load.toFixed(1)).join(', ')} |`);
}
const notes = names.flatMap((name) => results[name].flatMap((figures, run) => (figures.note ? [`${name}, run ${run + 1}: ${figures.note}`] : [])));
if (notes.length > 0) {
  console.log('');
  for (const note of notes) console.log(`- ${note}`);
}
const failures = [...names.flatMap((name) => results[name].map((figures, run) => [name, run, figures])), ...resting.map((figures, run) => [reference, run, figures])]
  .filter(([, , figures]) => figures.error);
if (failures.length > 0) {
  console.log('');
  for (const [name, run, figures] of failures) console.log(`- ${name}, run ${run + 1}: failed: ${figures.error}`);
  process.exitCode = 1;
}
