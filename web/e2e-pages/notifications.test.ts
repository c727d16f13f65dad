import type { Browser } from 'playwright-core';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { closePage, launchBrowser, openPage, type FakeAnswer, type PageUnderTest } from './support';

let browser: Browser;
let page: PageUnderTest | undefined;

beforeAll(async () => {
  browser = await launchBrowser();
});
afterAll(async () => {
  await browser?.close();
});
afterEach(async () => {
  await closePage(page);
  page = undefined;
});

const ITEMS = [
  { id: 'fix', key: 'fix@2', type: 'SECURITY', priority: 'critical', title: { 'en-US': 'Update now' }, summary: {}, body: { 'en-US': 'Line one\nLine two' }, link: null, receivedAt: 1767225600000, read: false },
  { id: 'zh-only', key: 'zh-only', type: 'webinar', priority: 'low', title: { 'zh-CN': '只有中文' }, summary: { 'zh-CN': '摘要' }, body: {}, link: 'https://mirevan.app/x', receivedAt: 1767225600000, read: false },
  { id: 'old', key: 'old', type: 'release', priority: 'normal', title: {}, summary: {}, body: {}, link: null, receivedAt: 1767225600000, read: true },
];
// No feed address: the page fetches nothing by itself.
const VIEW = { feedUrl: '', eventsUrl: '', lastFetchAt: null, nextFetchAfter: null, lastError: null, unreadCount: 2, items: ITEMS };
const readView = (key: string) => ({
  ...VIEW,
  unreadCount: 1,
  items: ITEMS.map((item) => (item.key === key ? { ...item, read: true } : item)),
});

async function openNotifications(answers: Record<string, FakeAnswer>, options: { fakeClock?: boolean } = {}) {
  page = await openPage(browser, 'notifications', {
    label: 'mirevan-notifications',
    answers: { get_notifications: { value: VIEW }, ...answers },
    viewport: { width: 480, height: 520 },
    fakeClock: options.fakeClock,
  });
  await page.waitForCalls('get_notifications');
  return page;
}

const cards = (under: PageUnderTest) =>
  under.page.$$eval('[data-item-key]', (items) =>
    items.map((item) => [
      (item as HTMLElement).dataset.itemKey,
      item.querySelector('[data-testid="notification-title"]')?.textContent,
      (item as HTMLElement).dataset.read,
    ]),
  );

