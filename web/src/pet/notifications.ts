// The pet's notifications on the page: the refresh scheduler over the web
// view's fetch, event stream and timers, the view kept from every answer and
// change event, and the announcement offered to the rest chatter. The rules
// are core/notifications.

import { pageEventSourceFactory, pageFetch, pagePlatform } from '../shared/notificationsFeed';
import type { PetContext } from './context';
import { registerFeature, type NotificationsFeature } from './features';
import {
  keepNotificationsView,
  notificationBubbleCandidate,
  notificationBubblePressure,
  unreadNotificationItems,
} from './core/notifications/announcements';
import { NotificationsScheduler } from './core/notifications/scheduler';

export function rememberNotificationsView(ctx: PetContext, view: unknown): void {
  if (keepNotificationsView(ctx.state, view, ctx.env.clock())) ctx.wake();
}

export function installNotifications(ctx: PetContext): NotificationsFeature {
  const { env, state } = ctx;
  const scheduler = new NotificationsScheduler({
    invoke: (command, ...args) => env.bridge.invoke(command, ...args),
    fetch: pageFetch(),
    eventSource: pageEventSourceFactory(),
    timers: { setTimer: env.setTimer, clearTimer: env.clearTimer },
    wallNow: () => Date.now(),
    platform: pagePlatform(),
    locale: () => ctx.config.preferences.language ?? 'en-US',
    remember: (view) => rememberNotificationsView(ctx, view),
    log: (message, detail) => env.log.debug(message, detail),
  });
  return registerFeature(ctx, 'notifications', {
    start: () => scheduler.start(),
    fetchAtBoot: () => void scheduler.fetchAtBoot(),
    changed: (payload) => scheduler.handleChanged(payload),
    chatterInputs: () => {
      const items = unreadNotificationItems(state.notifications.view);
      return {
        notificationCandidate: (at: number) =>
          notificationBubbleCandidate(state.notifications, at, Date.now(), env.random, ctx.config.preferences.language),
        hasUnread: items.length > 0,
        pressure: notificationBubblePressure(items, state.notifications.bubbleMisses, Date.now()),
      };
    },
  });
}
