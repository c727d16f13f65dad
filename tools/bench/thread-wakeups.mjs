#!/usr/bin/env node
// Where a scenario's CPU and wake-ups go, thread by thread: starts the
// program in one scenario (pet-scenarios.mjs), reads every thread of its
// process tree (the program, the web processes) twice, `seconds` apart, and
// prints a markdown table of the threads that used CPU or woke, busiest
// first: CPU (share of one core) and voluntary wake-ups a second. The
// program is build/mirevan or MIREVAN_BINARY.
//   node tools/bench/thread-wakeups.mjs [seconds, default 6] [scenario, default guide] [rows, default 16]
import { readdirSync, readFileSync } from 'node:fs';
import { loadAverage, logProgress, processTree } from './measure.mjs';
import { withPet } from './pet-scenarios.mjs';

const seconds = Number(process.argv[2] ?? 6);
const name = process.argv[3] ?? 'guide';
const rows = Number(process.argv[4] ?? 16);
const ticksPerSecond = 100;

// `pid/tid` -> { process, thread, ticks, wakeups } for every thread of the tree.
function threads(rootPid) {
  const found = new Map();
  for (const [pid, info] of processTree(rootPid)) {
    let tasks = [];
    try {
      tasks = readdirSync(`/proc/${pid}/task`);
    } catch {
      continue;
    }
    for (const tid of tasks) {
      try {
        const stat = readFileSync(`/proc/${pid}/task/${tid}/stat`, 'utf8');
        const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
        const status = readFileSync(`/proc/${pid}/task/${tid}/status`, 'utf8');
        found.set(`${pid}/${tid}`, {
          process: `${info.comm} ${pid}`,
          thread: stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')')),
          ticks: Number(fields[11]) + Number(fields[12]),
          wakeups: Number(/^voluntary_ctxt_switches:\s+(\d+)/m.exec(status)?.[1] ?? 0),
        });
      } catch {
        // The thread ended while we looked.
      }
    }
  }
  return found;
}

await withPet(name, async (pet) => {
  const load = loadAverage();
  // What the scenario does while it is measured (steering in play mode).
  pet.driver.start?.();
  const before = threads(pet.pid);
  const startedAt = process.hrtime.bigint();
  await new Promise((done) => setTimeout(done, seconds * 1000));
  const after = threads(pet.pid);
  await pet.driver.finish?.();
  const elapsed = Number(process.hrtime.bigint() - startedAt) / 1e9;
  const used = [...after].map(([key, info]) => {
    const start = before.get(key) ?? { ticks: 0, wakeups: 0 };
    return {
      ...info,
      cpu: ((info.ticks - start.ticks) / ticksPerSecond / elapsed) * 100,
      wakeups: (info.wakeups - start.wakeups) / elapsed,
    };
  });
  const total = (key) => used.reduce((sum, row) => sum + row[key], 0);
  used.sort((a, b) => b.cpu - a.cpu || b.wakeups - a.wakeups);
  console.log(`\`node tools/bench/thread-wakeups.mjs ${seconds} ${name}\`, ${new Date().toISOString().slice(0, 16).replace('T', ' ')} UTC, load ${load.toFixed(1)}; ` +
    `the whole tree ${total('cpu').toFixed(1)} % CPU, ${total('wakeups').toFixed(0)} wake-ups a second.`);
  console.log('');
  console.log('| process | thread | CPU % | wake-ups a second |');
  console.log('|---|---|---|---|');
  for (const row of used.filter((row) => row.cpu > 0 || row.wakeups >= 1).slice(0, rows)) {
    console.log(`| ${row.process} | ${row.thread} | ${row.cpu.toFixed(1)} | ${row.wakeups.toFixed(0)} |`);
  }
  logProgress('done');
});
