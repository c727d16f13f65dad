// A question asked from a page of the real program reaches a command-line
// agent (a stand-in script playing Claude Code) and streams its answer back.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, copyFileSync, mkdtempSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { askStreaming, repoRoot, startApp, startDisplay } from './harness.mjs';

describe('AI chat through a command-line agent', () => {
  let screen;
  let app;
  const tools = mkdtempSync(join(tmpdir(), 'mirevan-fake-agent-'));
  const record = mkdtempSync(join(tmpdir(), 'mirevan-fake-record-'));
  const claude = join(tools, 'claude');

  before(async () => {
    copyFileSync(join(repoRoot, 'tests', 'fixtures', 'ai_chat', 'fake_agent.sh'), claude);
    chmodSync(claude, 0o755);
    screen = await startDisplay({ compositor: false });
    app = await startApp(screen, { env: { MIREVAN_FAKE_CLI_RECORD: record } });
  });

  after(async () => {
    await app?.stop('SIGKILL');
    app?.cleanup();
    await screen?.stop();
  });

  it('streams begin, delta and done events and answers the question', async () => {
    const saved = await app.invoke('set_ai_chat_config', { patch: { provider: 'claude_code', claude_code: { externalBinary: claude } } });
    assert.equal(saved.ok, true, saved.error);
    assert.equal(JSON.stringify(saved.value).includes('"token"'), false);

    const result = await askStreaming(app, 'What is on my screen?', 'req-1');
    assert.equal(result.reply.error, undefined, result.reply.error);
    assert.match(JSON.stringify(result.reply), /Answer from claude/);
    const mine = result.events.filter((event) => event.requestId === 'req-1');
    assert.ok(mine.length >= 2, JSON.stringify(mine));
    assert.equal(mine[0].begin, true);
    assert.equal(mine.at(-1).done, true);
    assert.match(mine.map((event) => event.delta).join(''), /Answer from claude/);
    // The agent got the question on its standard input, started without a shell.
    assert.match(readFileSync(join(record, 'stdin'), 'utf8'), /What is on my screen\?/);
  });
});
