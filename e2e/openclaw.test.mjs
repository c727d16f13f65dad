// A question asked from a page of the real program reaches OpenClaw: the
// program launches a stand-in OpenClaw gateway (Binary Path), finds its port
// and token in OpenClaw's own JSON5 configuration, waits while it starts
// (telling the pages so), signs in as a device and streams the answer back.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, copyFileSync, existsSync, mkdtempSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { askStreaming, repoRoot, sleep, startApp, startDisplay, waitFor } from './harness.mjs';

function freePort() {
  return new Promise((done, fail) => {
    const server = createServer();
    server.once('error', fail);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => done(port));
    });
  });
}

// Copies the stand-in gateway to `openclaw`, writes OpenClaw's configuration
// (`configText` of a free port) beside it and starts the program on a
// display of its own with `env`.
async function startWithFakeOpenClaw({ tools, openclaw, record }, configText, env) {
  copyFileSync(join(repoRoot, 'tests', 'fixtures', 'ai_chat', 'fake_openclaw.py'), openclaw);
  chmodSync(openclaw, 0o755);
  const config = join(tools, 'openclaw.json');
  writeFileSync(config, configText(await freePort()));
  const screen = await startDisplay({ compositor: false });
  const app = await startApp(screen, {
    env: { OPENCLAW_CONFIG: config, MIREVAN_FAKE_OPENCLAW_RECORD: record, MIREVAN_FAKE_OPENCLAW_TOKEN: 'e2e-token', ...env },
  });
  return { screen, app };
}

// The harness kills the program outright, which leaves the gateway it
// launched: that goes too.
async function stopWithFakeOpenClaw({ screen, app }, record) {
  await app?.stop('SIGKILL');
  app?.cleanup();
  await screen?.stop();
  if (existsSync(`${record}.pid`)) {
    try { process.kill(Number(readFileSync(`${record}.pid`, 'utf8')), 'SIGKILL'); } catch { /* already gone */ }
  }
}

describe('AI chat through the OpenClaw gateway', () => {
  let screen;
  let app;
  const tools = mkdtempSync(join(tmpdir(), 'mirevan-fake-openclaw-'));
  const openclaw = join(tools, 'openclaw');
  const record = join(tools, 'requests.jsonl');

  before(async () => {
    // Written by hand, as people do: comments, unquoted keys, a trailing
    // comma, and blanks around the token.
    ({ screen, app } = await startWithFakeOpenClaw({ tools, openclaw, record },
      (port) => `// OpenClaw\n{\n  gateway: {\n    port: ${port},\n    auth: { mode: 'token', token: '  e2e-token  ' },\n  },\n}\n`, {
        MIREVAN_FAKE_OPENCLAW_STARTING: '3.5',
        // Its port opens a moment after it starts: the pages hear that it
        // is starting.
        MIREVAN_FAKE_OPENCLAW_LISTEN_AFTER: '2',
      }));
  });

  after(() => stopWithFakeOpenClaw({ screen, app }, record));

  it('streams begin, delta and done events and answers the question', async () => {
    const saved = await app.invoke('set_ai_chat_config', { patch: { provider: 'openclaw', openclaw: { externalBinary: openclaw } } });
    assert.equal(saved.ok, true, saved.error);

    await app.eval('main', `window.__runtimeStatus = [];
      await window.__MIREVAN__.event.listen('pal-ai-runtime-status', (event) => window.__runtimeStatus.push(event.payload));
      return true;`);
    const result = await askStreaming(app, 'What is on my screen?', 'oc-1');
    assert.deepEqual(await app.eval('main', 'return window.__runtimeStatus'), [
      { provider: 'openclaw', status: 'starting', statusMessage: 'OpenClaw runtime is starting' },
      { provider: 'openclaw', status: 'ready', statusMessage: null },
    ]);
    assert.equal(result.reply.error, undefined, result.reply.error);
    assert.equal(result.reply.provider, 'openclaw');
    assert.match(result.reply.answer, /^Answer from the stand-in OpenClaw\./);
    const mine = result.events.filter((event) => event.requestId === 'oc-1');
    assert.equal(mine[0].begin, true);
    assert.equal(mine.at(-1).done, true);
    const deltas = mine.filter((event) => event.delta !== '').map((event) => event.delta);
    // The gateway sends the whole text so far; only new pieces arrive.
    assert.ok(deltas.length >= 5, JSON.stringify(deltas));
    assert.equal(deltas.join(''), result.reply.answer);

    const requests = readFileSync(record, 'utf8').trim().split('\n').map((line) => JSON.parse(line));
    const connects = requests.filter((request) => request.method === 'connect');
    // Refused while it was starting, then signed in with the trimmed token.
    assert.ok(connects.length >= 2, JSON.stringify(connects.length));
    assert.equal(connects.at(-1).params.auth.token, 'e2e-token');
    assert.ok(requests.some((request) => request.authorization === 'Bearer e2e-token'));
    assert.deepEqual(requests.filter((request) => request.method).map((request) => request.method).slice(-3), ['connect', 'chat.send', 'agent.wait']);
    const identity = join(app.home, 'app.mirevan.pet', 'ai-chat', 'openclaw-device.json');
    assert.equal(statSync(identity).mode & 0o777, 0o600);
    assert.equal(JSON.parse(readFileSync(identity, 'utf8')).deviceId, connects.at(-1).params.device.id);
  });
});

