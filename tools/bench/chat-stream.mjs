#!/usr/bin/env node
// Prints how the chat window of the real program takes a long streamed
// answer: 100 KB in 2,000 "ai-chat-token" pieces of its running request,
// sent through the shell from the pet page in bursts of 20, while a
// stand-in agent keeps the request open. Figures: the time until the whole
// text shows, the number of repaints of the streaming bubble, the longest
// gap between two animation frames of the chat window and the history
// bubbles touched (should be none).
//   node tools/bench/chat-stream.mjs [pieces]
import { chmodSync, copyFileSync, mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { repoRoot, RESTING_PET_CONFIG, startApp, startDisplay, waitFor } from '../../e2e/harness.mjs';

const pieces = Number(process.argv[2] ?? 2000);
const pieceText = `${'x'.repeat(49)}\n`;
const tools = mkdtempSync(join(tmpdir(), 'mirevan-bench-agent-'));
const claude = join(tools, 'claude');
copyFileSync(join(repoRoot, 'tests', 'fixtures', 'ai_chat', 'fake_agent.sh'), claude);
chmodSync(claude, 0o755);
const output = join(tools, 'answer.jsonl');
writeFileSync(output, `${JSON.stringify({ type: 'result', subtype: 'success', is_error: false, result: 'done' })}\n`);

const screen = await startDisplay();
let app;
try {
  app = await startApp(screen, {
    config: RESTING_PET_CONFIG,
    env: { MIREVAN_FAKE_CLI_RECORD: tools, MIREVAN_FAKE_CLI_OUTPUT: output, MIREVAN_FAKE_CLI_SLEEP: '120' },
  });
  await app.invoke('set_ai_chat_config', { patch: { provider: 'claude_code', claude_code: { externalBinary: claude } } });
  await app.invoke('set_screen_capture_allowed', { allowScreenCapture: false });
  await app.eval('main', `window.__MIREVAN__.event.listen('ai-chat-token', (event) => {
    if (event.payload.begin) window.__benchRequest = event.payload.requestId;
  }); return true;`);
  await app.invoke('show_murro_chat_surface', { x: 400, y: 500, width: 160, height: 160 });
  await waitFor(async () => (await app.windows()).find((w) => w.label === 'murro-chat')?.visible, { what: 'the chat window' });
  await waitFor(() => app.eval('murro-chat', "return document.querySelector('[data-chat-input]') !== null"), { what: 'the chat page' });
  // The question is put in the field and sent by the page itself: what is
  // measured is the stream, not the keyboard.
  await app.eval('murro-chat', `
    const input = document.querySelector('[data-chat-input]');
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, 'long answer please');
    input.dispatchEvent(new Event('input', { bubbles: true }));
    await new Promise((done) => setTimeout(done, 50));
    input.form.requestSubmit();
    return true;`);
  const requestId = await waitFor(() => app.eval('main', 'return window.__benchRequest ?? null;'), { what: 'the request' });

  // The chat window watches its frames and its history while the pieces come.
  await app.eval('murro-chat', `
    const list = document.querySelector('[data-chat-messages]');
    const bench = { gaps: [], paints: 0, historyChanges: 0, last: performance.now(), running: true };
    window.__bench = bench;
    const frame = (now) => { bench.gaps.push(now - bench.last); bench.last = now; if (bench.running) requestAnimationFrame(frame); };
    requestAnimationFrame(frame);
    new MutationObserver((records) => {
      for (const record of records) {
        const node = record.target instanceof Element ? record.target : record.target.parentElement;
        if (node?.closest('[data-streaming]')) bench.paints += 1;
        else if (node?.closest('[data-role]')) bench.historyChanges += 1;
      }
    }).observe(list, { childList: true, subtree: true, characterData: true });
    return true;`);

  const started = Date.now();
  await app.eval('main', `
    const emit = window.__MIREVAN__.event.emit;
    const payload = (delta) => ({ requestId: ${JSON.stringify(requestId)}, provider: 'claude_code', begin: false, delta, done: false });
    for (let sent = 0; sent < ${pieces}; sent += 20) {
      const burst = [];
      for (let i = sent; i < Math.min(sent + 20, ${pieces}); i += 1) burst.push(emit('ai-chat-token', payload(${JSON.stringify(pieceText)})));
      await Promise.all(burst);
      await new Promise((done) => setTimeout(done, 0));
    }
    return true;`);
  const sentMs = Date.now() - started;
  const expected = pieces * pieceText.length - 1;
  await waitFor(() => app.eval('murro-chat', `return (document.querySelector('[data-streaming]')?.textContent.length ?? 0) === ${expected};`), {
    timeout: 120000,
    interval: 20,
    what: 'the whole streamed text',
  });
  const shownMs = Date.now() - started;
  const figures = await app.eval('murro-chat', `
    const bench = window.__bench;
    bench.running = false;
    const gaps = bench.gaps.slice(1).sort((a, b) => a - b);
    return { paints: bench.paints, historyChanges: bench.historyChanges, frames: gaps.length,
      maxGap: gaps.at(-1) ?? 0, p95Gap: gaps[Math.floor(gaps.length * 0.95)] ?? 0 };`);
  console.log(`pieces: ${pieces} of ${pieceText.length} characters (${Math.round(expected / 1024)} KiB)`);
  console.log(`all pieces sent through the shell: ${sentMs} ms; whole text shown: ${shownMs} ms`);
  console.log(`streaming bubble repaints: ${figures.paints}; history bubbles touched: ${figures.historyChanges}`);
  console.log(`chat window frames: ${figures.frames}; gap between frames: 95th percentile ${figures.p95Gap.toFixed(1)} ms, longest ${figures.maxGap.toFixed(1)} ms`);
} finally {
  await app?.stop('SIGKILL');
  app?.cleanup();
  await screen.stop();
}
