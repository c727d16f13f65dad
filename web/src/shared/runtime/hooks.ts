// React hooks shared by the pages: bridge subscriptions that survive a page
// going away mid-registration, the language that follows the configuration,
// and the suppressed context menu.

import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { listen, type BridgeEventName, type UnlistenFn } from '../bridge';
import { appLanguage, isPlainObject, type AppLanguage } from '../config';
import { coreApi } from './coreApi';
import { preferredLanguage } from './i18n';
import { debugLog } from './log';

// Keeps the latest value of a callback without re-running the effects that use it.
function useLatest<T>(value: T): { readonly current: T } {
  const ref = useRef(value);
  useLayoutEffect(() => {
    ref.current = value;
  });
  return ref;
}

// Subscribes to a bridge event for as long as the component lives. When the
// registration completes after the component is gone, the subscription is
// removed at once; `onRegistered` runs once the subscription is in place.
// A failed registration is logged with `skipText`.
export function useBridgeEvent<T = unknown>(
  event: BridgeEventName,
  handler: (payload: T) => void,
  skipText: string,
  onRegistered?: () => void,
): void {
  const handlerRef = useLatest(handler);
  const registeredRef = useLatest(onRegistered);
  useEffect(() => {
    let alive = true;
    let remove: UnlistenFn | undefined;
    new Promise<UnlistenFn>((resolve) =>
      resolve(
        listen<T>(event, (message) => {
          if (alive) handlerRef.current(message.payload);
        }),
      ),
    )
      .then((unlisten) => {
        if (!alive) {
          unlisten();
          return;
        }
        remove = unlisten;
        registeredRef.current?.();
      })
      .catch((error: unknown) => debugLog(skipText, error));
    return () => {
      alive = false;
      remove?.();
    };
  }, [event, skipText, handlerRef, registeredRef]);
}

// preferences.language of a configuration when it carries one, normalised;
// otherwise undefined.
export function configLanguage(config: unknown): AppLanguage | undefined {
  if (!isPlainObject(config) || !isPlainObject(config.preferences)) return undefined;
  const language = config.preferences.language;
  return language === undefined || language === null ? undefined : appLanguage(language);
}

// The page language: the web view's preferred language at first, then the
// configuration's once `get_config` answers, then every "pal-config-changed"
// that names a language. Failures are logged with the page's own texts.
export function useConfigLanguage(fetchSkipText: string, listenerSkipText: string): AppLanguage {
  const [language, setLanguage] = useState<AppLanguage>(preferredLanguage);
  useEffect(() => {
    let alive = true;
    coreApi
      .getConfig()
      .then((config) => {
        const next = configLanguage(config);
        if (alive && next) setLanguage(next);
      })
      .catch((error: unknown) => debugLog(fetchSkipText, error));
    return () => {
      alive = false;
    };
  }, [fetchSkipText]);
  useBridgeEvent<unknown>(
    'pal-config-changed',
    (payload) => {
      const next = configLanguage(payload);
      if (next) setLanguage(next);
    },
    listenerSkipText,
  );
  return language;
}

// Keeps the web view's own context menu off the whole page.
export function useSuppressContextMenu(): void {
  useEffect(() => {
    const suppress = (event: Event) => event.preventDefault();
    window.addEventListener('contextmenu', suppress);
    return () => window.removeEventListener('contextmenu', suppress);
  }, []);
}

// Runs `handler` for every key pressed anywhere in the page.
export function useWindowKeyDown(handler: (event: KeyboardEvent) => void): void {
  const handlerRef = useLatest(handler);
  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => handlerRef.current(event);
    window.addEventListener('keydown', onKeyDown);
    return () => window.removeEventListener('keydown', onKeyDown);
  }, [handlerRef]);
}

// Whether the system asks for reduced motion, read once.
export function prefersReducedMotion(): boolean {
  try {
    return typeof window !== 'undefined' && window.matchMedia?.('(prefers-reduced-motion: reduce)').matches === true;
  } catch {
    return false;
  }
}

function pageShowsMotion(): boolean {
  if (typeof document === 'undefined') return false;
  return document.visibilityState === 'visible' && document.hasFocus();
}

// Whether decorative endless animations may play: not when the system asks
// for reduced motion, and only while the page is visible and its window has
// the focus. A hidden or background window repaints nothing for them, which
// matters because every page shares one web process.
export function useDecorativeMotion(): boolean {
  const [reduced] = useState(prefersReducedMotion);
  const [shows, setShows] = useState(pageShowsMotion);
  useEffect(() => {
    if (reduced) return undefined;
    const update = () => setShows(pageShowsMotion());
    update();
    document.addEventListener('visibilitychange', update);
    window.addEventListener('focus', update);
    window.addEventListener('blur', update);
    return () => {
      document.removeEventListener('visibilitychange', update);
      window.removeEventListener('focus', update);
      window.removeEventListener('blur', update);
    };
  }, [reduced]);
  return !reduced && shows;
}
