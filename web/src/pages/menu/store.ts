// The settings page's store: the page-wide state (the configuration as last
// received, the panel shown and its scroll, the status line) and one slice
// per panel (`slices/`), each with its own state, actions and saves. The
// panels read their slice; the page-wide actions here load, refresh and
// follow events for all of them.
//
// Each time the window is shown again the page reads the stored settings
// anew (`refreshStored`): what another window changed meanwhile shows, and
// an edit the user left unsaved is dropped. The panel shown and each
// panel's scroll survive the page being rebuilt (the shell releases a
// hidden window's page) through the page's storage.

import { createStore, type StoreApi } from 'zustand/vanilla';
import {
  coreApi,
  debugLog,
  DEFAULT_CONFIG,
  isShell,
  listen,
  sanitizeConfig,
  SETTINGS_PANEL_STORAGE_KEY,
  type UnlistenFn,
} from '../../shared/runtime';
import { createAiChatSlice, type AiChatState } from './slices/aiChat';
import { createAnimationSlice, type AnimationState } from './slices/animation';
import { createSliceKit, type EventHandler, type MenuApi, type PageData, type PanelSlice, type SliceAccess } from './slices/kit';
import { createLanguageSlice, type LanguageState } from './slices/language';
import { createPalSlice, type PalState } from './slices/pal';
import { createPrivacySlice, type PrivacyState } from './slices/privacy';
import {
  clearRequestedPanel,
  isSettingsPanel,
  requestedPanel,
  savedView,
  saveView,
  type SettingsPanel,
  type SettingsViewState,
  type ViewStorage,
} from './settingsView';

export interface MenuDeps {
  api: MenuApi;
  listen: typeof listen;
  // The page's local storage; null where there is none.
  storage: ViewStorage;
  // Window-level events (storage changes); null outside a browser.
  events: Pick<Window, 'addEventListener' | 'removeEventListener'> | null;
  openWindow: (url: string) => unknown;
  isShell: boolean;
}

export interface PanelSlices {
  pal: PalState;
  animation: AnimationState;
  aiChat: AiChatState;
  language: LanguageState;
  privacy: PrivacyState;
}

export interface MenuState extends PageData, PanelSlices {
  activePanel: SettingsPanel;
  bootDone: boolean;
  // Counts the times the stored settings were read again for a new showing;
  // inputs holding unsaved text start over from the stored values then.
  shownCount: number;
  // Each panel's scroll offset as last saved (restored once when built).
  panelScroll: SettingsViewState['scroll'];

  loadAll(): Promise<void>;
  // The window is shown again: reads the stored settings anew.
  refreshStored(): Promise<void>;
  // Remembers a panel's scroll offset for a page built again later.
  rememberScroll(panel: SettingsPanel, top: number): void;
  // Whether work is under way that a page released now would lose.
  busy(): boolean;
  subscribeBackendEvents(): Promise<() => void>;
  setActivePanel(id: string): void;
  setStatus(text: string, isError: boolean): void;
  clearStatus(): void;
  setAppearance(appearance: string): Promise<void>;
  hideMenu(): Promise<void>;
  // Escape: a pending removal is cancelled first; only then the window hides.
  handleEscape(): void;
  // Stops the pending timers (the page going away).
  dispose(): void;
}

export type MenuStore = StoreApi<MenuState>;

export function browserMenuDeps(): MenuDeps {
  let storage: MenuDeps['storage'] = null;
  try {
    storage = typeof window === 'undefined' ? null : window.localStorage;
  } catch {
    storage = null;
  }
  return {
    api: coreApi,
    listen,
    storage,
    events: typeof window === 'undefined' ? null : window,
    openWindow: (url) => window.open(url, '_blank', 'noopener,noreferrer'),
    isShell,
  };
}

