import { describe, expect, it } from 'vitest';
import { createPetState } from '../state';
import {
  keepNotificationsView,
  notificationBubbleCandidate,
  notificationBubbleChance,
  notificationBubbleCooldown,
  notificationBubblePressure,
  notificationBubbleText,
  selectNotificationBubbleItem,
  type ViewItem,
} from './announcements';

const WALL = Date.UTC(2026, 5, 1, 12, 0);
const MINUTE = 60000;

function item(key: string, extra: Record<string, unknown> = {}): ViewItem {
  return { key, id: key, read: false, priority: 'normal', title: { 'en-US': `Title ${key}` }, summary: {}, body: {}, receivedAt: WALL, ...extra };
}

describe('announcement pressure, chance and cooldown', () => {
  it.each([
    ['one item received just now', [item('a')], 0, 0, 0.42, 240000],
    ['four items, the oldest 45 min old', [item('a', { receivedAt: WALL - 45 * MINUTE }), item('b'), item('c'), item('d')], 0, 0.76, 0.7848, 91800],
    ['one item and three missed chances', [item('a')], 3, 0.1296, 0.482208, 214728],
    ['ages and misses far past their ramps', [item('a', { receivedAt: WALL - 600 * MINUTE }), item('b'), item('c'), item('d')], 40, 1, 0.9, 45000],
    ['an item without a time (counts as now)', [item('a', { receivedAt: null })], 0, 0, 0.42, 240000],
  ])('%s', (_, items, misses, pressure, chance, cooldown) => {
    const p = notificationBubblePressure(items, misses, WALL);
    expect(p).toBeCloseTo(pressure, 6);
    expect(notificationBubbleChance(p)).toBeCloseTo(chance, 6);
    expect(notificationBubbleCooldown(p)).toBeCloseTo(cooldown, 3);
  });

  it('is 0 without unread items', () => {
    expect(notificationBubblePressure([], 5, WALL)).toBe(0);
  });
});

describe('the announced item and its text', () => {
  it('chooses the highest priority (any case), then the oldest, and another item than the last one', () => {
    const items = [item('old-high', { priority: 'high', receivedAt: WALL - 9 * MINUTE }), item('crit', { priority: 'CRITICAL' }), item('low', { priority: 'low' })];
    expect(selectNotificationBubbleItem(items, '')?.key).toBe('crit');
    expect(selectNotificationBubbleItem(items, 'crit')?.key).toBe('old-high');
    expect(selectNotificationBubbleItem([item('only')], 'only')?.key).toBe('only');
  });

  it.each([
    ['title and summary', { title: { 'en-US': 'Update' }, summary: { 'en-US': 'Version 2 is out' } }, 'en-US', '📬 New notification\nUpdate: Version 2 is out\nClick to open'],
    ['a summary equal to the title', { title: { 'en-US': 'Same' }, summary: { 'en-US': 'Same' } }, 'en-US', '📬 New notification\nSame\nClick to open'],
    ['no title: the id', { id: ' launch ', title: {}, body: { 'zh-CN': '正文' } }, 'zh-CN', '📬 新通知\nlaunch: 正文\n点击查看'],
    ['a title only in another language', { title: { 'fr-FR': 'Bonjour' } }, 'en-US', '📬 New notification\nBonjour\nClick to open'],
    ['markup, kept as text', { title: { 'en-US': '<b>Hi</b>' } }, 'en-US', '📬 New notification\n<b>Hi</b>\nClick to open'],
  ])('%s', (_, fields, language, text) => {
    expect(notificationBubbleText(item('k', fields), language)).toBe(text);
  });

  it('cuts a long line to 77 characters and an ellipsis, collapsing white space', () => {
    const text = notificationBubbleText(item('k', { title: { 'en-US': `${'x'.repeat(50)}\n\n  ${'y'.repeat(50)}` } }), 'en-US');
    const line = text.split('\n')[1];
    expect(Array.from(line)).toHaveLength(78);
    expect(line).toBe(`${'x'.repeat(50)} ${'y'.repeat(26)}…`);
  });
});

describe('announcement candidate', () => {
  function bubbleState(items: ViewItem[]) {
    const state = createPetState(0);
    state.notifications.view = { items };
    return state.notifications;
  }

  it('counts a miss above the chance, then announces and waits the cooldown', () => {
    const bubble = bubbleState([item('a')]);
    expect(notificationBubbleCandidate(bubble, 1000, WALL, () => 0.5, 'en-US')).toBeNull();
    expect(bubble.bubbleMisses).toBe(1);
    const said = notificationBubbleCandidate(bubble, 2000, WALL, () => 0.1, 'en-US');
    expect(said?.action).toEqual({ type: 'notifications', key: 'a' });
    expect(said?.durationMs).toBeGreaterThan(0);
    expect(bubble).toMatchObject({ lastBubbleKey: 'a', bubbleMisses: 0, nextBubbleAt: 2000 + 240000 });
    // Within the cooldown nothing is offered and no miss counted.
    expect(notificationBubbleCandidate(bubble, 100000, WALL, () => 0, 'en-US')).toBeNull();
    expect(bubble.bubbleMisses).toBe(0);
  });

  it('offers nothing when every item is read', () => {
    const bubble = bubbleState([item('a', { read: true })]);
    expect(notificationBubbleCandidate(bubble, 0, WALL, () => 0, 'en-US')).toBeNull();
  });
});

describe('keeping a view', () => {
  it('brings the next chatter within 5 s for unread items and resets the announcements when none is left', () => {
    const state = createPetState(0);
    state.nextFreeChatterAt = 60000;
    keepNotificationsView(state, { items: [item('a')] }, 1000);
    expect(state.nextFreeChatterAt).toBe(6000);
    state.notifications.bubbleMisses = 2;
    state.notifications.nextBubbleAt = 99999;
    state.notifications.lastBubbleKey = 'a';
    keepNotificationsView(state, { items: [item('a', { read: true })] }, 2000);
    expect(state.notifications).toMatchObject({ bubbleMisses: 0, nextBubbleAt: 0, lastBubbleKey: '' });
  });

  it('leaves the chatter time alone while a bubble shows or outside free mode, and ignores a view that is no object', () => {
    const state = createPetState(0);
    state.nextFreeChatterAt = 60000;
    state.bubbleVisible = true;
    keepNotificationsView(state, { items: [item('a')] }, 1000);
    expect(state.nextFreeChatterAt).toBe(60000);
    state.bubbleVisible = false;
    state.mode = 'standby';
    keepNotificationsView(state, { items: [item('a')] }, 1000);
    expect(state.nextFreeChatterAt).toBe(60000);
    expect(keepNotificationsView(state, null, 1000)).toBe(false);
  });
});
