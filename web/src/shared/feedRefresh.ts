// One fetch of the notifications feed, as the notifications page makes it
// when it loads and on its refresh button, and the pet page once at boot:
// the feed address of the given view (or of the native side's), the feed
// fetched with the context query and handed to `ingest_notifications_feed`,
// a failure handed to `record_notifications_refresh_failure`. It fetches
// whatever the cache's not-before time says; the schedules around it are the
// callers'.

import { isPlainObject } from './config';
import { failureText, feedUrlWithContext, fetchFeedDocument, type FeedFetch, type FeedTimers } from './notificationsFeed';

export interface FeedRefreshCommands {
  getNotifications(): Promise<unknown>;
  ingestNotificationsFeed(feed: unknown): Promise<unknown>;
  recordNotificationsRefreshFailure(error: string): Promise<unknown>;
}

export interface FeedRefreshDeps {
  commands: FeedRefreshCommands;
  fetch: FeedFetch | null;
  timers: FeedTimers;
  platform: string;
  locale(): string;
  channel?: string;
  log(message: string, detail?: unknown): void;
}

// Resolves to the view the native side answered the feed or the failure
// with, or to undefined when nothing was fetched (no view, no feed address);
// `started` runs when the fetch begins. Rejects only when the failure could
// not be recorded.
export async function refreshFeedOnce(deps: FeedRefreshDeps, given?: unknown, started?: () => void): Promise<unknown> {
  let view = given;
  if (view === undefined || view === null) {
    try {
      view = await deps.commands.getNotifications();
    } catch (error) {
      deps.log('Notifications refresh skipped:', error);
      return undefined;
    }
  }
  const feedUrl = isPlainObject(view) && typeof view.feedUrl === 'string' ? view.feedUrl : '';
  if (!feedUrl) return undefined;
  started?.();
  try {
    if (!deps.fetch) throw new Error('fetch is unavailable');
    const url = feedUrlWithContext(feedUrl, { platform: deps.platform, locale: deps.locale(), channel: deps.channel });
    const feed = await fetchFeedDocument(deps.fetch, url, deps.timers, (count) =>
      deps.log('Notifications feed items left out (nested too deeply):', count),
    );
    return await deps.commands.ingestNotificationsFeed(feed);
  } catch (error) {
    return deps.commands.recordNotificationsRefreshFailure(failureText(error));
  }
}
