// The notifications window: the inbox of official notifications with its
// filter, read marks and links, the feed's sync and push status, and the
// feed-address dialog that five quick clicks on the title open. While the
// page is built (from its first show or event until the shell releases it)
// it also runs a feed fetcher of its own beside the pet page's schedule.

import * as Dialog from '@radix-ui/react-dialog';
import clsx from 'clsx';
import { useCallback, useEffect, useMemo, useRef, useState, useSyncExternalStore, type KeyboardEvent as ReactKeyboardEvent } from 'react';
import {
  coreApi,
  debugLog,
  useBridgeEvent,
  onlyClosingLeaves,
  useConfigLanguage,
  useLeaving,
  useSuppressContextMenu,
  useWindowKeyDown,
  WindowChrome,
} from '../../shared/runtime';
import { hideCurrentWindow } from '../../shared/bridge';
import { isPlainObject } from '../../shared/config';
import { failureText, feedAddressProblem, pageEventSourceFactory, pageFetch, pagePlatform } from '../../shared/notificationsFeed';
import { NotificationsFetcher, type FetcherSnapshot } from './fetcher';
import { useInboxFilter } from './filterStorage';
import { useListFlip } from './flip';
import './notifications.css';
import { FEED_ADDRESS_PROBLEM_TEXTS, formatTime, pageText, priorityTone, shownItem, typeLabel, type PageLanguage, type PageTextKey, type ShownItem } from './texts';

// Five clicks on the title, each at most this long after the previous one,
// open the feed-address dialog.
export const TITLE_CLICKS = 5;
export const TITLE_CLICK_GAP_MS = 1400;

interface PageView {
  feedUrl: string;
  eventsUrl: string;
  lastFetchAt: number | null;
  lastError: string | null;
  unreadCount: number;
  items: unknown[];
}

const EMPTY_VIEW: PageView = { feedUrl: '', eventsUrl: '', lastFetchAt: null, lastError: null, unreadCount: 0, items: [] };

function readView(value: unknown): PageView | null {
  if (!isPlainObject(value)) return null;
  return {
    feedUrl: typeof value.feedUrl === 'string' ? value.feedUrl : '',
    eventsUrl: typeof value.eventsUrl === 'string' ? value.eventsUrl : '',
    lastFetchAt: typeof value.lastFetchAt === 'number' ? value.lastFetchAt : null,
    lastError: typeof value.lastError === 'string' ? value.lastError : null,
    unreadCount: typeof value.unreadCount === 'number' ? value.unreadCount : 0,
    items: Array.isArray(value.items) ? value.items : [],
  };
}

async function hideNotifications(): Promise<void> {
  try {
    await coreApi.hideNotificationsWindow();
  } catch (error) {
    debugLog('Notifications hide command skipped:', error);
    try {
      await hideCurrentWindow();
    } catch (fallbackError) {
      debugLog('Notifications window hide skipped:', fallbackError);
    }
  }
}

// The page's view and its fetcher, which lives as long as the page.
function useNotifications(language: PageLanguage) {
  const [view, setView] = useState<PageView>(EMPTY_VIEW);
  const languageRef = useRef(language);
  languageRef.current = language;
  const showView = useCallback((value: unknown) => {
    const next = readView(value);
    if (next) setView(next);
  }, []);
  const fetcher = useMemo(() => {
    const listeners = new Set<() => void>();
    const instance = new NotificationsFetcher({
      commands: coreApi,
      fetch: pageFetch(),
      eventSource: pageEventSourceFactory(),
      timers: { setTimer: (callback, ms) => window.setTimeout(callback, ms), clearTimer: (handle) => window.clearTimeout(handle as number) },
      now: () => Date.now(),
      platform: pagePlatform(),
      locale: () => languageRef.current,
      onView: showView,
      onChange: () => listeners.forEach((listener) => listener()),
      log: (message, detail) => debugLog(message, detail),
    });
    return {
      instance,
      subscribe: (listener: () => void) => {
        listeners.add(listener);
        return () => listeners.delete(listener);
      },
    };
  }, [showView]);
  useEffect(() => {
    fetcher.instance.resume();
    return () => fetcher.instance.dispose();
  }, [fetcher]);
  const status: FetcherSnapshot = useSyncExternalStore(fetcher.subscribe, () => fetcher.instance.getSnapshot());

  // At start and whenever the language changes: the view, then a refresh
  // with it (the feed request carries the language).
  useEffect(() => {
    let alive = true;
    coreApi
      .getNotifications()
      .then((answer) => {
        if (!alive) return;
        showView(answer);
        fetcher.instance.followView(answer);
        void fetcher.instance.refresh(answer);
      })
      .catch((error: unknown) => debugLog('Notifications load skipped:', error));
    return () => {
      alive = false;
    };
  }, [language, fetcher, showView]);

  useBridgeEvent<unknown>(
    'mirevan-notifications-changed',
    (payload) => {
      if (!readView(payload)) return;
      showView(payload);
      fetcher.instance.followView(payload);
    },
    'Notifications listener skipped:',
  );

  return { view, showView, status, fetcher: fetcher.instance };
}

