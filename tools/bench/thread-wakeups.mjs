#!/usr/bin/env node
// Where a scenario's CPU and wake-ups go, thread by thread: starts the
// program in one scenario (pet-scenarios.mjs), reads every thread of its
// process tree (the program, the web processes) twice, `seconds` apart, and
// prints a markdown table of the threads that used CPU or woke, busiest
// first: CPU (share of one core) and voluntary wake-ups a second. The
// program is build/mirevan or MIREVAN_BINARY. The display's X server and
// compositor are read with it: the measurement has a display of its own, so
// their work is the program's.
//   node tools/bench/thread-wakeups.mjs [seconds, default 6] [scenario, default guide] [rows, default 16]
import { readdirSync, readFileSync } from 'node:fs';
import { displayServers, loadAverage, logProgress, processTree } from './measure.mjs';
import { withPet } from './pet-scenarios.mjs';

const seconds = Number(process.argv[2] ?? 6);
const name = process.argv[3] ?? 'guide';
const rows = Number(process.argv[4] ?? 16);

// `pid/tid` -> { process, thread, ns, wakeups } for every thread of the
// tree and of the display's servers: ns is the time it ran, from the
// scheduler's own count (the clock ticks of `stat` are 10 ms, too coarse for
// a thread's share over a few seconds).
function threads(rootPid, servers) {
  const found = new Map();
  const processes = [...processTree(rootPid)];
  for (const pid of servers) {
    try {
      processes.push([pid, { comm: readFileSync(`/proc/${pid}/comm`, 'utf8').trim() }]);
    } catch {
      // Not running.
    }
  }
  for (const [pid, info] of processes) {
    let tasks = [];
    try {
      tasks = readdirSync(`/proc/${pid}/task`);
    } catch {
      continue;
    }
    for (const tid of tasks) {
      try {
        const stat = readFileSync(`/proc/${pid}/task/${tid}/stat`, 'utf8');
        const schedstat = readFileSync(`/proc/${pid}/task/${tid}/schedstat`, 'utf8');
        const status = readFileSync(`/proc/${pid}/task/${tid}/status`, 'utf8');
        found.set(`${pid}/${tid}`, {
          process: `${info.comm} ${pid}`,
          thread: stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')')),
          ns: Number(schedstat.split(' ')[0]),
          wakeups: Number(/^voluntary_ctxt_switches:\s+(\d+)/m.exec(status)?.[1] ?? 0),
        });
      } catch {
        // The thread ended while we looked.
      }
    }
  }
  return found;
}

await withPet(name, async (pet, screen) => {
  const load = loadAverage();
  const { xserver, compositor } = displayServers(screen.display);
  const servers = [xserver, compositor].filter(Boolean);
  // What the scenario does while it is measured (steering in play mode).
  pet.driver.start?.();
  const before = threads(pet.pid, servers);
  const startedAt = process.hrtime.bigint();
  await new Promise((done) => setTimeout(done, seconds * 1000));
  const after = threads(pet.pid, servers);
  await pet.driver.finish?.();
  const elapsed = Number(process.hrtime.bigint() - startedAt) / 1e9;
  const used = [...after].map(([key, info]) => {
    const start = before.get(key) ?? { ns: 0, wakeups: 0 };
    return {
      ...info,
      cpu: ((info.ns - start.ns) / 1e9 / elapsed) * 100,
      wakeups: (info.wakeups - start.wakeups) / elapsed,
    };
  });
  const total = (key) => used.reduce((sum, row) => sum + row[key], 0);
  used.sort((a, b) => b.cpu - a.cpu || b.wakeups - a.wakeups);
  console.log(`\`node tools/bench/thread-wakeups.mjs ${seconds} ${name}\`, ${new Date().toISOString().slice(0, 16).replace('T', ' ')} UTC, load ${load.toFixed(1)}; ` +
    `the whole tree with the X server and compositor ${total('cpu').toFixed(1)} % CPU, ${total('wakeups').toFixed(0)} wake-ups a second.`);
  console.log('');
  console.log('| process | thread | CPU % | wake-ups a second |');
  console.log('|---|---|---|---|');
  for (const row of used.filter((row) => row.cpu > 0 || row.wakeups >= 1).slice(0, rows)) {
    console.log(`| ${row.process} | ${row.thread} | ${row.cpu.toFixed(2)} | ${row.wakeups.toFixed(0)} |`);
  }
  logProgress('done');
});
