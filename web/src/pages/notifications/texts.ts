// The notifications page's texts in its two languages, the type labels of
// the item badges, the time format and the texts shown for one item.

import { localizedText, type FeedAddressProblem } from '../../shared/notificationsFeed';
import { isPlainObject } from '../../shared/config';

export type PageLanguage = 'en-US' | 'zh-CN';

// An address on a local network that the feed address rule accepts: plain
// http is refused for any host but this computer.
export const FEED_URL_PLACEHOLDER = 'https://192.168.1.20:17865/notifications/feed.json';

const EN = {
  kicker: 'Mirevan',
  title: 'Notifications',
  close: 'Close',
  refresh: 'Refresh',
  refreshing: 'Syncing',
  unread: 'Unread',
  all: 'All',
  empty: 'No official messages right now.',
  emptyUnread: 'All caught up.',
  open: 'Open',
  read: 'Read',
  new: 'New',
  failed: 'Sync failed',
  lastSync: 'Last sync',
  never: 'Not synced yet',
  pushLive: 'Push live',
  pushSyncing: 'Push syncing',
  pushFallback: 'Push reconnecting',
  pushUpdated: 'Push synced',
  feedConfigTitle: 'Notification feed',
  feedConfigDescription: 'Configure the runtime feed_url. Leave it empty to use the default.',
  feedUrl: 'feed_url',
  feedUrlPlaceholder: FEED_URL_PLACEHOLDER,
  feedUrlNotAnAddress: 'This is not a web address. Enter a full address starting with https://.',
  feedUrlScheme: 'The address must start with https:// (http:// only for this computer).',
  feedUrlPlainHttp: 'http:// works only for this computer (localhost or 127.0.0.1). Use https:// for other hosts.',
  cancel: 'Cancel',
  save: 'Save',
  saving: 'Saving',
  resetDefault: 'Default',
};

export type PageTextKey = keyof typeof EN;

const ZH: Record<PageTextKey, string> = {
  kicker: 'Mirevan',
  title: '通知',
  close: '关闭',
  refresh: '刷新',
  refreshing: '同步中',
  unread: '未读',
  all: '全部',
  empty: '暂时没有新的官方消息。',
  emptyUnread: '未读消息已经清空。',
  open: '打开',
  read: '已读',
  new: '新',
  failed: '同步失败',
  lastSync: '上次同步',
  never: '尚未同步',
  pushLive: '推送在线',
  pushSyncing: '推送同步中',
  pushFallback: '推送重连中',
  pushUpdated: '推送已同步',
  feedConfigTitle: '通知源',
  feedConfigDescription: '配置运行时 feed_url，留空则使用默认地址。',
  feedUrl: 'feed_url',
  feedUrlPlaceholder: FEED_URL_PLACEHOLDER,
  feedUrlNotAnAddress: '这不是有效的网址，请输入以 https:// 开头的完整地址。',
  feedUrlScheme: '地址必须以 https:// 开头（http:// 仅限本机）。',
  feedUrlPlainHttp: 'http:// 仅限本机（localhost 或 127.0.0.1），其他主机请使用 https://。',
  cancel: '取消',
  save: '保存',
  saving: '保存中',
  resetDefault: '恢复默认',
};

// What the address dialog says about an address the feed address rule refuses.
export const FEED_ADDRESS_PROBLEM_TEXTS: Record<FeedAddressProblem, PageTextKey> = {
  'not-an-address': 'feedUrlNotAnAddress',
  scheme: 'feedUrlScheme',
  'plain-http': 'feedUrlPlainHttp',
};

export function pageText(language: PageLanguage, key: PageTextKey): string {
  return (language === 'zh-CN' ? ZH : EN)[key];
}

const TYPE_LABELS: Record<string, { 'en-US': string; 'zh-CN': string }> = {
  release: { 'en-US': 'Release', 'zh-CN': '版本' },
  announcement: { 'en-US': 'News', 'zh-CN': '公告' },
  promotion: { 'en-US': 'Promo', 'zh-CN': '活动' },
  ad: { 'en-US': 'Promo', 'zh-CN': '活动' },
  security: { 'en-US': 'Important', 'zh-CN': '重要' },
};

// The badge of an item's type, matched in any case; an unknown type as written.
export function typeLabel(type: string, language: PageLanguage): string {
  const known = Object.hasOwn(TYPE_LABELS, type.toLowerCase()) ? TYPE_LABELS[type.toLowerCase()] : undefined;
  return known ? known[language] : type;
}

export type PriorityTone = 'danger' | 'muted' | 'primary';

export function priorityTone(priority: string): PriorityTone {
  const word = priority.toLowerCase();
  if (word === 'critical' || word === 'high') return 'danger';
  if (word === 'low') return 'muted';
  return 'primary';
}

// Month, day, hour and minute with two digits each, in the page language's
// conventions; `never` for a missing time or one that cannot be shown.
export function formatTime(ms: unknown, language: PageLanguage): string {
  if (typeof ms !== 'number' || !Number.isFinite(ms) || ms === 0) return pageText(language, 'never');
  try {
    return new Intl.DateTimeFormat(language, {
      month: '2-digit',
      day: '2-digit',
      hour: '2-digit',
      minute: '2-digit',
    }).format(new Date(ms));
  } catch {
    return pageText(language, 'never');
  }
}

// One item as the page shows it, from a view item of any shape.
export interface ShownItem {
  key: string;
  title: string;
  body: string;
  type: string;
  priority: string;
  link: string | null;
  receivedAt: number | null;
  read: boolean;
}

function textField(value: unknown): string {
  return typeof value === 'string' ? value : '';
}

export function shownItem(item: unknown, language: PageLanguage): ShownItem | null {
  if (!isPlainObject(item)) return null;
  const key = textField(item.key);
  if (!key) return null;
  const summary = localizedText(item.summary, language);
  const link = textField(item.link);
  return {
    key,
    title: localizedText(item.title, language) || textField(item.id),
    body: localizedText(item.body, language) || summary,
    type: textField(item.type) || 'announcement',
    priority: textField(item.priority) || 'normal',
    link: link || null,
    receivedAt: typeof item.receivedAt === 'number' ? item.receivedAt : null,
    read: item.read === true,
  };
}
