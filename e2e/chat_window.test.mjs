// The chat window of the real program with a stand-in command-line agent:
// a question typed in the window streams in, its location marker reaches
// the pet and the marker overlay, and the pet's history lists the session.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, copyFileSync, mkdirSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { colouredBackdrop, geometry, NO_FEED_URL, repoRoot, screenshot, sleep, startApp, startDisplay, waitFor, xdotool } from './harness.mjs';

const CHAT = 'murro-chat';
const ANSWER =
  'The save button is at the top right.\n' +
  '[[mirevan_osd:{"n":1,"x":900,"y":100,"label":"Save"}]]\n' +
  '[[mirevan_summary:{"text":"Save is top right"}]]';

// The chat window's own view of itself.
function chatView(app) {
  return app.eval(CHAT, `return {
    title: document.querySelector('h1')?.textContent ?? '',
    streaming: document.querySelector('[data-streaming]')?.textContent ?? null,
    messages: [...document.querySelectorAll('[data-role]')].map((b) => [b.dataset.role, b.textContent]),
    status: document.querySelector('[data-chat-status]')?.textContent ?? '',
    selected: localStorage.getItem('mirevan.chat.selectedSessionId'),
  };`);
}

describe('the chat window', () => {
  let screen;
  let app;
  let backdrop;
  const tools = mkdtempSync(join(tmpdir(), 'mirevan-chat-agent-'));
  const record = mkdtempSync(join(tmpdir(), 'mirevan-chat-record-'));
  const claude = join(tools, 'claude');
  const output = join(tools, 'answer.jsonl');
  // The agent answers once this file exists.
  const release = join(tools, 'release');

  before(async () => {
    copyFileSync(join(repoRoot, 'tests', 'fixtures', 'ai_chat', 'fake_agent.sh'), claude);
    chmodSync(claude, 0o755);
    writeFileSync(output, `${JSON.stringify({ type: 'result', subtype: 'success', is_error: false, result: ANSWER })}\n`);
    screen = await startDisplay();
    // A window under the pet wherever it stands, for the capture.
    backdrop = await colouredBackdrop(screen, '#3a6ea5', '220x70+0+0');
    // The provider is chosen before the program starts: the chat window
    // reads it once when its page loads, so a choice made later would race
    // with that read.
    const home = mkdtempSync(join(tmpdir(), 'mirevan-e2e-'));
    const data = join(home, 'app.mirevan.pet');
    mkdirSync(data, { recursive: true, mode: 0o700 });
    writeFileSync(join(data, 'ai-chat-config.json'),
      JSON.stringify({ provider: 'claude_code', claude_code: { externalBinary: claude } }), { mode: 0o600 });
    writeFileSync(join(data, 'notifications-cache.json'), JSON.stringify({ feedUrlOverride: NO_FEED_URL }));
    app = await startApp(screen, {
      dataDir: home,
      config: 'version: 11\nonboarding:\n  help_done: true\n',
      env: { MIREVAN_FAKE_CLI_RECORD: record, MIREVAN_FAKE_CLI_OUTPUT: output, MIREVAN_FAKE_CLI_RELEASE: release },
    });
  });

  after(async () => {
    await app?.stop('SIGKILL');
    app?.cleanup();
    backdrop?.stop?.();
    await screen?.stop();
  });

  it('is not built before its first use', async () => {
    assert.equal((await app.windows()).some((w) => w.label === CHAT), false);
  });

  it('streams an answer piece by piece and hands its marker to the pet', async () => {
    const settings = await app.invoke('get_ai_chat_config');
    assert.equal(settings.value?.provider, 'claude_code', settings.error);
    // The pet keeps its rectangle for the capture.
    await waitFor(() => app.eval('main', "return localStorage.getItem('mirevan.chat.contextRect.v1')"), { what: 'the pet rectangle' });

    // Opened from the pet, as its history does.
    const pet = await app.eval('main', 'return { x: window.screenX, y: window.screenY, width: innerWidth, height: innerHeight };');
    const shown = await app.invoke('show_murro_chat_surface', pet);
    assert.equal(shown.ok, true, shown.error);
    await waitFor(async () => (await app.windows()).find((w) => w.label === CHAT)?.visible, { what: 'the chat window to show' });
    await waitFor(() => app.eval(CHAT, "return document.querySelector('[data-chat-input]') !== null"), { what: 'the chat page' });
    await app.eval('main', `window.__MIREVAN__.event.listen('ai-chat-token', (event) => {
      if (event.payload.begin) window.__chatBegin = event.payload.requestId;
    }); return true;`);
    await xdotool(screen, 'windowactivate', '--sync', String(await app.xid(CHAT)));
    await app.eval(CHAT, "document.querySelector('[data-chat-input]').focus(); return true;");
    await xdotool(screen, 'type', '--delay', '20', 'Where is save?');
    await waitFor(() => app.eval(CHAT, "return document.querySelector('[data-chat-input]').value === 'Where is save?'"), { what: 'the typed question' });
    await xdotool(screen, 'key', 'Return');

    // The agent is busy for a while; pieces of the answer arrive as
    // "ai-chat-token" events of the window's request, through the shell.
    const requestId = await waitFor(() => app.eval('main', 'return window.__chatBegin ?? null;'), { what: 'the request to begin' });
    await waitFor(async () => (await chatView(app)).status === 'Claude Code thinking', { what: 'the thinking status' });
    const pieces = ['Looking ', 'at the ', 'window... '];
    let received = '';
    let expected = '';
    for (const piece of pieces) {
      await app.eval('main', `await window.__MIREVAN__.event.emit('ai-chat-token',
        { requestId: ${JSON.stringify(requestId)}, provider: 'claude_code', begin: false, delta: ${JSON.stringify(piece)}, done: false });
        return true;`);
      received += piece;
      expected = received.trim();
      await waitFor(async () => (await chatView(app)).streaming === expected, { what: `the streamed text "${expected}"` });
    }
    // Pieces of another request change nothing.
    await app.eval('main', "await window.__MIREVAN__.event.emit('ai-chat-token', { requestId: 'someone-else', delta: 'NOT MINE' }); return true;");
    await sleep(300);
    assert.equal((await chatView(app)).streaming, expected);
    await screenshot(screen, '/tmp/chatwin-e2e-streaming.png');
    writeFileSync(release, '');

    const done = await waitFor(async () => {
      const view = await chatView(app);
      return view.messages.some(([role]) => role === 'assistant') && view;
    }, { what: 'the answer', timeout: 30000 });
    assert.deepEqual(done.messages.at(-1), ['assistant', 'The save button is at the top right.']);
    assert.match(done.messages.at(-2)[1], /^Where is save\?\nScreenshot: Current window screenshot \d+x\d+/);
    assert.equal(done.streaming, null);
    assert.equal(done.status, 'Claude Code ready');
    assert.equal(done.title, 'Where is save?');
    // The agent got the screenshot with the question.
    assert.match(readFileSync(join(record, 'stdin'), 'utf8'), /Screen context: attached screenshot of the current window under Mirevan/);

    // The marker reached the pet, which shows it on the overlay.
    await waitFor(async () => (await app.markers())?.markers.some((marker) => marker.label.includes('Save')), { what: 'the marker label on the overlay' });
    await sleep(1500);
    await screenshot(screen, '/tmp/chatwin-e2e-answer.png');

    // The pet's history lists the same session.
    const petHistory = await waitFor(() => app.eval('main', `
      const rows = [...document.querySelectorAll('.chat-history-item')];
      return rows.length > 0 && rows.map((row) => [row.dataset.sessionId, row.querySelector('.chat-history-title')?.textContent]);`),
    { what: "the pet's history" });
    assert.deepEqual(petHistory[0], [done.selected, 'Where is save?']);
  });

  it('closes with Escape and opens again on a session picked in the pet', async () => {
    const visible = async () => (await app.windows()).find((w) => w.label === CHAT)?.visible;
    // The window may stand off screen above the pet by now, so the key is
    // given to the field directly.
    await app.eval(CHAT, `document.querySelector('[data-chat-input]')
      .dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true })); return true;`);
    await waitFor(async () => !(await visible()), { what: 'the chat window to hide' });

    await app.eval(CHAT, "localStorage.removeItem('mirevan.chat.selectedSessionId'); return true;");
    await app.eval('main', "document.querySelector('.chat-history-open').click(); return true;");
    await waitFor(visible, { what: 'the chat window to show again' });
    await waitFor(async () => (await chatView(app)).title === 'Where is save?', { what: 'the picked session' });

    // A page can hide its own auxiliary window, and the manager knows it.
    await app.eval(CHAT, 'await window.__MIREVAN__.window.getCurrentWindow().hide(); return true;');
    await waitFor(async () => !(await visible()), { what: 'the chat window to hide itself' });
    const pet = await app.eval('main', `try { await window.__MIREVAN__.window.getCurrentWindow().hide(); return 'hidden'; }
      catch (error) { return String(error); }`);
    assert.match(pet, /unknown surface window: main/);
  });

  it('opens inside the screen when the pet stands at the top of it', async () => {
    // Above such a pet there is no room: the window goes below it, whole.
    const shown = await app.invoke('show_murro_chat_surface', { x: 600, y: 10, width: 160, height: 190 });
    assert.equal(shown.ok, true, shown.error);
    await waitFor(async () => (await app.windows()).find((w) => w.label === CHAT)?.visible, { what: 'the chat window to show' });
    const frame = await waitFor(async () => {
      const box = await geometry(screen, await app.xid(CHAT));
      return box.mapped && box;
    }, { what: 'the chat window mapped' });
    assert.ok(frame.y >= 0 && frame.y + frame.height <= screen.height, `chat window at y ${frame.y}, ${frame.height} high`);
    assert.ok(frame.x >= 0 && frame.x + frame.width <= screen.width, `chat window at x ${frame.x}, ${frame.width} wide`);
    const shot = await screenshot(screen, join(tmpdir(), 'mirevan-chat-window-pet-at-top.png'));
    console.log(`screenshot: ${shot.path}`);
  });
});
