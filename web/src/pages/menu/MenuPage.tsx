// The settings window: header with the theme switch and the close button,
// the section navigation beside the five panels (all mounted, one shown),
// the status pill and the avatar removal dialog.

import * as Dialog from '@radix-ui/react-dialog';
import clsx from 'clsx';
import { startTransition, useEffect, useLayoutEffect, useRef, useState } from 'react';
import {
  AppearanceProvider,
  debugLog,
  invoke,
  keepPageWhile,
  translate,
  translateFormat,
  useSuppressContextMenu,
  useWindowKeyDown,
  WindowChrome,
  type TranslationKey,
} from '../../shared/runtime';
import { AiChatPanel } from './AiChatPanel';
import { AvatarPanel } from './AvatarPanel';
import { firstPaint } from './firstPaint';
import { COVER_MARGIN } from './nativePreviews';
import { MenuStoreContext, useMenu, useMenuStore } from './context';
import { LanguagePanel, MotionPanel, PrivacyPanel } from './SettingsPanels';
import { SETTINGS_PANELS, type SettingsPanel } from './settingsView';
import type { MenuStatus } from './slices/kit';
import type { MenuStore } from './store';

const NAV_LABELS: Record<SettingsPanel, TranslationKey> = {
  pal: 'nav.pal',
  animation: 'nav.animation',
  'murro-chat': 'nav.murroChat',
  language: 'nav.language',
  privacy: 'nav.privacy',
};

const PANELS: Record<SettingsPanel, () => React.JSX.Element> = {
  pal: AvatarPanel,
  animation: MotionPanel,
  'murro-chat': AiChatPanel,
  language: LanguagePanel,
  privacy: PrivacyPanel,
};

// The page with its store: loads everything once, starts the listeners and
// then tells the native side the window is ready for its events.
export function MenuApp({ store }: { store: MenuStore }) {
  const loaded = useRef(false);
  useEffect(() => {
    let alive = true;
    let stop: (() => void) | undefined;
    if (!loaded.current) {
      loaded.current = true;
      void store.getState().loadAll();
    }
    store
      .getState()
      .subscribeBackendEvents()
      .then((unsubscribe) => {
        if (!alive) {
          unsubscribe();
          return;
        }
        stop = unsubscribe;
        new Promise((resolve) => resolve(invoke('surface_window_ready', { label: 'pal-menu' }))).catch(
          (error: unknown) => debugLog('Settings ready signal skipped:', error),
        );
      })
      .catch((error: unknown) => debugLog('Settings listeners skipped:', error));
    return () => {
      alive = false;
      stop?.();
    };
  }, [store]);
  useEffect(() => () => store.getState().dispose(), [store]);
  // Hidden, and shown again: an unsaved edit is dropped with the close, and
  // the next showing starts from the stored settings as they are then. (A
  // page released while hidden starts from them anyway.)
  useEffect(() => {
    const onVisibility = () => void store.getState().refreshStored();
    document.addEventListener('visibilitychange', onVisibility);
    return () => document.removeEventListener('visibilitychange', onVisibility);
  }, [store]);
  useEffect(() => keepPageWhile(() => store.getState().busy()), [store]);

  return (
    <MenuStoreContext.Provider value={store}>
      <ThemedMenu />
    </MenuStoreContext.Provider>
  );
}

function ThemedMenu() {
  const appearance = useMenu((state) => state.config.preferences.appearance);
  return (
    <AppearanceProvider appearance={appearance}>
      <MenuPage />
    </AppearanceProvider>
  );
}

