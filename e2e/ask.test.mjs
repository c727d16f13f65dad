// Asking from the pet in the real program: a Control double tap opens the
// composer, a typed question goes to a command-line agent (a stand-in
// script playing Claude Code) with a screenshot of the window under the pet,
// and the answer's hidden markers move the pet between two places that the
// overlay marks with numbered rings.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, copyFileSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { colouredBackdrop, geometry, repoRoot, RESTING_PET_CONFIG, screenshot, startApp, startDisplay, stopSession, waitFor, xdotool } from './harness.mjs';

const QUESTION = 'How do I save this?';
const DETAIL = 'Press the Save button first, then close the dialog.';
// Long enough for the bubble, and with it the rings, to stay about 5 s.
const SUMMARY = 'Press Save first, then Close to finish the dialog';
const CUES = [
  { n: 1, x: 250, y: 300, label: 'Save' },
  { n: 2, x: 750, y: 300, label: 'Close' },
];
const ANSWER = [
  DETAIL,
  ...CUES.map((cue) => `[[mirevan_osd:${JSON.stringify(cue)}]]`),
  `[[mirevan_summary:${JSON.stringify({ text: SUMMARY })}]]`,
].join('\n');

async function pageState(app) {
  return app.eval('main', `
    const style = document.documentElement.style;
    const read = (name) => parseFloat(style.getPropertyValue(name));
    return {
      mode: document.body.dataset.palMode ?? null,
      bubble: document.getElementById('pal-say').className,
      text: document.getElementById('pal-say-text').textContent,
      focused: document.activeElement?.id ?? null,
      teleporting: document.getElementById('pal').classList.contains('is-teleporting'),
      pal: { x: read('--pal-x'), y: read('--pal-y'), width: read('--pal-width'), height: read('--pal-height') },
    };`);
}

