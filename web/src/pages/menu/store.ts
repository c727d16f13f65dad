// The settings page's one store: the configuration as last received, the
// avatar list, the AI chat settings, the panel shown, the status line and
// the pending removal, with every action of the page's panels.
//
// Saves are optimistic: a control moves at once and the command's answer
// replaces the configuration. A save that fails shows its error and leaves
// the control where the user put it until the next configuration arrives
// (an answer, "pal-config-changed", or the window shown again).
//
// Each time the window is shown again the page reads the stored settings
// anew (`refreshStored`): what another window changed meanwhile shows, and
// an edit the user left unsaved is dropped. The panel shown and each
// panel's scroll survive the page being rebuilt (the shell releases a
// hidden window's page) through the page's storage.

import { createStore, type StoreApi } from 'zustand/vanilla';
import {
  AI_CHAT_SETTINGS_PANEL,
  coreApi,
  debugLog,
  DEFAULT_CONFIG,
  isPlainObject,
  isShell,
  listen,
  sanitizeConfig,
  SETTINGS_PANEL_STORAGE_KEY,
  translate,
  translateFormat,
  type AppConfig,
  type CoreApi,
  type TranslationKey,
  type TranslationValues,
  type UnlistenFn,
} from '../../shared/runtime';
import { normalizeAvatarList, type AvatarInfo } from '../../shared/avatar';
import {
  aiChatConfigView,
  currentProvider,
  currentProviderSettings,
  toolSkillCallsDisabled,
  type AiChatConfigView,
} from './aiChatView';

export const SETTINGS_PANELS = ['pal', 'animation', AI_CHAT_SETTINGS_PANEL, 'language', 'privacy'] as const;
export type SettingsPanel = (typeof SETTINGS_PANELS)[number];

export const STATUS_CLEAR_MS = 3200;
export const SAVE_DEBOUNCE_MS = 180;
// Sent by the native side with the AI chat settings view whenever they were
// saved, whichever window saved them.
export const AI_CHAT_CONFIG_CHANGED_EVENT = 'pal-ai-chat-config-changed';
// Where the avatar generator lives when the shell cannot open it.
export const CUSTOM_AVATAR_PAGE_URL = 'https://mirevan.app/';

// Where the page keeps the panel shown and each panel's scroll, so that a
// page built again after its window was released opens as it was left.
export const SETTINGS_VIEW_STORAGE_KEY = 'mirevan.settings.view.v1';

export interface SettingsViewState {
  panel: SettingsPanel;
  // Scroll offset of each panel, in CSS pixels.
  scroll: Partial<Record<SettingsPanel, number>>;
}

// The saved view in `text`, or null when it is missing or not one.
export function parseSettingsView(text: string | null): SettingsViewState | null {
  if (!text) return null;
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return null;
  }
  if (!isPlainObject(value) || !isSettingsPanel(value.panel)) return null;
  const scroll: SettingsViewState['scroll'] = {};
  if (isPlainObject(value.scroll)) {
    for (const [panel, top] of Object.entries(value.scroll)) {
      if (isSettingsPanel(panel) && typeof top === 'number' && Number.isFinite(top) && top >= 0) scroll[panel] = top;
    }
  }
  return { panel: value.panel, scroll };
}

export function isSettingsPanel(value: unknown): value is SettingsPanel {
  return typeof value === 'string' && (SETTINGS_PANELS as readonly string[]).includes(value);
}

export interface MenuStatus {
  id: number;
  text: string;
  isError: boolean;
}

// The error text of a failed command: commands fail with their text itself.
export function errorText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  return String(error);
}

type Api = Pick<
  CoreApi,
  | 'getConfig'
  | 'listAvatars'
  | 'setActiveAvatar'
  | 'removeAvatar'
  | 'uploadAvatar'
  | 'setAvatarSize'
  | 'setBubbleStyle'
  | 'setAvatarBaseFacing'
  | 'setNormalAnimationSpeed'
  | 'setTeleportAnimation'
  | 'setLiveliness'
  | 'setLanguage'
  | 'setAppearance'
  | 'setScreenCaptureAllowed'
  | 'getAiChatConfig'
  | 'setAiChatConfig'
  | 'openCustomAvatarUrl'
  | 'hidePalMenu'
