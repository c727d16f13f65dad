#!/usr/bin/env node
// Runs the real program under Xvfb (with a window manager and a compositor)
// in one scenario and prints what the whole application costs: CPU time of
// every process of the program (the program itself and the WebKit web and
// network processes it starts) as a share of one core, how often their
// threads woke, the total proportional set size (PSS) and private memory of
// those processes, and how often the pet window's contents changed. The
// scenarios are described in pet-scenarios.mjs; versus-bare.mjs runs them
// beside the bare reference page.
//   node tools/bench/pet-idle.mjs [seconds, default 30] [scenario, default resting]
import { loadAverage } from './measure.mjs';
import { SCENARIOS, scenarioNamed, withPet } from './pet-scenarios.mjs';

const seconds = Number(process.argv[2] ?? 30);
const scenario = process.argv[3] ?? 'resting';
scenarioNamed(scenario);
if (!(seconds > 0)) throw new Error(`seconds must be a positive number, not ${process.argv[2]} (scenarios: ${Object.keys(SCENARIOS).join(', ')})`);

await withPet(scenario, async (pet, screen) => {
  const figures = await pet.measure(seconds);
  const note = figures.note;
  console.log(`pet ${scenario} for ${figures.elapsed.toFixed(1)} s (Xvfb ${screen.width}x${screen.height}, openbox, xcompmgr; load average ${figures.load.toFixed(2)} at the start, ${loadAverage().toFixed(2)} at the end)${note ? `: ${note}` : ''}`);
  for (const row of figures.processes) {
    console.log(`  ${row.comm.padEnd(22)} pid ${String(row.pid).padEnd(8)} CPU ${row.cpu.toFixed(2).padStart(6)} %  wake-ups ${row.wakeups.toFixed(0).padStart(5)}/s  PSS ${row.pssMb.toFixed(1).padStart(7)} MB  private ${row.privateMb.toFixed(1).padStart(7)} MB`);
  }
  console.log(`CPU, all processes: ${figures.cpu.toFixed(2)} % of one core (${figures.wakeups.toFixed(0)} wake-ups a second)`);
  console.log(`PSS, all processes: ${figures.pssMb.toFixed(1)} MB (private ${figures.privateMb.toFixed(1)} MB)`);
  if (figures.updates !== null) console.log(`pet window updates: ${figures.updates.toFixed(1)} a second`);
});