function pushText(status: FetcherSnapshot, language: PageLanguage): string {
  if (status.pushStatus === 'syncing') return pageText(language, 'pushSyncing');
  if (status.pushStatus === 'fallback') return pageText(language, 'pushFallback');
  if (status.lastPushRefreshAt !== null) return `${pageText(language, 'pushUpdated')}: ${formatTime(status.lastPushRefreshAt, language)}`;
  return pageText(language, 'pushLive');
}

export function NotificationsPage() {
  useSuppressContextMenu();
  const language = useConfigLanguage('Notifications language fetch skipped:', 'Notifications language listener skipped:');
  const t = useCallback((key: PageTextKey) => pageText(language, key), [language]);
  const { view, showView, status, fetcher } = useNotifications(language);
  const [filter, setFilter] = useInboxFilter();
  const clicks = useRef({ count: 0, at: 0 });
  const [dialog, setDialog] = useState({ open: false, text: '', error: '', saving: false });

  const openDialog = useCallback(() => setDialog({ open: true, text: view.feedUrl, error: '', saving: false }), [view.feedUrl]);
  const closeDialog = useCallback(() => setDialog((current) => (current.saving ? current : { ...current, open: false })), []);

  const onTitleClick = useCallback(() => {
    const now = Date.now();
    const state = clicks.current;
    state.count = state.at > 0 && now - state.at <= TITLE_CLICK_GAP_MS ? state.count + 1 : 1;
    state.at = now;
    if (state.count >= TITLE_CLICKS) {
      clicks.current = { count: 0, at: 0 };
      openDialog();
    }
  }, [openDialog]);

  useWindowKeyDown((event) => {
    if (event.key !== 'Escape') return;
    closeDialog();
    void hideNotifications();
  });

  const save = useCallback(async () => {
    if (dialog.saving) return;
    const address = dialog.text.trim();
    // An address the feed requests would refuse is never stored: the dialog
    // says why and keeps the text. Empty means the built-in address.
    const problem = address ? feedAddressProblem(address) : null;
    if (problem) {
      setDialog((current) => ({ ...current, error: t(FEED_ADDRESS_PROBLEM_TEXTS[problem]) }));
      return;
    }
    setDialog((current) => ({ ...current, saving: true, error: '' }));
    try {
      const answer = await coreApi.setNotificationsFeedUrl(address);
      showView(answer);
      setDialog((current) => ({ ...current, open: false, saving: false }));
      fetcher.followView(answer);
      void fetcher.refresh(answer);
    } catch (error) {
      setDialog((current) => ({ ...current, saving: false, error: failureText(error) }));
    }
  }, [dialog.saving, dialog.text, fetcher, showView, t]);

  const markRead = useCallback(
    async (item: ShownItem, failure: string): Promise<boolean> => {
      if (item.read) return true;
      try {
        showView(await coreApi.markNotificationRead(item.key));
        return true;
      } catch (error) {
        debugLog(failure, error);
        return false;
      }
    },
    [showView],
  );

  const openLink = useCallback(
    async (item: ShownItem) => {
      if (!(await markRead(item, 'Notification link open skipped:'))) return;
      if (!item.link) return;
      try {
        await coreApi.openNotificationLink(item.link);
      } catch (error) {
        debugLog('Notification link open skipped:', error);
      }
    },
    [markRead],
  );

  const items = view.items.map((item) => shownItem(item, language)).filter((item): item is ShownItem => item !== null);
  const shown = filter === 'unread' ? items.filter((item) => !item.read) : items;
  const list = useRef<HTMLUListElement>(null);
  useListFlip(list);

  const refreshButton = (
    <button
      type="button"
      data-no-drag=""
      data-testid="notifications-refresh"
      disabled={status.refreshing}
      className="h-8 shrink-0 cursor-pointer rounded-full border border-(--color-line-strong) bg-(--color-control-bg) px-3 text-[11px] font-black text-(--color-title) disabled:cursor-default disabled:opacity-60"
      onClick={() => void fetcher.refresh()}
    >
      {status.refreshing ? t('refreshing') : t('refresh')}
    </button>
  );

  return (
    <WindowChrome
      kicker={t('kicker')}
      title={t('title')}
      subtitle={`${t('lastSync')}: ${formatTime(view.lastFetchAt, language)}`}
      onTitleClick={onTitleClick}
      onClose={() => void hideNotifications()}
      closeLabel={t('close')}
      headerExtras={refreshButton}
      contentClassName="flex flex-col gap-3 px-4 pt-3 pb-4"
    >
      <div className="flex items-center gap-2">
        {(['active', 'unread'] as const).map((value) => (
          <button
            key={value}
            type="button"
            data-filter={value}
            aria-pressed={filter === value}
            className={clsx(
              'h-7 shrink-0 cursor-pointer rounded-full border px-3 text-[11.5px] font-extrabold',
              filter === value
                ? 'border-[rgb(132_234_255/0.75)] bg-[rgb(80_226_255/0.18)] text-(--color-title)'
                : 'border-(--color-line) bg-(--color-control-bg) text-(--color-ink-muted)',
            )}
            onClick={() => setFilter(value)}
          >
            {value === 'active' ? t('all') : `${t('unread')} (${view.unreadCount})`}
          </button>
        ))}
        <div data-testid="notifications-push" className="ml-auto min-w-0 truncate text-right text-[11px] font-bold text-(--color-ink-muted)">
          {pushText(status, language)}
        </div>
      </div>
      {view.lastError !== null && (
        <div
          role="alert"
          data-testid="notifications-error"
          className="rounded-lg border border-(--color-danger) bg-(--color-danger-soft) px-3 py-2 text-[12px] font-bold break-words text-(--color-danger)"
        >
          {`${t('failed')}: ${view.lastError}`}
        </div>
      )}
      {shown.length === 0 ? (
        <div className="grid min-h-[220px] place-items-center rounded-lg border border-dashed border-(--color-line-strong) text-center text-[12.5px] font-bold text-(--color-ink-muted)">
          {filter === 'unread' ? t('emptyUnread') : t('empty')}
        </div>
      ) : (
        <ul ref={list} className="m-0 flex list-none flex-col gap-2 p-0" data-testid="notifications-list">
          {shown.map((item) => (
            <ItemCard key={item.key} item={item} language={language} t={t} onRead={() => void markRead(item, 'Notification read skipped:')} onOpen={() => void openLink(item)} />
          ))}
        </ul>
      )}
      <FeedDialog
        t={t}
        dialog={dialog}
        onText={(text) => setDialog((current) => ({ ...current, text, error: '' }))}
        onReset={() => setDialog((current) => ({ ...current, text: '', error: '' }))}
        onClose={closeDialog}
        onSave={() => void save()}
      />
    </WindowChrome>
  );
}

