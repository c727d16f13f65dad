#!/usr/bin/env node
// The play games side by side with the walking pet, in turns within one
// run: for each scenario the program's CPU (its whole process tree), the X
// server's CPU on its behalf (each measurement has an Xvfb of its own, so
// all of that server's work is the program's), the compositor's CPU, and
// how often the game's window and the pet's window changed on screen.
// Every figure is a share of one core.
//   node tools/bench/games.mjs [seconds, default 15] [runs, default 2] [scenario ...]
// Scenarios (pet-scenarios.mjs): game (rain), game-lure, game-dodge,
// game-basket, collect, play; the reference is walking.
import { readFileSync } from 'node:fs';
import { displayServers, loadAverage, measureTree, withUpdateCount } from './measure.mjs';
import { scenarioArguments, withPet } from './pet-scenarios.mjs';

const GAME_WINDOW_TITLE = 'Mirevan Game';
const ticksPerSecond = 100;
const { seconds, runs, names } = scenarioArguments('games.mjs', ['game', 'game-lure', 'game-dodge', 'game-basket', 'collect', 'play']);

function ticks(pid) {
  if (!pid) return 0;
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    return Number(fields[11]) + Number(fields[12]);
  } catch {
    return 0;
  }
}

async function measureOne(name) {
  return withPet(name, async (pet, screen) => {
    const servers = displayServers(screen.display);
    const before = { x: ticks(servers.xserver), compositor: ticks(servers.compositor) };
    const startedAt = process.hrtime.bigint();
    // The pet's measurement counts the pet window's updates; the count
    // around it the game window's.
    const figures = await withUpdateCount(screen, GAME_WINDOW_TITLE, seconds, async () => {
      const inner = await pet.measure(seconds);
      return { ...inner, petUpdates: inner.updates };
    });
    const elapsed = Number(process.hrtime.bigint() - startedAt) / 1e9;
    const share = (used) => (used / ticksPerSecond / elapsed) * 100;
    return {
      name,
      program: figures.cpu,
      xserver: share(ticks(servers.xserver) - before.x),
      compositor: share(ticks(servers.compositor) - before.compositor),
      petUpdates: figures.petUpdates ?? null,
      gameUpdates: figures.updates,
      load: figures.load,
      note: figures.note,
    };
  });
}

const format = (value) => (value === null || value === undefined ? '-' : value.toFixed(1));
console.log(`${runs} run(s) of ${seconds} s, scenarios in turns with the walking pet; load average ${loadAverage().toFixed(1)} at the start`);
console.log('scenario        program %   X server %   sum %   compositor %   game window updates/s   pet window updates/s   sum / walking sum   load');
const rows = [];
for (let run = 0; run < runs; run += 1) {
  const reference = await measureOne('walking');
  rows.push(reference);
  const referenceSum = reference.program + reference.xserver;
  const print = (row) =>
    console.log(
      `${row.name.padEnd(15)} ${format(row.program).padStart(9)} ${format(row.xserver).padStart(12)} ${format(row.program + row.xserver).padStart(7)} ${format(row.compositor).padStart(14)} ${format(row.gameUpdates).padStart(23)} ${format(row.petUpdates).padStart(22)} ${((row.program + row.xserver) / referenceSum).toFixed(2).padStart(19)} ${row.load.toFixed(1).padStart(6)}${row.note ? `  (${row.note})` : ''}`,
    );
  print(reference);
  for (const name of names) {
    const row = await measureOne(name);
    rows.push(row);
    print(row);
  }
}