describe('notifications page', () => {
  it('lists the items with their texts, filters the unread ones and marks a card read on a click', async () => {
    const under = await openNotifications({ mark_notification_read: { value: readView('fix@2') } });
    await under.page.locator('[data-item-key="old"]').waitFor();
    expect(await under.page.title()).toBe('Mirevan Notifications');
    expect(await cards(under)).toEqual([
      ['fix@2', 'Update now', 'false'],
      ['zh-only', '只有中文', 'false'],
      ['old', 'old', 'true'],
    ]);
    expect(await under.page.textContent('[data-item-key="fix@2"]')).toContain('Important');
    expect(await under.page.textContent('[data-item-key="zh-only"]')).toContain('webinar');
    expect(await under.page.textContent('[data-item-key="zh-only"]')).toContain('摘要');
    expect(await under.page.textContent('[data-filter="unread"]')).toBe('Unread (2)');
    await under.shot('notifications-list');

    await under.page.click('[data-item-key="fix@2"]');
    await under.waitForCalls('mark_notification_read');
    expect(await under.calls('mark_notification_read')).toEqual([{ command: 'mark_notification_read', args: { key: 'fix@2' } }]);
    await under.page.locator('[data-item-key="fix@2"][data-read="true"]').waitFor();
    // A read card's click asks nothing.
    await under.page.click('[data-item-key="old"]');
    await under.page.click('[data-filter="unread"]');
    expect(await cards(under)).toEqual([['zh-only', '只有中文', 'false']]);
    await under.fire('mirevan-notifications-changed', { ...VIEW, unreadCount: 0, items: ITEMS.map((item) => ({ ...item, read: true })) });
    await under.page.getByText('All caught up.').waitFor();
    expect(await under.page.textContent('[data-filter="unread"]')).toBe('Unread (0)');
    expect(await under.calls('mark_notification_read')).toHaveLength(1);
  });

  it('marks an unread item read before opening its link, and opens nothing when the mark fails', async () => {
    const under = await openNotifications({ mark_notification_read: { error: 'disk full' }, open_notification_link: { value: null } });
    await under.page.click('[data-item-key="zh-only"] [data-open-link]');
    await under.waitForDebug('Notification link open skipped:');
    expect(await under.calls('open_notification_link')).toEqual([]);

    await under.setAnswer('mark_notification_read', { value: readView('zh-only') });
    await under.page.click('[data-item-key="zh-only"] [data-open-link]');
    await under.waitForCalls('open_notification_link');
    const order = (await under.calls()).map((call) => call.command).filter((name) => name === 'mark_notification_read' || name === 'open_notification_link');
    expect(order).toEqual(['mark_notification_read', 'mark_notification_read', 'open_notification_link']);
    expect(await under.calls('open_notification_link')).toEqual([{ command: 'open_notification_link', args: { url: 'https://mirevan.app/x' } }]);
  });

  it('opens the feed dialog on five title clicks 1400 ms apart, saves the trimmed address and keeps a refused one', async () => {
    const under = await openNotifications({ set_notifications_feed_url: { error: 'feed_url must include a host' } }, { fakeClock: true });
    const title = under.page.locator('h1');
    await title.waitFor();
    // A gap of 1401 ms starts the count again.
    for (const gap of [0, 1400, 1400, 1401, 1400, 1400, 1400]) {
      await under.page.clock.runFor(gap);
      await title.click();
    }
    expect(await under.page.locator('[data-feed-dialog]').count()).toBe(0);
    await under.page.clock.runFor(1400);
    await title.click();
    const field = under.page.locator('[data-feed-url]');
    await field.waitFor();

    await field.fill('  https://user@h/feed.json ');
    await field.press('Enter');
    await under.page.locator('[data-feed-error]').waitFor();
    expect(await under.calls('set_notifications_feed_url')).toEqual([{ command: 'set_notifications_feed_url', args: { feedUrl: 'https://user@h/feed.json' } }]);
    expect(await under.page.textContent('[data-feed-error]')).toBe('feed_url must include a host');
    expect(await field.inputValue()).toBe('  https://user@h/feed.json ');

    await under.setAnswer('set_notifications_feed_url', { value: { ...VIEW, feedUrl: '' } });
    await under.page.click('[data-feed-reset]');
    expect(await field.inputValue()).toBe('');
    // The saved dialog plays its leaving animation before it goes.
    await under.page.evaluate(() => {
      const dialog = document.querySelector('[data-feed-dialog]')!;
      new MutationObserver(() => {
        if (dialog.hasAttribute('data-leaving')) document.body.dataset.dialogLeft = 'yes';
      }).observe(dialog, { attributes: true });
    });
    await under.page.click('[data-feed-save]');
    await under.waitForCalls('set_notifications_feed_url', 2);
    expect((await under.calls('set_notifications_feed_url'))[1].args).toEqual({ feedUrl: '' });
    await under.page.locator('[data-feed-dialog]').waitFor({ state: 'detached' });
    expect(await under.page.getAttribute('body', 'data-dialog-left')).toBe('yes');
  });

  it.each([
    [
      'en-US',
      {
        plainHttp: 'http:// works only for this computer (localhost or 127.0.0.1). Use https:// for other hosts.',
        scheme: 'The address must start with https:// (http:// only for this computer).',
        notAnAddress: 'This is not a web address. Enter a full address starting with https://.',
      },
    ],
    [
      'zh-CN',
      {
        plainHttp: 'http:// 仅限本机（localhost 或 127.0.0.1），其他主机请使用 https://。',
        scheme: '地址必须以 https:// 开头（http:// 仅限本机）。',
        notAnAddress: '这不是有效的网址，请输入以 https:// 开头的完整地址。',
      },
    ],
  ] as const)('checks a feed address with the feed rule before saving and says why it refuses one (%s)', async (language, texts) => {
    // An address in force that the page cannot reach: its fetch fails at once.
    const inForce = 'http://127.0.0.1:9/notifications/feed.json';
    const under = await openNotifications({
      get_notifications: { value: { ...VIEW, feedUrl: inForce } },
      get_config: { value: { preferences: { language } } },
      set_notifications_feed_url: { value: { ...VIEW, feedUrl: 'http://127.0.0.1:18775/notifications/feed.json' } },
    });
    const title = under.page.locator('h1', { hasText: language === 'zh-CN' ? '通知' : 'Notifications' });
    await title.waitFor();
    for (let click = 0; click < 5; click += 1) await title.click();
    const field = under.page.locator('[data-feed-url]');
    await field.waitFor();
    expect(await field.inputValue()).toBe(inForce);

    // Typing replaces the address in force instead of landing inside it.
    await under.page.keyboard.type('http://192.168.1.20:17865/notifications/feed.json');
    expect(await field.inputValue()).toBe('http://192.168.1.20:17865/notifications/feed.json');
    for (const [address, text] of [
      ['http://192.168.1.20:17865/notifications/feed.json', texts.plainHttp],
      ['http://127.1:17865/notifications/feed.json', texts.plainHttp],
      ['ftp://127.0.0.1/notifications/feed.json', texts.scheme],
      ['localhost:17865/notifications/feed.json', texts.scheme],
      ['notify.example/feed.json', texts.notAnAddress],
    ] as const) {
      if ((await field.inputValue()) !== address) await field.fill(address);
      await field.press('Enter');
      await under.page.locator('[data-feed-error]').waitFor();
      expect(await under.page.textContent('[data-feed-error]'), address).toBe(text);
      expect(await field.inputValue()).toBe(address);
      // Typing clears the refusal.
      await field.press('End');
      await field.press('Space');
      expect(await under.page.locator('[data-feed-error]').count()).toBe(0);
      await field.press('Backspace');
    }
    expect(await under.calls('set_notifications_feed_url')).toEqual([]);

    // The example shown is one the rule accepts: saved as it stands.
    const example = await field.getAttribute('placeholder');
    expect(example).toMatch(/^https:\/\/192\.168\.[\d.]+:\d+\/notifications\/feed\.json$/);
    await field.fill(example!);
    await field.press('Enter');
    await under.waitForCalls('set_notifications_feed_url');
    expect(await under.calls('set_notifications_feed_url')).toEqual([{ command: 'set_notifications_feed_url', args: { feedUrl: example } }]);
  });

  it('moves the cards a read mark moved from where they were, and the read card from its old height', async () => {
    const under = await openNotifications({ mark_notification_read: { value: readView('fix@2') } });
    await under.page.locator('[data-item-key="old"]').waitFor();
    const boxes = () =>
      under.page.$$eval('[data-item-key]', (items) => items.map((item) => [(item as HTMLElement).offsetTop, (item as HTMLElement).offsetHeight]));
    const before = await boxes();
    await under.page.evaluate(() => {
      const moves: unknown[] = [];
      (window as unknown as { moves: unknown[] }).moves = moves;
      const animate = Element.prototype.animate;
      Element.prototype.animate = function (this: HTMLElement, keyframes, options) {
        moves.push([this.dataset.itemKey, (keyframes as Keyframe[])[0].transform, (options as KeyframeAnimationOptions).duration]);
        return animate.call(this, keyframes, options);
      };
    });
    await under.page.click('[data-item-key="fix@2"]');
    await under.page.locator('[data-item-key="fix@2"][data-read="true"]').waitFor();
    const after = await boxes();
    // The card gains its "Read" line and those below it move down by as much.
    const grown = after[0][1] - before[0][1];
    expect(grown).toBeGreaterThan(10);
    expect(await under.page.evaluate(() => (window as unknown as { moves: unknown[] }).moves)).toEqual([
      ['fix@2', `translate(0px, 0px) scale(1, ${before[0][1] / after[0][1]})`, 200],
      ['zh-only', `translate(0px, ${-grown}px) scale(1, 1)`, 200],
      ['old', `translate(0px, ${-grown}px) scale(1, 1)`, 200],
    ]);
  });

  it('hides its window on Escape, through the window itself when the command fails', async () => {
    const under = await openNotifications({ hide_notifications_window: { error: 'no main thread' } });
    await under.page.locator('[data-item-key="old"]').waitFor();
    await under.page.keyboard.press('Escape');
    await under.waitForDebug('Notifications hide command skipped:');
    await under.page.waitForFunction(() => (window as unknown as { __fake: { windowHides: number } }).__fake.windowHides === 1);
  });
});