export function createMenuStore(deps: MenuDeps = browserMenuDeps()): MenuStore {
  const { api } = deps;

  return createStore<MenuState>()((set, get) => {
    const access = <K extends keyof PanelSlices>(name: K): SliceAccess<PanelSlices[K]> => ({
      own: () => get()[name],
      patch: (partial) => set((state) => ({ [name]: { ...state[name], ...partial } }) as Partial<MenuState>),
    });
    const kit = createSliceKit(api, { own: get, patch: set });

    const pal = createPalSlice(kit, access('pal'), deps);
    const animation = createAnimationSlice(kit);
    const aiChat = createAiChatSlice(kit, access('aiChat'));
    const language = createLanguageSlice(kit);
    const privacy = createPrivacySlice(kit);
    const slices: PanelSlice<unknown>[] = [pal, animation, aiChat, language, privacy];

    const showPanel = (panel: SettingsPanel) => {
      if (get().activePanel === panel) return;
      set({ activePanel: panel });
      saveView(deps.storage, { panel, scroll: get().panelScroll });
    };

    const takeRequestedPanel = () => {
      const requested = requestedPanel(deps.storage);
      if (requested === null) return;
      showPanel(requested);
      clearRequestedPanel(deps.storage);
    };

    // The page's first render already shows the panel the user left, so
    // that it renders that panel alone and not the first one on the way.
    const initialView = savedView(deps.storage);

    return {
      config: sanitizeConfig(DEFAULT_CONFIG),
      status: null,
      activePanel: initialView?.panel ?? 'pal',
      bootDone: false,
      shownCount: 0,
      panelScroll: initialView?.scroll ?? {},
      pal: pal.state,
      animation: animation.state,
      aiChat: aiChat.state,
      language: language.state,
      privacy: privacy.state,

      async loadAll() {
        takeRequestedPanel();
        await Promise.all([
          api
            .getConfig()
            .then(kit.applyConfig)
            .catch((error: unknown) => debugLog('Settings config unavailable:', error)),
          ...slices.map((slice) => slice.load?.()),
        ]);
        set({ bootDone: true });
      },

      async refreshStored() {
        set((state) => ({ shownCount: state.shownCount + 1 }));
        await Promise.all([
          api
            .getConfig()
            .catch(() => null)
            .then(kit.applyConfig),
          ...slices.map((slice) => slice.refresh?.()),
        ]);
      },

      rememberScroll(panel, top) {
        if (!Number.isFinite(top) || top < 0 || get().panelScroll[panel] === top) return;
        set((state) => ({ panelScroll: { ...state.panelScroll, [panel]: top } }));
        saveView(deps.storage, { panel: get().activePanel, scroll: get().panelScroll });
      },

      busy() {
        return kit.savesPending() || slices.some((slice) => slice.busy?.());
      },

      async subscribeBackendEvents() {
        const unlisteners: UnlistenFn[] = [];
        const stop = () => unlisteners.splice(0).forEach((unlisten) => unlisten());
        const onStorage = (event: Event) => {
          const change = event as StorageEvent;
          if (change.key === SETTINGS_PANEL_STORAGE_KEY && isSettingsPanel(change.newValue)) takeRequestedPanel();
        };
        deps.events?.addEventListener('storage', onStorage);
        unlisteners.push(() => deps.events?.removeEventListener('storage', onStorage));
        const handlers: EventHandler[] = [
          ['pal-config-changed', kit.applyConfig],
          [
            'pal-open-settings-panel',
            (payload) => {
              if (isSettingsPanel(payload)) showPanel(payload);
            },
          ],
          ...slices.flatMap((slice) => slice.events ?? []),
        ];
        try {
          for (const [event, handler] of handlers) {
            unlisteners.push(await deps.listen<unknown>(event, (message) => handler(message.payload)));
          }
        } catch (error) {
          stop();
          throw error;
        }
        return stop;
      },

      setActivePanel(id) {
        if (isSettingsPanel(id)) showPanel(id);
      },

      setStatus: kit.setStatus,
      clearStatus: kit.clearStatus,

      async setAppearance(appearance) {
        kit.optimistic('preferences', { appearance });
        try {
          kit.applyConfig(await api.setAppearance(appearance));
          kit.setStatus(kit.text('appearance.saved'), false);
        } catch (error) {
          kit.fail('appearance.saveFailed', error);
        }
      },

      async hideMenu() {
        get().pal.cancelRemoveAvatar();
        try {
          await api.hidePalMenu();
        } catch (error) {
          debugLog('Settings hide skipped:', error);
        }
      },

      handleEscape() {
        if (get().pal.pendingRemoveAvatarId !== null) get().pal.cancelRemoveAvatar();
        else void get().hideMenu();
      },

      dispose: kit.dispose,
    };
  });
}
