// The pet's notification announcements: the unread items of the last view,
// the pressure that grows with the age of the oldest unread item, their
// number and the missed chances, the chance and the cooldown it gives, the
// item chosen and the bubble's text. Ages use the wall clock (the items'
// `receivedAt` is wall-clock time); the cooldown uses the page's clock.

import { isPlainObject } from '../../../shared/config';
import { localizedText } from '../../../shared/notificationsFeed';
import { cutCodePoints } from '../../../shared/text';
import type { RandomSource } from '../random';
import type { PetState } from '../state';
import { bubbleDisplayDuration } from '../talk/bubbleTiming';

export const NOTIFICATION_BUBBLE = Object.freeze({
  minChance: 0.42,
  maxChance: 0.9,
  minChatterChance: 0.52,
  ageRampMs: 2700000,
  countRamp: 4,
  missStep: 0.12,
  minCooldownMs: 45000,
  maxCooldownMs: 240000,
  nudgeDelayMs: 5000,
  maxTextChars: 78,
});

export type NotificationBubbleState = PetState['notifications'];

export type ViewItem = Record<string, unknown> & { key: string };

// The kept view's items that are present, unread and have a key.
export function unreadNotificationItems(view: unknown): ViewItem[] {
  if (!isPlainObject(view) || !Array.isArray(view.items)) return [];
  return view.items.filter(
    (item): item is ViewItem => isPlainObject(item) && item.read !== true && typeof item.key === 'string' && item.key !== '',
  );
}

export function priorityRank(priority: unknown): number {
  const word = typeof priority === 'string' ? priority.toLowerCase() : '';
  if (word === 'critical') return 4;
  if (word === 'high') return 3;
  if (word === 'low') return 1;
  return 2;
}

const clamp01 = (value: number) => Math.min(1, Math.max(0, value));

function receivedAt(item: ViewItem): number | null {
  const value = item.receivedAt;
  return typeof value === 'number' && Number.isFinite(value) && value > 0 ? value : null;
}

// 0..1; 0 without items. `wallNow` is milliseconds since 1970.
export function notificationBubblePressure(items: readonly ViewItem[], misses: number, wallNow: number): number {
  if (items.length === 0) return 0;
  const times = items.map(receivedAt).filter((time): time is number => time !== null);
  const oldest = times.length > 0 ? Math.min(...times) : wallNow;
  const age = clamp01((wallNow - oldest) / NOTIFICATION_BUBBLE.ageRampMs);
  const count = clamp01((items.length - 1) / Math.max(1, NOTIFICATION_BUBBLE.countRamp - 1));
  const missed = clamp01(misses * NOTIFICATION_BUBBLE.missStep);
  return clamp01(0.54 * age + 0.22 * count + 0.36 * missed);
}

export function notificationBubbleChance(pressure: number): number {
  const { minChance, maxChance } = NOTIFICATION_BUBBLE;
  return minChance + pressure * (maxChance - minChance);
}

export function notificationBubbleCooldown(pressure: number): number {
  const { minCooldownMs, maxCooldownMs } = NOTIFICATION_BUBBLE;
  return maxCooldownMs - pressure * (maxCooldownMs - minCooldownMs);
}

// Highest priority first, then the oldest; the last announced item only
// when no other is unread.
export function selectNotificationBubbleItem(items: readonly ViewItem[], lastKey: string): ViewItem | null {
  const others = items.filter((item) => item.key !== lastKey);
  const pool = others.length > 0 ? others : [...items];
  const sorted = pool
    .map((item, index) => ({ item, index }))
    .sort(
      (a, b) =>
        priorityRank(b.item.priority) - priorityRank(a.item.priority) ||
        (receivedAt(a.item) ?? 0) - (receivedAt(b.item) ?? 0) ||
        a.index - b.index,
    );
  return sorted[0]?.item ?? null;
}

function interfaceLanguage(language: string): 'zh-CN' | 'en-US' {
  return language === 'zh-CN' ? 'zh-CN' : 'en-US';
}

export function notificationBubbleText(item: ViewItem, language: string): string {
  const chinese = interfaceLanguage(language) === 'zh-CN';
  const text = (map: unknown) => localizedText(map, interfaceLanguage(language)).trim();
  const id = typeof item.id === 'string' ? item.id.trim() : '';
  const title = text(item.title) || id || (chinese ? '新通知' : 'New notification');
  const summary = text(item.summary) || text(item.body);
  const joined = summary && summary !== title ? `${title}: ${summary}` : title;
  const line = cutCodePoints(joined.replace(/\s+/g, ' ').trim(), NOTIFICATION_BUBBLE.maxTextChars, '…');
  return chinese ? `📬 新通知\n${line}\n点击查看` : `📬 New notification\n${line}\nClick to open`;
}

export interface NotificationBubbleCandidate {
  text: string;
  action: { type: 'notifications'; key: string };
  durationMs: number;
}

// Offered first whenever the pet chatters; null when nothing is announced.
// `now` is the page clock, `wallNow` the wall clock.
export function notificationBubbleCandidate(
  bubble: NotificationBubbleState,
  now: number,
  wallNow: number,
  random: RandomSource,
  language: string,
): NotificationBubbleCandidate | null {
  const items = unreadNotificationItems(bubble.view);
  if (items.length === 0) return null;
  if (now < bubble.nextBubbleAt) return null;
  const pressure = notificationBubblePressure(items, bubble.bubbleMisses, wallNow);
  if (random() > notificationBubbleChance(pressure)) {
    bubble.bubbleMisses += 1;
    return null;
  }
  const item = selectNotificationBubbleItem(items, bubble.lastBubbleKey);
  if (!item) return null;
  bubble.lastBubbleKey = item.key;
  bubble.bubbleMisses = 0;
  bubble.nextBubbleAt = now + notificationBubbleCooldown(notificationBubblePressure(items, 0, wallNow));
  const text = notificationBubbleText(item, language);
  return { text, action: { type: 'notifications', key: item.key }, durationMs: bubbleDisplayDuration(text) };
}

// A new view is kept: without unread items the announcement state starts
// over; with some, a free-mode pet with no bubble may chatter within 5 s.
export function keepNotificationsView(
  state: Pick<PetState, 'notifications' | 'mode' | 'bubbleVisible' | 'nextFreeChatterAt'>,
  view: unknown,
  now: number,
): boolean {
  if (!isPlainObject(view)) return false;
  state.notifications.view = view;
  const unread = Array.isArray(view.items) ? view.items.filter((item) => isPlainObject(item) && item.read !== true).length : 0;
  if (unread === 0) {
    state.notifications.bubbleMisses = 0;
    state.notifications.nextBubbleAt = 0;
    state.notifications.lastBubbleKey = '';
  } else if (state.mode === 'free' && !state.bubbleVisible) {
    const soon = now + NOTIFICATION_BUBBLE.nudgeDelayMs;
    if (state.nextFreeChatterAt === 0 || state.nextFreeChatterAt > soon) state.nextFreeChatterAt = soon;
  }
  return true;
}
