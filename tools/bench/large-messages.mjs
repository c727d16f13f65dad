#!/usr/bin/env node
// Prints what large page messages cost the program, sent from the pet page
// through the real bridge: a `set_language` with a 100 MiB language and an
// avatar upload of many bytes (40 Mi by default), sent both ways a page may
// send them: as a list of byte values and as one base64 text (the settings
// page's form; its encoding in the page is counted). For each: how long
// until the page has its answer, and how long the main thread kept another
// request (a window listing through the test control socket, answered on
// the main thread) waiting meanwhile, the worst of the listings sent every
// 50 ms while the message was handled.
//   node tools/bench/large-messages.mjs [upload size in Mi]
import { createConnection } from 'node:net';
import { RESTING_PET_CONFIG, startApp, startDisplay } from '../../e2e/harness.mjs';

// A connection of its own to the test control socket, whose requests do not
// wait behind the page's script on the harness's connection.
async function probeConnection(path) {
  const socket = createConnection(path);
  await new Promise((done, fail) => { socket.once('connect', done); socket.once('error', fail); });
  socket.setEncoding('utf8');
  let buffer = '';
  let waiting = null;
  socket.on('data', (chunk) => {
    buffer += chunk;
    const newline = buffer.indexOf('\n');
    if (newline >= 0 && waiting) {
      buffer = buffer.slice(newline + 1);
      const done = waiting;
      waiting = null;
      done();
    }
  });
  return {
    windows: () => new Promise((done) => { waiting = done; socket.write('{"op":"windows"}\n'); }),
    close: () => socket.destroy(),
  };
}

const uploadMi = Number(process.argv[2] ?? 40);
const screen = await startDisplay({ compositor: false });
let app;
try {
  app = await startApp(screen, { config: RESTING_PET_CONFIG });
  const probe = await probeConnection(app.socketPath);
  const measure = async (what, js) => {
    let done = false;
    let worst = 0;
    const probes = (async () => {
      while (!done) {
        const start = performance.now();
        await probe.windows();
        worst = Math.max(worst, performance.now() - start);
        await new Promise((resolve) => setTimeout(resolve, 50));
      }
    })();
    const result = await app.eval('main', js);
    done = true;
    await probes;
    console.log(`${what.padEnd(36)} answered after ${result.ms.toFixed(0).padStart(7)} ms in the page; main thread held another request up to ${worst.toFixed(0).padStart(6)} ms: ${String(result.answer).slice(0, 110)}`);
  };
  const timed = (call) => `const start = performance.now(); let answer;
    try { answer = JSON.stringify(await ${call}); } catch (error) { answer = String(error); }
    return { ms: performance.now() - start, answer };`;
  await measure('set_language, a 100 MiB language', timed("window.__MIREVAN__.core.invoke('set_language', { language: 'a'.repeat(100 * 1024 * 1024) })"));
  await measure(`upload_avatar, ${uploadMi} Mi byte list`, timed(`window.__MIREVAN__.core.invoke('upload_avatar', { originalName: 'big.zip', bytes: Array.from(new Uint8Array(${uploadMi} * 1024 * 1024)) })`));
  // As the settings page encodes it (the engine's encoder, else btoa by
  // chunks of whole byte triples).
  const base64 = `((bytes) => {
    if (typeof bytes.toBase64 === 'function') return bytes.toBase64();
    const parts = [];
    for (let start = 0; start < bytes.length; start += 49152) {
      const chunk = bytes.subarray(start, start + 49152);
      let binary = '';
      for (let i = 0; i < chunk.length; i += 4096) binary += String.fromCharCode(...chunk.subarray(i, i + 4096));
      parts.push(btoa(binary));
    }
    return parts.join('');
  })(new Uint8Array(${uploadMi} * 1024 * 1024))`;
  await measure(`upload_avatar, ${uploadMi} Mi as base64`, timed(`window.__MIREVAN__.core.invoke('upload_avatar', { originalName: 'big.zip', bytes: ${base64} })`));
  probe.close();
} finally {
  await app?.stop('SIGKILL');
  app?.cleanup();
  await screen.stop();
}
