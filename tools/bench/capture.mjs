#!/usr/bin/env node
// Prints the time of the whole capture command (capture_context_window,
// called from the pet page: IPC, window list, grab, blank test, JPEG, file)
// for a 1280x800 window, and of the diagnosis (the same steps without
// encoding and saving), under Xvfb with openbox and a compositor.
//   node tools/bench/capture.mjs [calls]
import { spawn } from 'node:child_process';
import { statSync } from 'node:fs';
import { join } from 'node:path';
import { geometry, RESTING_PET_CONFIG, run, sleep, startApp, startDisplay, waitFor } from '../../e2e/harness.mjs';

const calls = Number(process.argv[2] ?? 40);
const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
};

const screen = await startDisplay({ width: 1600, height: 1000 });
let app;
let viewer;
try {
  app = await startApp(screen, { config: RESTING_PET_CONFIG });
  // A window of text whose frame is exactly 1280x800: an image shown by
  // ImageMagick's viewer, which keeps the image's size (an xterm only
  // takes whole character cells). The frame's size comes from a first
  // window of the same kind.
  const showImage = async (width, height) => {
    const image = join(app.home, `page-${width}x${height}.png`);
    const listing = (await run('ls', ['-l', '/usr/include'])).split('\n').slice(0, 60).join('\n');
    await run('convert', ['-size', `${width}x${height}`, 'xc:white', '-fill', 'black', '-pointsize', '13', '-annotate', '+8+16', listing, image]);
    viewer = spawn('display', ['-title', `bench page ${width}`, '-geometry', '+60+40', image], { env: screen.env, stdio: 'ignore' });
    const xid = await waitFor(async () => Number((await run('xdotool', ['search', '--name', `^bench page ${width}$`], screen.env).catch(() => '')).trim().split('\n').filter(Boolean).pop()) || null, { what: 'the image window' });
    await waitFor(async () => (await geometry(screen, xid)).mapped, { what: 'the image window mapped' });
    await sleep(500);
    return xid;
  };
  const probe = await showImage(400, 300);
  const [left, right, top, bottom] = (await run('xprop', ['-id', String(probe), '_NET_FRAME_EXTENTS'], screen.env)).split('=')[1].split(',').map(Number);
  viewer.kill('SIGTERM');
  const xid = await showImage(1280 - left - right, 800 - top - bottom);
  const client = await geometry(screen, xid);
  const rect = { x: client.x + 400, y: client.y + 300, width: 128, height: 128 };

  const timed = (command) => app.eval('main', `
    const times = [];
    let last = null;
    for (let i = 0; i < ${calls}; i++) {
      const started = performance.now();
      last = await window.__MIREVAN__.core.invoke(${JSON.stringify(command)}, ${JSON.stringify(rect)});
      times.push(performance.now() - started);
    }
    return { times, last };`);

  const capture = await timed('capture_context_window');
  const { window: captured, width, height, path } = capture.last;
  if (captured.width !== 1280 || captured.height !== 800) throw new Error(`captured a ${captured.width}x${captured.height} window`);
  const diagnose = await timed('diagnose_screen_context_capture');
  // The first call opens the capture's X connection.
  const steady = (times) => times.slice(1);
  console.log(`window: ${captured.width}x${captured.height} points, JPEG ${width}x${height}, ${Math.round(statSync(path).size / 1024)} KiB`);
  console.log(`capture_context_window (whole command), median of ${calls - 1}: ${median(steady(capture.times)).toFixed(2)} ms (min ${Math.min(...steady(capture.times)).toFixed(2)}, max ${Math.max(...steady(capture.times)).toFixed(2)}, first call ${capture.times[0].toFixed(2)})`);
  console.log(`diagnose_screen_context_capture (no encoding or file), median: ${median(steady(diagnose.times)).toFixed(2)} ms`);
} finally {
  viewer?.kill('SIGTERM');
  await app?.stop('SIGKILL');
  app?.cleanup();
  await screen.stop();
}
