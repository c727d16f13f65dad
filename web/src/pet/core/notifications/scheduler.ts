// The pet window's notification refresh schedule: a timed refresh at the
// pace the cache's `nextFetchAfter` sets (30 s to 24 h), push refreshes when
// the feed server announces a change on its event stream, and the change
// poll while that stream is not live. Feeds are handed to the native side,
// failures recorded there (its back-off sets the next timed refresh). The
// bridge, fetch, the event stream, timers and the wall clock are passed in.

import type { NativeInvoke } from '../../../shared/bridge';
import type { NotificationsFeed } from '../../../shared/generated/nativeCommands';
import { isPlainObject } from '../../../shared/config';
import { FeedFollower } from '../../../shared/feedFollower';
import { refreshFeedOnce } from '../../../shared/feedRefresh';
import {
  CHANGE_POLL_RETRY_MS,
  EVENT_ERROR_DELAY_MS,
  EVENT_HELLO_TIMEOUT_MS,
  PUSH_REFRESH_DELAY_MS,
  failureText,
  feedUrlWithContext,
  fetchFeedDocument,
  notificationEventsUrl,
  type FeedEventSourceFactory,
  type FeedFetch,
  type FeedTimers,
} from '../../../shared/notificationsFeed';

export const NOTIFICATIONS_REFRESH = Object.freeze({
  initialDelayMs: 15000,
  pushDebounceMs: PUSH_REFRESH_DELAY_MS,
  eventFallbackDelayMs: EVENT_ERROR_DELAY_MS,
  eventHelloTimeoutMs: EVENT_HELLO_TIMEOUT_MS,
  changePollRetryMs: CHANGE_POLL_RETRY_MS,
  fallbackIntervalMs: 21600000,
  minDelayMs: 30000,
  maxDelayMs: 86400000,
});

export type RefreshReason = 'timer' | 'push';

export interface SchedulerDeps {
  invoke: NativeInvoke;
  fetch: FeedFetch | null;
  eventSource: FeedEventSourceFactory | null;
  timers: FeedTimers;
  // Milliseconds since 1970 (`nextFetchAfter` is wall-clock time).
  wallNow(): number;
  platform: string;
  locale(): string;
  channel?: string;
  // Keeps a view (and updates the announcements).
  remember(view: unknown): void;
  log(message: string, detail?: unknown): void;
}

export class NotificationsScheduler {
  private view: unknown = null;
  private refreshTimer: unknown = null;
  private pushTimer: unknown = null;
  private busy = false;
  private queued: RefreshReason | null = null;
  private readonly follower: FeedFollower;

  constructor(private readonly deps: SchedulerDeps) {
    this.follower = new FeedFollower(deps, {
      refreshSoon: (delay, replace) => this.schedulePushRefresh(delay, replace),
      changed: () => this.schedulePushRefresh(PUSH_REFRESH_DELAY_MS),
    });
  }

  start(): void {
    this.scheduleRefresh(NOTIFICATIONS_REFRESH.initialDelayMs);
    void this.connectEvents();
  }

  // The fetch at boot, as the notifications page makes it when it loads: at
  // once, whatever the cache's not-before time, beside the refresh queue and
  // leaving the timed refresh as it is. The answer is kept.
  async fetchAtBoot(): Promise<void> {
    const { invoke } = this.deps;
    const commands = {
      getNotifications: () => invoke('get_notifications'),
      // The feed server's document as fetched: the shell reads and checks it.
      ingestNotificationsFeed: (feed: unknown) => invoke('ingest_notifications_feed', { feed: feed as NotificationsFeed }),
      recordNotificationsRefreshFailure: (error: string) => invoke('record_notifications_refresh_failure', { error }),
    };
    try {
      this.keep(await refreshFeedOnce({ ...this.deps, commands }));
    } catch (error) {
      this.deps.log('Notifications failure state skipped:', error);
    }
  }

  private keep(view: unknown): void {
    if (!isPlainObject(view)) return;
    this.view = view;
    this.deps.remember(view);
  }

