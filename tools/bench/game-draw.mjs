#!/usr/bin/env node
// What drawing a game costs the shell and the X server, for two builds of
// the program in turns within one run (the machine's load changes under a
// run; turns keep the builds' figures comparable). For each scenario and
// build: the program's main thread (where the shell draws the game), the X
// server (each measurement has an Xvfb of its own, so all of its work is
// the program's), the compositor, the whole program, and how often the
// game's window changed on screen. Every figure is a share of one core.
//   node tools/bench/game-draw.mjs [seconds, default 10] [runs, default 2]
//     [--no-compositor] [--binary PATH ...] [scenario ...]
// Each `--binary` is one build (default: build/mirevan); scenarios are the
// pet benchmarks' game scenarios (pet-scenarios.mjs), default `game`.
import { execFile } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const ticksPerSecond = 100;
const GAME_WINDOW_TITLE = 'Mirevan Game';

function threadTicks(pid, tid = pid) {
  if (!pid) return 0;
  try {
    const stat = readFileSync(`/proc/${pid}/task/${tid}/stat`, 'utf8');
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    return Number(fields[11]) + Number(fields[12]);
  } catch {
    return 0;
  }
}

// One measurement in this process (the harness reads the binary when it loads).
async function measureOne(name, seconds, compositor) {
  const { withPet } = await import('./pet-scenarios.mjs');
  const { displayServers, withUpdateCount } = await import('./measure.mjs');
  return withPet(
    name,
    async (pet, screen) => {
      const servers = displayServers(screen.display);
      const before = { main: threadTicks(pet.pid), x: threadTicks(servers.xserver), compositor: threadTicks(servers.compositor) };
      const startedAt = process.hrtime.bigint();
      const figures = await withUpdateCount(screen, GAME_WINDOW_TITLE, seconds, () => pet.measure(seconds));
      const elapsed = Number(process.hrtime.bigint() - startedAt) / 1e9;
      const share = (used) => (used / ticksPerSecond / elapsed) * 100;
      return {
        main: share(threadTicks(pet.pid) - before.main),
        xserver: share(threadTicks(servers.xserver) - before.x),
        compositor: share(threadTicks(servers.compositor) - before.compositor),
        program: figures.cpu,
        updates: figures.updates,
        load: figures.load,
      };
    },
    { compositor },
  );
}

function runChild(binary, name, seconds, compositor) {
  return new Promise((done, fail) => {
    const args = [fileURLToPath(import.meta.url), '--child', name, String(seconds), compositor ? 'yes' : 'no'];
    execFile(process.execPath, args, { env: { ...process.env, MIREVAN_BINARY: binary }, timeout: (seconds + 120) * 1000 }, (error, stdout, stderr) => {
      const line = stdout.split('\n').find((text) => text.startsWith('{'));
      if (error || !line) fail(new Error(`${name} with ${binary}: ${error?.message ?? 'no figures'}\n${stderr}`));
      else done(JSON.parse(line));
    });
  });
}

if (process.argv[2] === '--child') {
  const [name, seconds, compositor] = process.argv.slice(3);
  const figures = await measureOne(name, Number(seconds), compositor === 'yes');
  console.log(JSON.stringify(figures));
  process.exit(0);
}

const options = { seconds: 10, runs: 2, compositor: true, binaries: [], names: [] };
const positional = [];
for (let i = 2; i < process.argv.length; i += 1) {
  const arg = process.argv[i];
  if (arg === '--no-compositor') options.compositor = false;
  else if (arg === '--binary') options.binaries.push(resolve(process.argv[++i]));
  else positional.push(arg);
}
if (positional.length > 0) options.seconds = Number(positional.shift());
if (positional.length > 0) options.runs = Number(positional.shift());
options.names = positional.length > 0 ? positional : ['game'];
if (options.binaries.length === 0) options.binaries.push(join(here, '..', '..', 'build', 'mirevan'));
if (!(options.seconds > 0) || !Number.isInteger(options.runs) || options.runs < 1) {
  throw new Error('usage: node tools/bench/game-draw.mjs [seconds] [runs] [--no-compositor] [--binary PATH ...] [scenario ...]');
}

const { loadavg } = await import('node:os');
const format = (value) => (value === null || value === undefined ? '-' : value.toFixed(1));
console.log(
  `${options.runs} run(s) of ${options.seconds} s, ${options.compositor ? 'with' : 'without'} a compositor, builds in turns; load average ${loadavg()[0].toFixed(1)} at the start`,
);
options.binaries.forEach((binary, index) => console.log(`build ${index + 1}: ${binary}`));
console.log('scenario        build   main thread %   X server %   main + X %   compositor %   program %   game window updates/s   load');
for (let run = 0; run < options.runs; run += 1) {
  for (const name of options.names) {
    for (const [index, binary] of options.binaries.entries()) {
      const row = await runChild(binary, name, options.seconds, options.compositor);
      console.log(
        `${name.padEnd(15)} ${String(index + 1).padStart(5)} ${format(row.main).padStart(15)} ${format(row.xserver).padStart(12)} ${format(row.main + row.xserver).padStart(12)} ${format(row.compositor).padStart(14)} ${format(row.program).padStart(11)} ${format(row.updates).padStart(23)} ${row.load.toFixed(1).padStart(6)}`,
      );
    }
  }
}
