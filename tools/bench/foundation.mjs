#!/usr/bin/env node
// Prints the median IPC round trip of a small command (get_app_about, called
// from the pet page) and the start-up time from process start to the pet
// page's first contentful paint, over several runs of the real program under
// Xvfb with a compositor.
//   node tools/bench/foundation.mjs [runs]
import { startApp, startDisplay } from '../../e2e/harness.mjs';

const runs = Number(process.argv[2] ?? 5);
const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
};

const screen = await startDisplay();
const startups = [];
const roundTrips = [];
try {
  for (let run = 0; run < runs; run += 1) {
    const spawnedAt = Date.now();
    const app = await startApp(screen);
    const paintedAt = await app.eval('main', `
      for (let i = 0; i < 100; i++) {
        const paint = performance.getEntriesByType('paint').find((entry) => entry.name === 'first-contentful-paint')
          ?? performance.getEntriesByType('paint')[0];
        if (paint) return performance.timeOrigin + paint.startTime;
        await new Promise((resolve) => setTimeout(resolve, 20));
      }
      return performance.timeOrigin + performance.getEntriesByType('navigation')[0].loadEventEnd;`);
    startups.push(paintedAt - spawnedAt);
    // The page's clock is coarse, so each sample times a batch of 100
    // sequential calls.
    const times = await app.eval('main', `
      const times = [];
      for (let batch = 0; batch < 30; batch++) {
        const started = performance.now();
        for (let i = 0; i < 100; i++) await window.__MIREVAN__.core.invoke('get_app_about');
        times.push((performance.now() - started) / 100);
      }
      return times;`);
    roundTrips.push(median(times.slice(5)));
    await app.stop('SIGTERM');
    app.cleanup();
  }
} finally {
  await screen.stop();
}
console.log(`runs: ${runs}`);
console.log(`IPC round trip (get_app_about), median of medians: ${median(roundTrips).toFixed(3)} ms`);
console.log(`start-up to first painted frame, median: ${Math.round(median(startups))} ms (min ${Math.round(Math.min(...startups))}, max ${Math.round(Math.max(...startups))})`);
