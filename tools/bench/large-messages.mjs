#!/usr/bin/env node
// Prints how long large page messages hold the program's main thread, sent
// from the pet page through the real bridge. While each message goes
// through, another request (a window listing through the test control
// socket, answered on the main thread) is sent every 20 ms; the worst wait
// for its answer is the hold. The reference is the same listing while the
// page sends nothing, measured in the same run before each message.
//
// The messages, each through the bridge script's slices (posted one after
// another as the shell acknowledges each):
// - `set_language` with a 100 MiB language, sliced by the page itself as a
//   page that skips the bridge script's own check would (the script refuses
//   it in the page);
// - avatar uploads of 16 and 40 MiB as one base64 text (the settings page's
//   form; its encoding in the page is not counted: it is done before the
//   probes start) and as a list of byte values;
// - 100 MiB of text that is not JSON, sliced by the page itself;
// - the 4 MiB notifications feed a hostile feed server can make the page
//   hand over (as many short announcements as fit).
// With --raw, also the two hand-made ones posted whole, past the bridge
// script: what WebKit's own receiving of one such message holds.
//   node tools/bench/large-messages.mjs [upload sizes in MiB, default 16,40] [--raw]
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

const args = process.argv.slice(2);
const withRaw = args.includes('--raw');
const uploadSizes = (args.find((arg) => !arg.startsWith('--')) ?? '16,40').split(',').map(Number);
const screen = await startDisplay({ compositor: false });
let app;
const rows = [];
try {
  app = await startApp(screen, { config: RESTING_PET_CONFIG });
  const probe = await probeConnection(app.socketPath);
  // The worst wait of the listings sent every 20 ms until `until` settles.
  const worstWhile = async (until) => {
    let done = false;
    let worst = 0;
    const probes = (async () => {
      while (!done) {
        const start = performance.now();
        await probe.windows();
        worst = Math.max(worst, performance.now() - start);
        await new Promise((resolve) => setTimeout(resolve, 20));
      }
    })();
    const result = await until;
    done = true;
    await probes;
    return { worst, result };
  };
  const idle = () => worstWhile(new Promise((resolve) => setTimeout(resolve, 1500)));
  // `prepare` builds the message in the page (kept in a global), `send`
  // posts it and returns the answer; only the sending is measured.
  const measure = async (what, prepare, send, { goal = true } = {}) => {
    await app.eval('main', `${prepare}; return true;`);
    const reference = (await idle()).worst;
    const { worst, result } = await worstWhile(app.eval('main', `const start = performance.now(); let answer;
      try { answer = JSON.stringify(await (${send})); } catch (error) { answer = String(error); }
      globalThis.__benchMessage = undefined;
      return { ms: performance.now() - start, answer };`));
    rows.push({ what, worst, reference, goal });
    console.log(`${what.padEnd(34)} main thread held ${worst.toFixed(0).padStart(6)} ms (idle ${reference.toFixed(0).padStart(3)} ms), answered after ${result.ms.toFixed(0).padStart(6)} ms: ${String(result.answer).slice(0, 100)}`);
  };
  const raw = "window.webkit.messageHandlers.mirevan.postMessage(globalThis.__benchMessage)";
  // Slices as the bridge script sends them: [stream, at, length, text] of
  // at most 64 Ki units, the next once the last is acknowledged.
  const sliced = `(async (text) => {
    const handler = window.webkit.messageHandlers.mirevan;
    for (let at = 0; ; ) {
      const end = Math.min(text.length, at + 65536);
      const reply = await handler.postMessage([1, at, text.length, text.slice(at, end)]);
      if (end === text.length || !JSON.parse(reply).ok) return reply;
      at = end;
    }
  })(globalThis.__benchMessage)`;
  const invoke = (command) => `window.__MIREVAN__.core.invoke('${command}', globalThis.__benchMessage)`;
  const language = "globalThis.__benchMessage = JSON.stringify({ kind: 'invoke', command: 'set_language', args: JSON.stringify({ language: 'a'.repeat(100 * 1024 * 1024) }) })";
  const notJson = "globalThis.__benchMessage = 'x'.repeat(100 * 1024 * 1024)";

  await measure('set_language, 100 MiB (page slices)', language, sliced);
  for (const mi of uploadSizes) {
    // As the settings page encodes it (the engine's encoder, else btoa by
    // chunks of whole byte triples).
    await measure(`upload_avatar, ${mi} MiB as base64`, `const bytes = new Uint8Array(${mi} * 1024 * 1024);
      const parts = [];
      for (let start = 0; start < bytes.length; start += 49152) {
        const chunk = bytes.subarray(start, start + 49152);
        let binary = '';
        for (let i = 0; i < chunk.length; i += 4096) binary += String.fromCharCode(...chunk.subarray(i, i + 4096));
        parts.push(btoa(binary));
      }
      globalThis.__benchMessage = { originalName: 'big.zip', bytes: parts.join('') }`, invoke('upload_avatar'));
    await measure(`upload_avatar, ${mi} MiB byte list`,
      `globalThis.__benchMessage = { originalName: 'big.zip', bytes: Array.from(new Uint8Array(${mi} * 1024 * 1024)) }`, invoke('upload_avatar'));
  }
  await measure('100 MiB of text, not JSON (slices)', notJson, sliced);
  // Each announcement is 18 characters of the arguments ({"id":"n1000000"},).
  await measure('ingest_notifications_feed, 4 MiB', `const items = [];
    for (let i = 0; i < Math.floor((4 * 1024 * 1024 - 100) / 18); i += 1) items.push({ id: 'n' + (1000000 + i) });
    globalThis.__benchMessage = { feed: { schemaVersion: 1, ttlSeconds: 3600, items } }`, invoke('ingest_notifications_feed'));
  if (withRaw) {
    await measure('set_language, 100 MiB (one post)', language, raw, { goal: false });
    await measure('100 MiB not JSON (one post)', notJson, raw, { goal: false });
  }
  probe.close();
} finally {
  await app?.stop('SIGKILL');
  app?.cleanup();
  await screen.stop();
}
const over = rows.filter((row) => row.goal && row.worst > 50);
console.log(over.length ? `over the 50 ms goal: ${over.map((row) => row.what).join('; ')}` : 'every message through the bridge within the 50 ms goal');