const BADGE_TONES = {
  danger: 'border-(--color-danger) bg-(--color-danger-soft) text-(--color-danger)',
  muted: 'border-(--color-line) bg-(--color-control-bg) text-(--color-ink-muted)',
  primary: 'border-(--color-primary) bg-(--color-primary-soft) text-(--color-title)',
} as const;

function ItemCard({
  item,
  language,
  t,
  onRead,
  onOpen,
}: {
  item: ShownItem;
  language: PageLanguage;
  t: (key: PageTextKey) => string;
  onRead: () => void;
  onOpen: () => void;
}) {
  return (
    <li
      data-item-key={item.key}
      data-read={item.read ? 'true' : 'false'}
      className={clsx(
        'notice-item cursor-pointer rounded-lg border p-3',
        item.read ? 'border-(--color-line) bg-(--color-panel)' : 'border-[rgb(132_234_255/0.6)] bg-[rgb(80_226_255/0.08)]',
      )}
      onClick={onRead}
    >
      <div className="flex items-start gap-3">
        <div className="min-w-0 flex-1">
          <div className="flex items-center gap-1.5">
            <span className={clsx('rounded-full border px-2 py-px text-[10px] font-black uppercase', BADGE_TONES[priorityTone(item.priority)])}>
              {typeLabel(item.type, language)}
            </span>
            {!item.read && (
              <span className="rounded-full border border-[rgb(132_234_255/0.75)] bg-[rgb(80_226_255/0.18)] px-2 py-px text-[10px] font-black uppercase text-(--color-title)">
                {t('new')}
              </span>
            )}
          </div>
          <div className="mt-1 text-[14px] font-black break-words text-(--color-title)" data-testid="notification-title">
            {item.title}
          </div>
        </div>
        <div className="max-w-[96px] shrink-0 text-right text-[10px] font-bold text-(--color-ink-muted)">{formatTime(item.receivedAt, language)}</div>
      </div>
      {item.body && <div className="mt-1.5 text-[12px] break-words whitespace-pre-line text-(--color-ink)">{item.body}</div>}
      {(item.read || item.link) && (
        <div className="mt-2 flex min-h-6 items-center">
          {item.read && <span className="text-[11px] font-bold text-(--color-ink-muted)">{t('read')}</span>}
          {item.link && (
            <button
              type="button"
              data-open-link=""
              className="ml-auto h-6 cursor-pointer rounded-full border border-(--color-primary) bg-(--color-primary-soft) px-3 text-[11px] font-black text-(--color-title)"
              onClick={(event) => {
                event.stopPropagation();
                onOpen();
              }}
            >
              {t('open')}
            </button>
          )}
        </div>
      )}
    </li>
  );
}