export function MenuPage() {
  const store = useMenuStore();
  const language = useMenu((state) => state.config.preferences.language);
  const appearance = useMenu((state) => state.config.preferences.appearance);
  const activePanel = useMenu((state) => state.activePanel);
  const settled = useAfterFirstPaint();
  useSuppressContextMenu();
  useWindowKeyDown((event) => {
    if (event.key !== 'Escape') return;
    event.preventDefault();
    store.getState().handleEscape();
  });

  const next = appearance === 'light' ? 'dark' : 'light';
  const themeLabel = translate(language, next === 'light' ? 'appearance.switchToLight' : 'appearance.switchToDark');
  const themeButton = (
    <button
      type="button"
      data-theme-switch={next}
      aria-label={themeLabel}
      title={themeLabel}
      className="grid size-8 shrink-0 cursor-pointer place-items-center rounded-full border border-(--color-line) bg-(--color-close-bg) text-[15px] leading-none text-(--color-title) hover:bg-(--color-close-hover-bg)"
      onClick={() => void store.getState().setAppearance(next)}
    >
      <span aria-hidden="true">{next === 'light' ? '☀' : '☾'}</span>
    </button>
  );

  return (
    <main aria-label="Mirevan menu" className="h-full w-full">
      <WindowChrome
        kicker="Mirevan"
        title={translate(language, 'header.title')}
        headerExtras={themeButton}
        closeLabel={translate(language, 'chat.close')}
        closeGlyph="×"
        onClose={() => void store.getState().hideMenu()}
        contentClassName="overflow-hidden!"
      >
        <div className="grid h-full min-h-0 grid-cols-[132px_minmax(0,1fr)]">
          <nav aria-label="Menu sections" className="flex flex-col gap-1 border-r border-(--color-line) p-2">
            {SETTINGS_PANELS.map((id) => (
              <button
                key={id}
                type="button"
                data-nav={id}
                aria-current={id === activePanel ? 'page' : undefined}
                className={clsx(
                  'flex h-9 cursor-pointer items-center justify-between rounded-(--radius-button) px-3 text-left text-[13px] font-extrabold transition-colors',
                  id === activePanel
                    ? 'bg-(--color-nav-active) text-(--color-title)'
                    : 'text-(--color-ink-muted) hover:bg-(--color-surface)',
                )}
                onClick={() => store.getState().setActivePanel(id)}
              >
                <span className="truncate">{translate(language, NAV_LABELS[id])}</span>
                <span aria-hidden="true">›</span>
              </button>
            ))}
          </nav>
          <div className="relative min-h-0">
            {SETTINGS_PANELS.map((id) => (
              <PanelSection key={id} id={id} shown={id === activePanel} settled={settled} />
            ))}
          </div>
        </div>
      </WindowChrome>
      <StatusPill />
      <RemoveDialog />
    </main>
  );
}

// False until the page's first frame has been painted. The panels not
// shown are rendered after it (interruptibly), so that the window's first
// frame waits only for the panel it shows.
function useAfterFirstPaint(): boolean {
  const [settled, setSettled] = useState(firstPaint.painted);
  useEffect(() => {
    let alive = true;
    void firstPaint.after().then(() => {
      if (alive) startTransition(() => setSettled(true));
    });
    return () => {
      alive = false;
    };
  }, []);
  return settled;
}

// How long a panel's scroll rests before its offset is saved.
const SCROLL_SAVE_MS = 150;

// One panel's scrolling area. Its offset is kept in the store (and the
// page's storage), and put back once the page has loaded, so a page built
// again after its window was released scrolls to where the user left it.
// A panel is rendered once it is shown or the page's first frame is painted,
// and stays rendered from then on (hidden, it keeps its state).
function PanelSection({ id, shown, settled }: { id: SettingsPanel; shown: boolean; settled: boolean }) {
  const store = useMenuStore();
  const [rendered, setRendered] = useState(shown);
  if ((shown || settled) && !rendered) setRendered(true);
  const bootDone = useMenu((state) => state.bootDone);
  const ref = useRef<HTMLElement>(null);
  const restored = useRef(false);
  const saveTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const Panel = PANELS[id];

  // Once loaded and shown (a hidden section has no height to scroll).
  useLayoutEffect(() => {
    const element = ref.current;
    if (!element || !bootDone || !shown || restored.current) return;
    restored.current = true;
    const top = store.getState().panelScroll[id];
    if (top) element.scrollTop = top;
  }, [bootDone, shown, id, store]);
  useEffect(() => () => clearTimeout(saveTimer.current), []);

  const handleScroll = () => {
    if (!restored.current) return;
    clearTimeout(saveTimer.current);
    saveTimer.current = setTimeout(() => {
      const element = ref.current;
      if (element) store.getState().rememberScroll(id, element.scrollTop);
    }, SCROLL_SAVE_MS);
  };

  return (
    <section
      ref={ref}
      data-panel={id}
      hidden={!shown}
      className="menu-scroll corner-scroll h-full overflow-x-hidden overflow-y-auto px-4 pt-3 pb-12"
      onScroll={handleScroll}
    >
      {rendered && <Panel />}
    </section>
  );
}

// A pill comes in and leaves by fading and sliding this far, this long.
const PILL_SLIDE = '0 8px';
const PILL_MOTION = { duration: 140, easing: 'ease-out' } as const;

// The status on screen: the current one, or the one leaving before it. One
// pill at a time: a replaced status leaves before the next comes in.
function pillOnScreen(shown: MenuStatus | null, current: MenuStatus | null): { pill: MenuStatus | null; leaving: boolean } {
  if (shown !== null && shown.id !== current?.id) return { pill: shown, leaving: true };
  return { pill: current, leaving: false };
}