describe('A question withdrawn while the OpenClaw gateway starts', () => {
  let screen;
  let app;
  const tools = mkdtempSync(join(tmpdir(), 'mirevan-fake-openclaw-'));
  const openclaw = join(tools, 'openclaw');
  const record = join(tools, 'requests.jsonl');
  const requests = () => (existsSync(record) ? readFileSync(record, 'utf8').trim().split('\n').filter(Boolean).map((line) => JSON.parse(line)) : []);

  before(async () => {
    ({ screen, app } = await startWithFakeOpenClaw({ tools, openclaw, record },
      (port) => `{ gateway: { port: ${port}, auth: { mode: 'token', token: 'e2e-token' } } }\n`, {
        // It says it is starting for as long as the test runs.
        MIREVAN_FAKE_OPENCLAW_STARTING: '600',
      }));
  });

  after(() => stopWithFakeOpenClaw({ screen, app }, record));

  it('never reaches the gateway, and the pages stop hearing that it starts', async () => {
    const saved = await app.invoke('set_ai_chat_config', { patch: { provider: 'openclaw', openclaw: { externalBinary: openclaw } } });
    assert.equal(saved.ok, true, saved.error);
    await app.eval('main', `window.__runtimeStatus = [];
      await window.__MIREVAN__.event.listen('pal-ai-runtime-status', (event) => window.__runtimeStatus.push(event.payload));
      window.__asked = window.__MIREVAN__.core.invoke('ask_ai_chat', { message: 'Delete the old files', requestId: 'pet-e2e' })
        .then((value) => ({ value }), (error) => ({ error: String(error) }));
      return true;`);
    // Refused as starting, and asked again.
    await waitFor(() => requests().filter((request) => request.method === 'connect').length >= 2, { timeout: 30000, what: 'refused sign-ins' });
    const status = await app.eval('main', 'return window.__runtimeStatus');
    assert.equal(status.at(-1)?.status, 'starting', JSON.stringify(status));

    const withdrawn = await app.invoke('cancel_ai_chat', { requestId: 'pet-e2e' });
    assert.equal(withdrawn.ok, true, withdrawn.error);
    const started = Date.now();
    const outcome = await app.eval('main', 'return await window.__asked');
    assert.match(outcome.error ?? '', /question withdrawn/, JSON.stringify(outcome));
    assert.ok(Date.now() - started < 3000);
    const connects = requests().filter((request) => request.method === 'connect').length;
    await sleep(2000);
    assert.equal(requests().filter((request) => request.method === 'connect').length, connects);
    assert.deepEqual(requests().filter((request) => request.method && request.method !== 'connect'), []);
    assert.equal((await app.eval('main', 'return window.__runtimeStatus')).at(-1)?.status, 'ready');
  });
});
