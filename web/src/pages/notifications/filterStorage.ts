// The inbox filter the user chose, kept in page storage so that the page
// built again after its hidden window was released shows the same list.

import { useCallback, useState } from 'react';

export type InboxFilter = 'active' | 'unread';

export const INBOX_FILTER_KEY = 'mirevan.notifications.filter.v1';

function pageStorage(): Storage | null {
  try {
    return typeof window === 'undefined' ? null : window.localStorage;
  } catch {
    return null;
  }
}

export function readInboxFilter(storage: Pick<Storage, 'getItem'> | null): InboxFilter {
  try {
    return storage?.getItem(INBOX_FILTER_KEY) === 'unread' ? 'unread' : 'active';
  } catch {
    return 'active';
  }
}

// The filter and its setter; every choice is saved.
export function useInboxFilter(): [InboxFilter, (filter: InboxFilter) => void] {
  const [filter, setFilter] = useState<InboxFilter>(() => readInboxFilter(pageStorage()));
  const choose = useCallback((next: InboxFilter) => {
    setFilter(next);
    try {
      pageStorage()?.setItem(INBOX_FILTER_KEY, next);
    } catch {
      // Without storage the choice lasts as long as the page.
    }
  }, []);
  return [filter, choose];
}