const shownStatus = (status: MenuStatus | null) => (status && status.text ? status : null);

export function StatusPill() {
  const store = useMenuStore();
  const current = shownStatus(useMenu((state) => state.status));
  const [shown, setShown] = useState(current);
  if (shown === null && current !== null) setShown(current);
  const { pill, leaving } = pillOnScreen(shown, current);
  const element = useRef<HTMLDivElement>(null);

  useLayoutEffect(() => {
    const box = element.current;
    const canAnimate = typeof box?.animate === 'function';
    if (!leaving) {
      if (box && canAnimate) box.animate([{ opacity: 0, translate: PILL_SLIDE }, { opacity: 1, translate: '0 0' }], PILL_MOTION);
      return undefined;
    }
    // Gone, the pill makes way for whatever status is current by then.
    const next = () => setShown(shownStatus(store.getState().status));
    if (!box || !canAnimate) {
      next();
      return undefined;
    }
    const exit = box.animate([{ opacity: 1, translate: '0 0' }, { opacity: 0, translate: PILL_SLIDE }], { ...PILL_MOTION, fill: 'forwards' });
    exit.onfinish = next;
    return () => {
      exit.onfinish = null;
    };
  }, [pill?.id, leaving, store]);

  return (
    <div className="pointer-events-none fixed inset-x-0 bottom-3 z-40 flex justify-center px-6">
      {pill && (
        <div
          key={pill.id}
          ref={element}
          role="status"
          // The shell's avatar previews leave the pill and its shadow.
          data-preview-cover={COVER_MARGIN}
          data-status={pill.isError ? 'error' : 'ok'}
          className={clsx(
            'max-w-full rounded-full border px-3.5 py-1.5 text-center text-[12px] font-extrabold shadow-(--shadow-panel)',
            pill.isError
              ? 'tavi-shake border-(--color-danger) bg-[#3a0d1cf2] text-[#ffd4dd]'
              : 'border-(--color-line) text-(--color-ink)',
          )}
          style={pill.isError ? undefined : { background: 'var(--color-shell-background), var(--color-shell-backdrop)' }}
        >
          {pill.text}
        </div>
      )}
    </div>
  );
}

function RemoveDialog() {
  const store = useMenuStore();
  const language = useMenu((state) => state.config.preferences.language);
  const avatar = useMenu((state) => state.pal.avatars.find((entry) => entry.id === state.pal.pendingRemoveAvatarId) ?? null);
  return (
    <Dialog.Root open={avatar !== null} onOpenChange={(open) => !open && store.getState().pal.cancelRemoveAvatar()}>
      <Dialog.Portal>
        <Dialog.Overlay className="fixed inset-0 z-50 bg-[#02081766]" />
        <Dialog.Content
          data-remove-dialog=""
          className="fixed top-1/2 left-1/2 z-50 w-[300px] -translate-x-1/2 -translate-y-1/2 rounded-(--radius-panel) border border-(--color-shell-border) p-4 text-(--color-ink) shadow-(--shadow-shell)"
          style={{ background: 'var(--color-shell-background), var(--color-shell-backdrop)' }}
          // The page's own Escape handling cancels the removal, so that one
          // Escape never also hides the window.
          onEscapeKeyDown={(event) => event.preventDefault()}
        >
          <Dialog.Title className="m-0 text-[15px] font-black text-(--color-title)">
            {translate(language, 'confirm.removeTitle')}
          </Dialog.Title>
          <Dialog.Description className="mt-2 mb-4 text-[13px] font-semibold text-(--color-ink-muted)">
            {translateFormat(language, 'confirm.removeMessage', { name: avatar?.name ?? '' })}
          </Dialog.Description>
          <div className="flex justify-end gap-2">
            <button
              type="button"
              data-confirm="cancel"
              className="h-8 cursor-pointer rounded-(--radius-button) border border-(--color-line) px-3 text-[12px] font-extrabold hover:bg-(--color-surface)"
              onClick={() => store.getState().pal.cancelRemoveAvatar()}
            >
              {translate(language, 'confirm.cancel')}
            </button>
            <button
              type="button"
              data-confirm="delete"
              className="h-8 cursor-pointer rounded-(--radius-button) border border-(--color-danger) bg-(--color-danger-soft) px-3 text-[12px] font-extrabold text-(--color-danger)"
              onClick={() => void store.getState().pal.confirmRemoveAvatar()}
            >
              {translate(language, 'confirm.delete')}
            </button>
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