describe('asking from the pet', () => {
  let screen;
  let app;
  let backdrop;
  const tools = mkdtempSync(join(tmpdir(), 'mirevan-ask-agent-'));
  const record = mkdtempSync(join(tmpdir(), 'mirevan-ask-record-'));
  const claude = join(tools, 'claude');
  const output = join(tools, 'answer.jsonl');

  before(async () => {
    copyFileSync(join(repoRoot, 'tests', 'fixtures', 'ai_chat', 'fake_agent.sh'), claude);
    chmodSync(claude, 0o755);
    writeFileSync(output, `${JSON.stringify({ type: 'result', subtype: 'success', is_error: false, result: ANSWER })}\n`);
    screen = await startDisplay();
    // A window for the pet to stand on and the capture to find.
    backdrop = await colouredBackdrop(screen, '#203040', '100x30+200+100');
    app = await startApp(screen, {
      config: RESTING_PET_CONFIG,
      env: { MIREVAN_FAKE_CLI_RECORD: record, MIREVAN_FAKE_CLI_OUTPUT: output, MIREVAN_FAKE_CLI_SLEEP: '2' },
    });
    await waitFor(() => app.eval('main', "return document.body.classList.contains('is-pal-ready')"), { what: 'the pet to be ready' });
    const saved = await app.invoke('set_ai_chat_config', { patch: { provider: 'claude_code', claude_code: { externalBinary: claude } } });
    assert.equal(saved.ok, true, saved.error);
  });

  after(async () => {
    backdrop?.stop();
    await stopSession({ screen, app });
  });

  it('shows the summary, moves to the marked places and stores the whole answer', async () => {
    const terminal = await geometry(screen, (await xdotool(screen, 'search', '--pid', backdrop.child.pid)).trim().split('\n')[0]);
    await xdotool(screen, 'mousemove', terminal.x + Math.round(terminal.width / 2), terminal.y + Math.round(terminal.height / 2));
    await xdotool(screen, 'key', '--delay', 200, 'Control_L', 'Control_L');
    await waitFor(async () => (await pageState(app)).focused === 'pal-chat-input', { what: 'the composer focused' });

    await xdotool(screen, 'type', '--delay', 20, QUESTION);
    await xdotool(screen, 'key', 'Return');
    await waitFor(async () => (await pageState(app)).bubble.includes('is-thinking'), { what: 'the thinking bubble' });

    const answered = await waitFor(async () => {
      const state = await pageState(app);
      return state.text === SUMMARY && !state.teleporting && state.bubble.includes('is-visible') && state;
    }, { timeout: 30000, what: 'the summary in the bubble' });
    assert.equal(answered.mode, 'standby');

    // The stand-in got the screenshot of the window under the pet, and the
    // question told it so.
    const image = readFileSync(join(record, 'image'));
    assert.deepEqual([...image.subarray(0, 3)], [0xff, 0xd8, 0xff], 'a JPEG reached the agent');
    const prompt = readFileSync(join(record, 'stdin'), 'utf8');
    assert.match(prompt, /How do I save this\?/);
    assert.match(prompt, /Screen context: attached screenshot of the current window under Mirevan/);

    // Where the markers belong: the same capture, asked again for the same
    // rectangle, names the area the image showed.
    const rect = JSON.parse(await app.eval('main', "return localStorage.getItem('mirevan.chat.contextRect.v1')"));
    const again = await app.invoke('capture_context_window', rect);
    assert.equal(again.ok, true, again.error);
    const area = again.value.screenRect;
    const expected = CUES.map((cue) => ({
      n: cue.n,
      x: area.x + (cue.x / 1000) * area.width,
      y: area.y + (cue.y / 1000) * area.height,
    }));

    const markers = await waitFor(async () => {
      const drawn = await app.markers();
      return drawn?.visible && drawn.markers.length === 2 && drawn;
    }, { what: 'two markers on the overlay' });
    const overlay = await geometry(screen, markers.xid);
    markers.markers.forEach((marker, index) => {
      assert.equal(marker.n, index + 1);
      // Drawn in the window at the place on the screen (to the whole point).
      assert.ok(Math.abs(overlay.x + marker.windowX - expected[index].x) <= 1, `marker ${JSON.stringify(marker)} vs ${JSON.stringify(expected[index])}`);
      assert.ok(Math.abs(overlay.y + marker.windowY - expected[index].y) <= 1, `marker ${JSON.stringify(marker)} vs ${JSON.stringify(expected[index])}`);
    });

    // The sprite's bottom centre stands on the middle of the two places.
    const frame = await geometry(screen, await app.xid('main'));
    const { pal } = await pageState(app);
    const centroid = { x: (expected[0].x + expected[1].x) / 2, y: (expected[0].y + expected[1].y) / 2 };
    const foot = { x: frame.x + pal.x + pal.width / 2, y: frame.y + pal.y + pal.height };
    assert.ok(Math.hypot(foot.x - centroid.x, foot.y - centroid.y) <= 3, `foot ${JSON.stringify(foot)} vs ${JSON.stringify(centroid)}`);

    // The rings are on the screen, over the backdrop's colour.
    const backdropColour = [0x20, 0x30, 0x40];
    const near = (pixel) => pixel.every((value, index) => Math.abs(value - backdropColour[index]) <= 12);
    await waitFor(async () => {
      const shot = await screenshot(screen, join(tmpdir(), `mirevan-ask-${process.pid}.png`));
      for (const point of expected) {
        if (near(await shot.pixel(Math.round(point.x), Math.round(point.y)))) return false;
      }
      return true;
    }, { timeout: 4000, interval: 200, what: 'the markers on the screen' });

    const sessions = JSON.parse(await app.eval('main', "return localStorage.getItem('mirevan.chat.sessions.v1')"));
    assert.equal(sessions.length, 1);
    assert.equal(sessions[0].status, 'done');
    assert.equal(sessions[0].provider, 'claude_code');
    assert.deepEqual(sessions[0].messages.map((message) => [message.role, message.text]), [
      ['user', QUESTION],
      ['assistant', DETAIL],
    ]);
  });
});