>;

export interface MenuDeps {
  api: Api;
  listen: typeof listen;
  // The page's local storage; null where there is none.
  storage: Pick<Storage, 'getItem' | 'removeItem' | 'setItem'> | null;
  // Window-level events (storage changes); null outside a browser.
  events: Pick<Window, 'addEventListener' | 'removeEventListener'> | null;
  openWindow: (url: string) => unknown;
  isShell: boolean;
}

// What an uploaded file must offer.
export interface UploadFile {
  name: string;
  arrayBuffer(): Promise<ArrayBuffer>;
}

export interface MenuState {
  config: AppConfig;
  avatars: AvatarInfo[];
  aiChatConfig: AiChatConfigView | null;
  activePanel: SettingsPanel;
  status: MenuStatus | null;
  pendingRemoveAvatarId: string | null;
  murroSaveBusy: boolean;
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

  selectAvatar(id: string): Promise<boolean>;
  uploadAvatar(file: UploadFile): Promise<void>;
  requestRemoveAvatar(id: string): void;
  cancelRemoveAvatar(): void;
  confirmRemoveAvatar(): Promise<void>;
  setAvatarSize(size: number): void;
  setBubbleStyle(scale: number, textSize: number): void;
  setAvatarFacing(value: string): Promise<void>;
  openCustomizeAvatar(): Promise<void>;

  setNormalSpeed(speed: number): void;
  setTeleportMs(ms: number): void;
  setLiveliness(value: number): void;
  setLanguage(language: string): Promise<void>;
  setScreenCaptureAllowed(allowed: boolean): Promise<void>;

  setMurroProvider(provider: string): Promise<void>;
  setMurroToolSkillRestriction(value: boolean): Promise<void>;
  saveMurroSettings(input: { externalBinary: string }): Promise<void>;

  // Stops the pending timers (the page going away).
  dispose(): void;
}

export type MenuStore = StoreApi<MenuState>;

type Section = keyof AppConfig;

