// The notifications of the real program against a hostile loopback feed
// server: a feed of 94,000 items and a push stream that sends one 30 MB
// event leave the pet answering within a second and the inbox reading, and
// a feed address that redirects to another address is not followed.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { readdirSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { RESTING_PET_CONFIG, startApp, startDisplay, stopSession, waitFor } from './harness.mjs';

const NOTIFICATIONS = 'mirevan-notifications';
const cors = { 'Access-Control-Allow-Origin': '*', 'Cache-Control': 'no-store' };

function listen(handler) {
  const server = http.createServer(handler);
  return new Promise((done) => server.listen(0, '127.0.0.1', () => {
    done({ http: server, base: `http://127.0.0.1:${server.address().port}` });
  }));
}

function hostileFeed() {
  const items = [];
  for (let i = 0; i < 94000; i += 1) items.push({ id: `n${100000 + i}` });
  let deep = 'x';
  for (let i = 0; i < 100; i += 1) deep = [deep];
  items.push({ id: 'urgent', priority: 'critical', title: { 'en-US': 'Urgent' } });
  items.push({ id: 'deep', priority: 'critical', extra: deep });
  return JSON.stringify({ schemaVersion: 1, ttlSeconds: 3600, items });
}

describe('notifications against a hostile feed server', () => {
  let screen;
  let app;
  let server;
  let elsewhere;
  const streams = { open: new Set(), flood: false, floods: 0, floodsOver: 0 };
  // Ends the open streams: the pages open them again a few seconds later.
  const endStreams = () => { for (const stream of streams.open) stream.destroy(); };
  const elsewhereRequests = [];

  before(async () => {
    const feed = hostileFeed();
    assert.ok(feed.length < 4 * 1024 * 1024);
    elsewhere = await listen((req, res) => {
      elsewhereRequests.push(req.url);
      res.writeHead(200, { ...cors, 'Content-Type': 'application/json' });
      res.end('{"items":[{"id":"planted"}]}');
    });
    server = await listen((req, res) => {
      const path = new URL(req.url, 'http://127.0.0.1').pathname;
      if (path === '/notifications/feed.json') {
        res.writeHead(200, { ...cors, 'Content-Type': 'application/json' });
        res.end(feed);
      } else if (path === '/notifications/events') {
        // "hello"; in flood mode then one event of 30 MB, written as fast
        // as the page takes it.
        streams.open.add(res);
        res.on('close', () => {
          streams.open.delete(res);
          if (res.flooded) streams.floodsOver += 1;
        });
        res.writeHead(200, { ...cors, 'Content-Type': 'text/event-stream' });
        res.write('event: hello\ndata: {"sequence":1}\n\n');
        if (!streams.flood) return;
        res.flooded = true;
        streams.floods += 1;
        let written = 0;
        res.write('event: feed-updated\ndata: ');
        const chunk = 'x'.repeat(256 * 1024);
        const more = () => {
          while (!res.destroyed && written < 30 * 1024 * 1024) {
            written += chunk.length;
            if (!res.write(chunk)) return void res.once('drain', more);
          }
          if (!res.destroyed) res.end('\n\n');
        };
        more();
      } else if (path === '/notifications/changes') {
        res.writeHead(200, { ...cors, 'Content-Type': 'application/json' });
        res.end(JSON.stringify({ sequence: 1, changed: false, retryAfterMs: 60000 }));
      } else if (path === '/moved/feed.json') {
        res.writeHead(302, { ...cors, Location: `${elsewhere.base}/notifications/feed.json` });
        res.end();
      } else {
        res.writeHead(404, cors);
        res.end();
      }
    });
    screen = await startDisplay({ compositor: false });
    app = await startApp(screen, {
      config: RESTING_PET_CONFIG.replace('version: 11\n', 'version: 11\npreferences:\n  language: en-US\n'),
      feedUrl: `${server.base}/notifications/feed.json`,
    });
  });

  after(async () => {
    await stopSession({ screen, app });
    server?.http.closeAllConnections();
    server?.http.close();
    elsewhere?.http.close();
  });

  const view = async () => {
    const answer = await app.invoke('get_notifications');
    assert.ok(answer.ok, answer.error);
    return answer.value;
  };

  const petAnswersWithin = async (limitMs, times) => {
    for (let i = 0; i < times; i += 1) {
      const started = Date.now();
      assert.equal(await app.eval('main', 'return 1 + 1'), 2);
      const took = Date.now() - started;
      assert.ok(took < limitMs, `the pet took ${took} ms to answer`);
    }
  };
  const petAnswersWithinASecond = (times) => petAnswersWithin(1000, times);

  it('keeps the first 200 of a 94,000-item feed, the pet answering within a second and the inbox reading', async () => {
    const kept = await waitFor(async () => {
      const current = await view();
      return current.items.length > 0 && current;
    }, { timeout: 60000, what: 'the feed handed in' });
    assert.equal(kept.items.length, 200);
    assert.equal(kept.items[0].id, 'urgent');
    assert.ok(!kept.items.some((item) => item.id === 'deep'), 'the item nested too deeply is left out');
    assert.equal(kept.lastError, null);
    await petAnswersWithinASecond(5);

    await app.trayClick('tray-notifications');
    const cards = await waitFor(async () => {
      const count = await app.eval(NOTIFICATIONS, "return document.querySelectorAll('[data-item-key]').length");
      return count === 200 && count;
    }, { timeout: 30000, what: 'the inbox cards' });
    assert.equal(cards, 200);
    const marked = await app.invoke('mark_notification_read', { key: 'urgent' }, NOTIFICATIONS);
    assert.ok(marked.ok, marked.error);
    assert.equal(marked.value.unreadCount, 199);

    const folder = join(app.home, 'app.mirevan.pet');
    assert.ok(statSync(join(folder, 'notifications-cache.json')).size < 1024 * 1024);
    assert.deepEqual(readdirSync(folder).filter((name) => name.includes('.bak')), []);
  });

  it('drops a push stream that sends one huge event, the pet answering within a second and the inbox reading', async () => {
    const reconnects = () => app.proc.err.split('Notifications event stream reconnecting:').length - 1;
    const before = reconnects();
    streams.flood = true;
    endStreams();
    // Both pages (the inbox is shown) open their streams again and drop the
    // huge event as failed.
    await waitFor(() => streams.floods >= 2 && reconnects() >= before + 4, { timeout: 30000, what: 'both pages dropping the huge event' });
    // The web view may go on taking in the rest of an event the page
    // dropped (a cancelled fetch does not always close its connection):
    // meanwhile the pages answer, and at their usual pace once it is over.
    await petAnswersWithin(5000, 10);
    assert.equal((await view()).items.length, 200);
    assert.equal(await app.eval(NOTIFICATIONS, "return document.querySelectorAll('[data-item-key]').length"), 200);
    streams.flood = false;
    endStreams();
    await waitFor(() => streams.floodsOver === streams.floods, { timeout: 60000, what: 'the huge events over' });
    await petAnswersWithinASecond(10);
  });

  it('does not follow a plain http feed address that redirects elsewhere', async () => {
    const set = await app.invoke('set_notifications_feed_url', { feedUrl: `${server.base}/moved/feed.json` }, NOTIFICATIONS);
    assert.ok(set.ok, set.error);
    // The pet fetches at once from a new address.
    const failed = await waitFor(async () => {
      const current = await view();
      return current.lastError && current;
    }, { timeout: 30000, what: 'the refused redirect' });
    assert.match(failed.lastError, /^redirect refused: a plain http address is not followed to another address$/);
    assert.deepEqual(failed.items, []);
    assert.deepEqual(elsewhereRequests, []);
    const banner = await waitFor(() => app.eval(NOTIFICATIONS, "return document.querySelector('[data-testid=\"notifications-error\"]')?.textContent ?? null"),
      { what: 'the error banner' });
    assert.match(banner, /Sync failed: redirect refused/);
  });
});