  scheduleRefresh(delay: number, reason: RefreshReason = 'timer'): void {
    if (this.refreshTimer !== null) this.deps.timers.clearTimer(this.refreshTimer);
    const wanted = Number.isFinite(delay) ? delay : NOTIFICATIONS_REFRESH.fallbackIntervalMs;
    const clamped = Math.min(NOTIFICATIONS_REFRESH.maxDelayMs, Math.max(NOTIFICATIONS_REFRESH.minDelayMs, wanted));
    this.refreshTimer = this.deps.timers.setTimer(() => {
      this.refreshTimer = null;
      void this.refresh(reason);
    }, clamped);
  }

  private nextFetchAfter(view: unknown): number | null {
    const value = isPlainObject(view) ? view.nextFetchAfter : null;
    return typeof value === 'number' && Number.isFinite(value) ? value : null;
  }

  private scheduleFromView(view: unknown): void {
    const after = this.nextFetchAfter(view);
    const now = this.deps.wallNow();
    this.scheduleRefresh(after !== null && after > now ? after - now : NOTIFICATIONS_REFRESH.fallbackIntervalMs);
  }

  schedulePushRefresh(delay: number = PUSH_REFRESH_DELAY_MS, reset = true): void {
    if (!reset && this.pushTimer !== null) return;
    if (this.pushTimer !== null) this.deps.timers.clearTimer(this.pushTimer);
    this.pushTimer = this.deps.timers.setTimer(() => {
      this.pushTimer = null;
      void this.refresh('push');
    }, delay);
  }

  async refresh(reason: RefreshReason): Promise<void> {
    if (this.busy) {
      if (this.queued !== 'push') this.queued = reason;
      return;
    }
    this.busy = true;
    try {
      let view: unknown;
      try {
        view = await this.deps.invoke('get_notifications');
        this.keep(view);
        const after = this.nextFetchAfter(view);
        if (reason !== 'push' && after !== null && after > this.deps.wallNow()) {
          this.scheduleFromView(view);
          return;
        }
        const feedUrl = isPlainObject(view) && typeof view.feedUrl === 'string' ? view.feedUrl : '';
        if (!feedUrl) {
          this.scheduleRefresh(NOTIFICATIONS_REFRESH.fallbackIntervalMs);
          return;
        }
        if (!this.deps.fetch) throw new Error('fetch is unavailable');
        const url = feedUrlWithContext(feedUrl, { platform: this.deps.platform, locale: this.deps.locale(), channel: this.deps.channel });
        const feed = await fetchFeedDocument(this.deps.fetch, url, this.deps.timers, (count) =>
          this.deps.log('Notifications feed items left out (nested too deeply):', count),
        );
        const accepted = await this.deps.invoke('ingest_notifications_feed', { feed: feed as NotificationsFeed });
        this.keep(accepted);
        this.scheduleFromView(accepted);
        void this.connectEvents(accepted);
      } catch (error) {
        this.deps.log('Notifications refresh skipped:', error);
        try {
          const failed = await this.deps.invoke('record_notifications_refresh_failure', { error: failureText(error) });
          this.keep(failed);
          this.scheduleFromView(failed);
        } catch (recordError) {
          this.deps.log('Notifications failure state skipped:', recordError);
          this.scheduleRefresh(NOTIFICATIONS_REFRESH.fallbackIntervalMs);
        }
      }
    } finally {
      this.busy = false;
      const queued = this.queued;
      this.queued = null;
      if (queued === 'push') this.schedulePushRefresh();
      else if (queued) this.deps.timers.setTimer(() => void this.refresh(queued), 0);
    }
  }

  // The stream and the change poll follow the given view's addresses (the
  // native side's view when none is given).
  async connectEvents(given?: unknown): Promise<void> {
    try {
      let view = given;
      if (view === undefined) view = await this.deps.invoke('get_notifications');
      this.keep(view);
      this.follower.follow(view);
    } catch (error) {
      this.deps.log('Notifications event stream skipped:', error);
      this.schedulePushRefresh(NOTIFICATIONS_REFRESH.eventFallbackDelayMs, false);
    }
  }

  // "mirevan-notifications-changed": keep the view; a new events address
  // (the feed address changed elsewhere) reconnects and fetches at once.
  handleChanged(payload: unknown): void {
    if (!isPlainObject(payload)) return;
    const before = notificationEventsUrl(this.view);
    this.keep(payload);
    const after = notificationEventsUrl(payload);
    if (after && after !== before) {
      this.follower.follow(payload);
      this.schedulePushRefresh(0);
    }
  }
}