// The configuration with one setting replaced.
function withSetting(config: AppConfig, section: Section, key: string, value: unknown): AppConfig {
  const current = config[section];
  if (!isPlainObject(current)) return config;
  return { ...config, [section]: { ...current, [key]: value } };
}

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
  const initialConfig = sanitizeConfig(DEFAULT_CONFIG);
  // Debounced saves sent and not answered yet.
  let savesRunning = 0;
  let uploading = false;
  let statusCounter = 0;
  let statusTimer: ReturnType<typeof setTimeout> | undefined;
  const saveTimers = new Map<string, ReturnType<typeof setTimeout>>();

  const store = createStore<MenuState>()((set, get) => {
    const text = (key: TranslationKey, values?: TranslationValues, language: string = get().config.preferences.language) =>
      values ? translateFormat(language, key, values) : translate(language, key);

    const fail = (key: TranslationKey, error: unknown, language?: string) =>
      get().setStatus(`${text(key, undefined, language)}: ${errorText(error)}`, true);

    // A non-empty configuration answer becomes the page's configuration.
    const applyConfig = (answer: unknown) => {
      if (!isPlainObject(answer) || Object.keys(answer).length === 0) return;
      set({ config: sanitizeConfig(answer) });
    };

    const applyAvatars = (answer: unknown) => {
      if (answer !== undefined && answer !== null) set({ avatars: normalizeAvatarList(answer) });
    };

    const optimistic = (section: Section, keys: Record<string, unknown>) => {
      let config = get().config;
      for (const [key, value] of Object.entries(keys)) config = withSetting(config, section, key, value);
      set({ config });
    };

    // Runs `send` 180 ms after the last call for the same name; the answer
    // replaces the configuration, a failure shows `failKey`.
    const debouncedSave = (
      name: string,
      section: Section,
      keys: Record<string, unknown>,
      send: () => Promise<unknown>,
      failKey: TranslationKey,
    ) => {
      optimistic(section, keys);
      clearTimeout(saveTimers.get(name));
      saveTimers.set(
        name,
        setTimeout(() => {
          saveTimers.delete(name);
          savesRunning += 1;
          send()
            .then(applyConfig)
            .catch((error: unknown) => fail(failKey, error))
            .finally(() => {
              savesRunning -= 1;
            });
        }, SAVE_DEBOUNCE_MS),
      );
    };

    const refreshConfigAndAvatars = async () => {
      const [config, avatars] = await Promise.all([
        api.getConfig().catch(() => null),
        api.listAvatars().catch(() => null),
      ]);
      applyConfig(config);
      applyAvatars(avatars);
    };

    const saveView = () => {
      const view: SettingsViewState = { panel: get().activePanel, scroll: get().panelScroll };
      try {
        deps.storage?.setItem(SETTINGS_VIEW_STORAGE_KEY, JSON.stringify(view));
      } catch (error) {
        debugLog('Settings view not saved:', error);
      }
    };

    const savedView = (): SettingsViewState | null => {
      try {
        return parseSettingsView(deps.storage?.getItem(SETTINGS_VIEW_STORAGE_KEY) ?? null);
      } catch (error) {
        debugLog('Settings view unreadable:', error);
        return null;
      }
    };

    const showPanel = (panel: SettingsPanel) => {
      if (get().activePanel === panel) return;
      set({ activePanel: panel });
      saveView();
    };

    const loadAiChatConfig = () =>
      api
        .getAiChatConfig()
        .then((answer) => set({ aiChatConfig: aiChatConfigView(answer) }))
        .catch((error: unknown) => fail('murro.settingsUnavailable', error));

    const takeRequestedPanel = () => {
      let requested: string | null = null;
      try {
        requested = deps.storage?.getItem(SETTINGS_PANEL_STORAGE_KEY) ?? null;
      } catch (error) {
        debugLog('Settings panel request unreadable:', error);
      }
      if (!isSettingsPanel(requested)) return;
      showPanel(requested);
      try {
        deps.storage?.removeItem(SETTINGS_PANEL_STORAGE_KEY);
      } catch (error) {
        debugLog('Settings panel request not cleared:', error);
      }
    };

    // The page's first render already shows the panel the user left, so
    // that it renders that panel alone and not the first one on the way.
    const initialView = savedView();

    return {
      config: initialConfig,
      avatars: normalizeAvatarList([]),
      aiChatConfig: null,
      activePanel: initialView?.panel ?? 'pal',
      status: null,
      pendingRemoveAvatarId: null,
      murroSaveBusy: false,
      bootDone: false,
      shownCount: 0,
      panelScroll: initialView?.scroll ?? {},

      async loadAll() {
        takeRequestedPanel();
        await Promise.all([
          api
            .getConfig()
            .then(applyConfig)
            .catch((error: unknown) => debugLog('Settings config unavailable:', error)),
          api
            .listAvatars()
            .then((answer) => set({ avatars: normalizeAvatarList(answer) }))
            .catch((error: unknown) => debugLog('Avatar list unavailable:', error)),
          loadAiChatConfig(),
        ]);
        set({ bootDone: true });
      },

      async refreshStored() {
        set((state) => ({ shownCount: state.shownCount + 1 }));
        await Promise.all([refreshConfigAndAvatars(), loadAiChatConfig()]);
      },

      rememberScroll(panel, top) {
        if (!Number.isFinite(top) || top < 0 || get().panelScroll[panel] === top) return;
        set((state) => ({ panelScroll: { ...state.panelScroll, [panel]: top } }));
        saveView();
      },

      busy() {
        return savesRunning > 0 || saveTimers.size > 0 || uploading || get().murroSaveBusy;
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
        try {
          unlisteners.push(await deps.listen<unknown>('pal-config-changed', (event) => applyConfig(event.payload)));
          unlisteners.push(
            await deps.listen<unknown>('pal-open-settings-panel', (event) => {
              if (isSettingsPanel(event.payload)) showPanel(event.payload);
            }),
          );
          // The AI chat settings changed elsewhere (the chat window's or the
          // composer's provider command, say).
          unlisteners.push(
            await deps.listen<unknown>(AI_CHAT_CONFIG_CHANGED_EVENT, (event) => {
              const view = aiChatConfigView(event.payload);
              if (view) set({ aiChatConfig: view });
            }),
          );
        } catch (error) {
          stop();
          throw error;
        }
        return stop;
      },

      setActivePanel(id) {
        if (isSettingsPanel(id)) showPanel(id);
      },

      setStatus(statusText, isError) {
        clearTimeout(statusTimer);
        statusTimer = undefined;
        statusCounter += 1;
        const id = statusCounter;
        set({ status: { id, text: statusText, isError } });
        if (!isError && statusText) {
          statusTimer = setTimeout(() => {
            statusTimer = undefined;
            if (get().status?.id === id) set({ status: null });
          }, STATUS_CLEAR_MS);
        }
      },

      clearStatus() {
        clearTimeout(statusTimer);
        statusTimer = undefined;
        set({ status: null });
      },

      async setAppearance(appearance) {
        optimistic('preferences', { appearance });
        try {
          applyConfig(await api.setAppearance(appearance));
          get().setStatus(text('appearance.saved'), false);
        } catch (error) {
          fail('appearance.saveFailed', error);
        }
      },

      async hideMenu() {
        set({ pendingRemoveAvatarId: null });
        try {
          await api.hidePalMenu();
        } catch (error) {
          debugLog('Settings hide skipped:', error);
        }
      },

      handleEscape() {
        if (get().pendingRemoveAvatarId !== null) get().cancelRemoveAvatar();
        else void get().hideMenu();
      },

      async selectAvatar(id) {
        try {
          applyConfig(await api.setActiveAvatar(id));
          get().setStatus(text('pal.switched'), false);
          return true;
        } catch (error) {
          fail('pal.switchFailed', error);
          return false;
        }
      },

      async uploadAvatar(file) {
        get().setStatus(text('pal.installing'), false);
        let installed: unknown;
        uploading = true;
        try {
          const bytes = new Uint8Array(await file.arrayBuffer());
          installed = await api.uploadAvatar(file.name, bytes);
          await refreshConfigAndAvatars();
        } catch (error) {
          fail('pal.uploadFailed', error);
          return;
        } finally {
          uploading = false;
        }
        const id = isPlainObject(installed) ? installed.id : undefined;
        if (typeof id !== 'string') return;
        // "Installed" only once the new avatar is the active one; a failed
        // switch leaves its own error shown.
        if (await get().selectAvatar(id)) get().setStatus(text('pal.installedStatus'), false);
      },

      requestRemoveAvatar(id) {
        set({ pendingRemoveAvatarId: id });
      },

      cancelRemoveAvatar() {
        set({ pendingRemoveAvatarId: null });
      },

      async confirmRemoveAvatar() {
        const id = get().pendingRemoveAvatarId;
        set({ pendingRemoveAvatarId: null });
        if (id === null) return;
        try {
          applyConfig(await api.removeAvatar(id));
          await refreshConfigAndAvatars();
          get().setStatus(text('pal.removed'), false);
        } catch (error) {
          fail('pal.removeFailed', error);
        }
      },

      setAvatarSize(size) {
        debouncedSave('size', 'avatar', { size }, () => api.setAvatarSize(size), 'pal.sizeSaveFailed');
      },

      setBubbleStyle(scale, textSize) {
        debouncedSave(
          'bubble',
          'layout',
          { bubble_scale: scale, bubble_text_size: textSize },
          () => api.setBubbleStyle(scale, textSize),
          'pal.bubbleSaveFailed',
        );
      },

      async setAvatarFacing(value) {
        if (value === get().config.avatar.base_facing) return;
        optimistic('avatar', { base_facing: value });
        try {
          applyConfig(await api.setAvatarBaseFacing(value));
          const side = text(value === 'left' ? 'pal.left' : 'pal.right');
          get().setStatus(text('pal.faceSaved', { value: side }), false);
        } catch (error) {
          fail('pal.faceSaveFailed', error);
        }
      },

      async openCustomizeAvatar() {
        let failure: unknown;
        if (deps.isShell) {
          try {
            await api.openCustomAvatarUrl();
            return;
          } catch (error) {
            failure = error;
          }
        }
        let opened: unknown = null;
        try {
          opened = deps.openWindow(CUSTOM_AVATAR_PAGE_URL);
        } catch (error) {
          debugLog('Avatar generator window refused:', error);
        }
        if (!opened && failure !== undefined) fail('pal.customizeOpenFailed', failure);
      },

      setNormalSpeed(speed) {
        debouncedSave(
          'speed',
          'animation',
          { normal_speed: speed },
          () => api.setNormalAnimationSpeed(speed),
          'animation.normalSaveFailed',
        );
      },

      setTeleportMs(ms) {
        debouncedSave('teleport', 'animation', { teleport_ms: ms }, () => api.setTeleportAnimation(ms), 'animation.teleportSaveFailed');
      },

      setLiveliness(value) {
        debouncedSave(
          'liveliness',
          'behavior',
          { liveliness: value },
          () => api.setLiveliness(value),
          'animation.livelinessSaveFailed',
        );
      },

      async setLanguage(language) {
        // The whole page switches before the command answers; the status
        // speaks the chosen language.
        optimistic('preferences', { language });
        const chosen = get().config.preferences.language;
        try {
          applyConfig(await api.setLanguage(language));
          get().setStatus(text('language.saved', undefined, chosen), false);
        } catch (error) {
          fail('language.saveFailed', error, chosen);
        }
      },

      async setScreenCaptureAllowed(allowed) {
        optimistic('privacy', { allow_screen_capture: allowed });
        try {
          applyConfig(await api.setScreenCaptureAllowed(allowed));
          get().setStatus(text(get().config.privacy.allow_screen_capture ? 'privacy.allowed' : 'privacy.blocked'), false);
        } catch (error) {
          fail('privacy.saveFailed', error);
        }
      },

      async setMurroProvider(provider) {
        if (!provider || provider === currentProvider(get().aiChatConfig)) return;
        try {
          const view = aiChatConfigView(await api.setAiChatConfig({ provider }));
          if (view) set({ aiChatConfig: view });
          get().setStatus(text('murro.providerSaved', { value: provider }), false);
        } catch (error) {
          fail('murro.providerSaveFailed', error);
        }
      },

      async setMurroToolSkillRestriction(value) {
        const view = get().aiChatConfig;
        if (value === toolSkillCallsDisabled(currentProviderSettings(view))) return;
        const provider = currentProvider(view);
        try {
          const next = aiChatConfigView(
            await api.setAiChatConfig({ provider, [provider]: { disableToolSkillCalls: value } }),
          );
          if (next) set({ aiChatConfig: next });
          get().setStatus(text('murro.toolRestrictionSaved'), false);
        } catch (error) {
          fail('murro.toolRestrictionSaveFailed', error);
        }
      },

      async saveMurroSettings({ externalBinary }) {
        if (get().murroSaveBusy) return;
        const provider = currentProvider(get().aiChatConfig);
        const path = externalBinary.trim();
        if (!path && provider === 'vantorix') {
          get().setStatus(text('murro.binaryRequired'), true);
          return;
        }
        set({ murroSaveBusy: true });
        try {
          const next = aiChatConfigView(
            await api.setAiChatConfig({
              provider,
              [provider]: { runtimeMode: 'external_binary', externalBinary: path },
            }),
          );
          if (next) set({ aiChatConfig: next });
          get().setStatus(
            provider === 'vantorix'
              ? text('murro.vantorixRestartRequired')
              : text('murro.settingsSaved', { provider }),
            false,
          );
        } catch (error) {
          fail('murro.settingsSaveFailed', error);
        } finally {
          set({ murroSaveBusy: false });
        }
      },

      dispose() {
        clearTimeout(statusTimer);
        saveTimers.forEach((timer) => clearTimeout(timer));
        saveTimers.clear();
      },
    };
  });
  return store;
}
