// The notifications feed in the real program: a page hands in a feed through
// the bridge, gets the ranked view back and hears the change event; the
// cache file is written; a link off the product's origins is refused.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { repoRoot, RESTING_PET_CONFIG, startSession, stopSession, waitFor } from './harness.mjs';

describe('notifications feed', () => {
  let screen;
  let app;

  before(async () => {
    ({ screen, app } = await startSession({ display: { compositor: false }, config: RESTING_PET_CONFIG }));
  });

  after(async () => {
    await stopSession({ screen, app });
  });

  it('ingests a feed from a page, answers the ranked view and announces it once', async () => {
    const feed = JSON.parse(readFileSync(join(repoRoot, 'tests', 'fixtures', 'notifications', 'feed.json'), 'utf8'));
    // The pages fetch the feed at start from an address where nothing
    // listens; that failure's change event comes first.
    await waitFor(async () => (await app.invoke('get_notifications')).value?.lastError, { what: 'the start-up fetch failure' });
    const result = await app.eval('main', `
      const events = [];
      const stop = await window.__MIREVAN__.event.listen('mirevan-notifications-changed', (event) => events.push(event.payload));
      let view;
      try {
        view = await window.__MIREVAN__.core.invoke('ingest_notifications_feed', { feed: ${JSON.stringify(feed)} });
      } catch (error) {
        view = { error: String(error) };
      }
      for (let i = 0; i < 50 && events.length === 0; i++) await new Promise((r) => setTimeout(r, 20));
      await new Promise((r) => setTimeout(r, 200));
      stop();
      return { view, events };`);
    assert.equal(result.view.error, undefined, result.view.error);
    assert.deepEqual(result.view.items.map((item) => item.key), ['security-fix@2', 'welcome', 'tip']);
    assert.equal(result.view.unreadCount, 3);
    assert.equal(result.events.length, 1);
    assert.deepEqual(result.events[0], result.view);
    assert.ok(existsSync(join(app.home, 'app.mirevan.pet', 'notifications-cache.json')));

    const marked = await app.invoke('mark_notification_read', { key: ' welcome ' });
    assert.equal(marked.ok, true, marked.error);
    assert.equal(marked.value.unreadCount, 2);
    const again = await app.invoke('get_notifications');
    assert.equal(again.value.items.find((item) => item.key === 'welcome').read, true);
  });

  it('refuses to open a link outside the allowed origins', async () => {
    const refused = await app.invoke('open_notification_link', { url: 'https://mirevan.app.example.com/' });
    assert.equal(refused.ok, false);
    assert.match(refused.error, /notification link is not an allowed Mirevan URL/);
  });
});