function FeedDialog({
  t,
  dialog,
  onText,
  onReset,
  onClose,
  onSave,
}: {
  t: (key: PageTextKey) => string;
  dialog: { open: boolean; text: string; error: string; saving: boolean };
  onText: (text: string) => void;
  onReset: () => void;
  onClose: () => void;
  onSave: () => void;
}) {
  const onKeyDown = (event: ReactKeyboardEvent<HTMLInputElement>) => {
    if (event.key === 'Enter') {
      event.preventDefault();
      onSave();
    }
  };
  // The dialog opens at once and stays while it plays its leaving animation.
  const { shown, leaving, onAnimationEnd } = useLeaving(dialog.open, onlyClosingLeaves);
  const button = 'h-8 cursor-pointer rounded-(--radius-button) border px-3 text-[12px] font-extrabold disabled:cursor-default disabled:opacity-60';
  return (
    <Dialog.Root open={dialog.open} onOpenChange={(open) => !open && onClose()}>
      {shown && (
        <Dialog.Portal forceMount>
          <Dialog.Overlay asChild forceMount>
            <div className="notice-backdrop fixed inset-0 z-50 bg-[rgb(2_8_23/0.46)]" data-leaving={leaving ? '' : undefined} />
          </Dialog.Overlay>
          <div className="pointer-events-none fixed inset-0 z-50 grid place-items-center">
            <Dialog.Content
              asChild
              forceMount
              data-feed-dialog=""
              // The page's own Escape handling closes the dialog and hides the window.
              onEscapeKeyDown={(event) => event.preventDefault()}
            >
              <div
                className="notice-dialog pointer-events-auto w-[calc(100vw-32px)] max-w-[360px] rounded-(--radius-panel) border border-(--color-shell-border) p-4 text-(--color-ink) shadow-(--shadow-shell)"
                style={{ background: 'var(--color-shell-background), var(--color-shell-backdrop)' }}
                data-leaving={leaving ? '' : undefined}
                onAnimationEnd={onAnimationEnd}
              >
                <Dialog.Title className="m-0 text-[15px] font-black text-(--color-title)">{t('feedConfigTitle')}</Dialog.Title>
                <Dialog.Description className="mt-1.5 mb-3 text-[12px] font-semibold text-(--color-ink-muted)">
                  {t('feedConfigDescription')}
                </Dialog.Description>
                <label className="block text-[11px] font-black text-(--color-ink-muted)">
                  {t('feedUrl')}
                  <input
                    data-feed-url=""
                    type="text"
                    // Not autoFocus: the dialog focuses its first field on
                    // opening with the address in force selected, so that
                    // what is typed or pasted replaces it instead of landing
                    // inside it.
                    spellCheck={false}
                    value={dialog.text}
                    placeholder={t('feedUrlPlaceholder')}
                    disabled={dialog.saving}
                    onChange={(event) => onText(event.target.value)}
                    onKeyDown={onKeyDown}
                    className="mt-1 block h-9 w-full rounded-(--radius-button) border border-(--color-line-strong) bg-(--color-control-bg) px-2.5 font-mono text-[12px] text-(--color-title) outline-none focus:border-(--color-primary)"
                  />
                </label>
                {dialog.error && (
                  <div
                    data-feed-error=""
                    className="mt-2 rounded-lg border border-(--color-danger) bg-(--color-danger-soft) px-2.5 py-1.5 text-[11.5px] font-bold break-words text-(--color-danger)"
                  >
                    {dialog.error}
                  </div>
                )}
                <div className="mt-4 flex gap-2">
                  <button type="button" data-feed-reset="" disabled={dialog.saving} className={clsx(button, 'border-(--color-line)')} onClick={onReset}>
                    {t('resetDefault')}
                  </button>
                  <button type="button" data-feed-cancel="" disabled={dialog.saving} className={clsx(button, 'ml-auto border-(--color-line)')} onClick={onClose}>
                    {t('cancel')}
                  </button>
                  <button
                    type="button"
                    data-feed-save=""
                    disabled={dialog.saving}
                    className={clsx(button, 'border-(--color-primary) bg-(--color-primary-soft) text-(--color-title)')}
                    onClick={onSave}
                  >
                    {dialog.saving ? t('saving') : t('save')}
                  </button>
                </div>
              </div>
            </Dialog.Content>
          </div>
        </Dialog.Portal>
      )}
    </Dialog.Root>
  );
}
