// Following the feed server's changes, for both fetchers (the pet's
// scheduler and the notifications page): the push stream of a view's events
// address, opened again later each time it fails, and the change poll while
// that stream is not live. What a change means (a refresh soon, a refresh
// now) is the owner's; timers, fetch and the event stream are passed in.

import {
  CHANGE_POLL_RETRY_MS,
  EVENT_ERROR_DELAY_MS,
  EVENT_HELLO_TIMEOUT_MS,
  POLL_AFTER_CHANGE_MS,
  PUSH_REFRESH_DELAY_MS,
  changePollUrl,
  fetchChangeAnswer,
  notificationChangesUrl,
  notificationEventsUrl,
  pollDelayAfter,
  readSequence,
  StreamRetry,
  type FeedEventSource,
  type FeedEventSourceFactory,
  type FeedFetch,
  type FeedTimers,
} from './notificationsFeed';
import { isPlainObject } from './config';

// Whether changes arrive as they happen: "live" once the stream said hello
// or the poll answered; "fallback" while the stream opens or after it or the
// poll failed.
export type FollowStatus = 'live' | 'fallback';

// What the follower uses, as both fetchers are given it.
export interface FeedFollowerDeps {
  eventSource: FeedEventSourceFactory | null;
  fetch: FeedFetch | null;
  timers: FeedTimers;
  log(message: string, detail?: unknown): void;
}

// What the follower's owner does when changes come.
export interface FeedFollowerOwner {
  // The stream announced a change (or failed): a refresh after `delay`,
  // replacing a pending one when `replace`.
  refreshSoon(delay: number, replace: boolean): void;
  // The poll saw a change; the next poll waits until this settles.
  changed(): Promise<void> | void;
  status?(status: FollowStatus): void;
}

export class FeedFollower {
  private events = '';
  private changes = '';
  private following = false;
  private stream: FeedEventSource | null = null;
  private live = false;
  private waitTimer: unknown = null;
  private pollOn = false;
  // Bumped whenever the poll stops; an answer of an older poll is dropped.
  private pollRun = 0;
  private pollTimer: unknown = null;
  private lastChangeUrl = '';
  private sequence: number | undefined;
  private readonly retry: StreamRetry;

  constructor(
    private readonly deps: FeedFollowerDeps,
    private readonly owner: FeedFollowerOwner,
  ) {
    this.retry = new StreamRetry(deps.timers);
  }

  // Follows a view's addresses: the first view, or one with another events
  // or change address, opens the stream again (the poll where there is no
  // stream); the same addresses change nothing.
  follow(view: unknown): void {
    if (!isPlainObject(view)) return;
    const events = notificationEventsUrl(view);
    const changes = notificationChangesUrl(view);
    if (this.following && events === this.events && changes === this.changes) return;
    this.following = true;
    this.events = events;
    this.changes = changes;
    this.open();
  }

  // Closes the stream and stops the poll; the next view is followed afresh.
  stop(): void {
    this.closeStream();
    this.stopPoll();
    this.following = false;
  }

  // Whether the change poll runs.
  get polling(): boolean {
    return this.pollOn;
  }

  private open(): void {
    this.closeStream();
    // A poll that runs starts over on the new addresses.
    this.stopPoll();
    if (!this.deps.eventSource || !this.events) {
      this.startPoll();
      return;
    }
    this.owner.status?.('fallback');
    if (!this.connect(this.events)) {
      this.startPoll();
      return;
    }
    this.wait(EVENT_HELLO_TIMEOUT_MS);
  }

  // Opens the stream on the address and follows its events; false when it
  // cannot be opened. After an error the stream is opened again here, later
  // each time; the wait for it and the poll go on meanwhile.
  private connect(address: string): boolean {
    let stream: FeedEventSource;
    try {
      stream = this.deps.eventSource!(address);
    } catch (error) {
      this.deps.log('Notifications event stream skipped:', error);
      return false;
    }
    this.stream = stream;
    this.live = false;
    const current = () => this.stream === stream;
    const heard = (data: unknown) => {
      this.noteSequence(readSequence(data));
      this.retry.succeeded();
      this.live = true;
      this.clearWait();
      this.stopPoll();
    };
    stream.addEventListener('hello', (event) => {
      if (!current()) return;
      heard(event.data);
      this.owner.status?.('live');
    });
    stream.addEventListener('feed-updated', (event) => {
      if (!current()) return;
      heard(event.data);
      this.owner.refreshSoon(PUSH_REFRESH_DELAY_MS, true);
    });
    stream.addEventListener('error', () => {
      if (!current()) return;
      this.deps.log('Notifications event stream reconnecting:', address);
      this.live = false;
      this.owner.status?.('fallback');
      this.wait(EVENT_ERROR_DELAY_MS);
      this.owner.refreshSoon(EVENT_ERROR_DELAY_MS, false);
      this.retry.failed(address, stream, () => {
        if (!current()) return;
        this.stream = null;
        if (!this.connect(address)) this.startPoll();
      });
    });
    return true;
  }

  private closeStream(): void {
    this.clearWait();
    this.retry.cancel();
    const stream = this.stream;
    this.stream = null;
    this.live = false;
    try {
      stream?.close();
    } catch (error) {
      this.deps.log('Notifications event stream close skipped:', error);
    }
  }

  // The poll starts unless the stream is live by the time `delay` is over.
  private wait(delay: number): void {
    this.clearWait();
    this.waitTimer = this.deps.timers.setTimer(() => {
      this.waitTimer = null;
      if (!this.live) this.startPoll();
    }, delay);
  }

  private clearWait(): void {
    if (this.waitTimer !== null) this.deps.timers.clearTimer(this.waitTimer);
    this.waitTimer = null;
  }

  private noteSequence(sequence: number | undefined): void {
    if (sequence !== undefined) this.sequence = sequence;
  }

  private startPoll(): void {
    if (this.pollOn) return;
    this.pollOn = true;
    void this.poll(this.pollRun);
  }

  private stopPoll(): void {
    this.pollOn = false;
    this.pollRun += 1;
    if (this.pollTimer !== null) this.deps.timers.clearTimer(this.pollTimer);
    this.pollTimer = null;
  }

  private pollAgain(run: number, delay: number): void {
    if (run !== this.pollRun) return;
    this.pollTimer = this.deps.timers.setTimer(() => {
      this.pollTimer = null;
      void this.poll(run);
    }, delay);
  }

  private async poll(run: number): Promise<void> {
    const address = this.changes;
    if (!address || !this.deps.fetch) return;
    if (address !== this.lastChangeUrl) {
      this.lastChangeUrl = address;
      this.sequence = undefined;
    }
    let answer: unknown;
    try {
      answer = await fetchChangeAnswer(this.deps.fetch, changePollUrl(address, this.sequence), this.deps.timers);
    } catch (error) {
      if (run !== this.pollRun) return;
      this.deps.log('Notifications change watch skipped:', error);
      this.owner.status?.('fallback');
      this.pollAgain(run, CHANGE_POLL_RETRY_MS);
      return;
    }
    if (run !== this.pollRun) return;
    this.noteSequence(readSequence(answer));
    if (isPlainObject(answer) && answer.changed === true) {
      await this.owner.changed();
      this.pollAgain(run, POLL_AFTER_CHANGE_MS);
      return;
    }
    this.owner.status?.('live');
    this.pollAgain(run, pollDelayAfter(answer));
  }
}
