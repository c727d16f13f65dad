// What every slice of the settings store is given: the commands, the
// configuration as last received with the saves that change it, and the
// status line.
//
// Saves are optimistic: a control moves at once and the command's answer
// replaces the configuration. A save that fails shows its error and leaves
// the control where the user put it until the next configuration arrives
// (an answer, "pal-config-changed", or the window shown again).

import {
  isPlainObject,
  sanitizeConfig,
  translate,
  translateFormat,
  type AppConfig,
  type CoreApi,
  type TranslationKey,
  type TranslationValues,
} from '../../../shared/runtime';
import type { BridgeEventName } from '../../../shared/bridge';

export const STATUS_CLEAR_MS = 3200;
export const SAVE_DEBOUNCE_MS = 180;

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

export type MenuApi = Pick<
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

// The page-wide state the kit reads and writes.
export interface PageData {
  config: AppConfig;
  status: MenuStatus | null;
}

export type Section = keyof AppConfig;

export type EventHandler = [event: BridgeEventName, handle: (payload: unknown) => void];

// One slice's own state, read and changed in place of the whole store's.
export interface SliceAccess<S> {
  own(): S;
  patch(partial: Partial<S>): void;
}

// What a panel's slice gives the store that composes it: its state (data
// and actions) and what the page-wide actions ask of it.
export interface PanelSlice<S> {
  state: S;
  // Reads the slice's stored settings when the page starts.
  load?(): Promise<void>;
  // Reads them again when the window is shown again.
  refresh?(): Promise<void>;
  // Native events the slice follows, each with what it does with the payload.
  events?: EventHandler[];
  // Whether the slice has work under way that a page released now would lose.
  busy?(): boolean;
}

export interface SliceKit {
  api: MenuApi;
  config(): AppConfig;
  // A text in the page's language, or in `language` when given.
  text(key: TranslationKey, values?: TranslationValues, language?: string): string;
  setStatus(text: string, isError: boolean): void;
  clearStatus(): void;
  // Shows "<failKey's text>: <the error>" as an error.
  fail(key: TranslationKey, error: unknown, language?: string): void;
  // A non-empty configuration answer becomes the page's configuration.
  applyConfig(answer: unknown): void;
  // Moves settings of one section at once, before any answer.
  optimistic(section: Section, keys: Record<string, unknown>): void;
  // Moves the settings at once and runs `send` 180 ms after the last call
  // for the same name; the answer replaces the configuration, a failure
  // shows `failKey`.
  debouncedSave(
    name: string,
    section: Section,
    keys: Record<string, unknown>,
    send: () => Promise<unknown>,
    failKey: TranslationKey,
  ): void;
  // Whether a debounced save waits or was sent and not answered yet.
  savesPending(): boolean;
  // Stops the pending timers (the page going away).
  dispose(): void;
}

// The configuration with one setting replaced.
function withSetting(config: AppConfig, section: Section, key: string, value: unknown): AppConfig {
  const current = config[section];
  if (!isPlainObject(current)) return config;
  return { ...config, [section]: { ...current, [key]: value } };
}

export function createSliceKit(api: MenuApi, page: SliceAccess<PageData>): SliceKit {
  let savesRunning = 0;
  let statusCounter = 0;
  let statusTimer: ReturnType<typeof setTimeout> | undefined;
  const saveTimers = new Map<string, ReturnType<typeof setTimeout>>();

  const config = () => page.own().config;

  const text: SliceKit['text'] = (key, values, language = config().preferences.language) =>
    values ? translateFormat(language, key, values) : translate(language, key);

  const setStatus: SliceKit['setStatus'] = (statusText, isError) => {
    clearTimeout(statusTimer);
    statusTimer = undefined;
    statusCounter += 1;
    const id = statusCounter;
    page.patch({ status: { id, text: statusText, isError } });
    if (!isError && statusText) {
      statusTimer = setTimeout(() => {
        statusTimer = undefined;
        if (page.own().status?.id === id) page.patch({ status: null });
      }, STATUS_CLEAR_MS);
    }
  };

  const fail: SliceKit['fail'] = (key, error, language) =>
    setStatus(`${text(key, undefined, language)}: ${errorText(error)}`, true);

  const applyConfig: SliceKit['applyConfig'] = (answer) => {
    if (!isPlainObject(answer) || Object.keys(answer).length === 0) return;
    page.patch({ config: sanitizeConfig(answer) });
  };

  const optimistic: SliceKit['optimistic'] = (section, keys) => {
    let next = config();
    for (const [key, value] of Object.entries(keys)) next = withSetting(next, section, key, value);
    page.patch({ config: next });
  };

  return {
    api,
    config,
    text,
    setStatus,
    clearStatus() {
      clearTimeout(statusTimer);
      statusTimer = undefined;
      page.patch({ status: null });
    },
    fail,
    applyConfig,
    optimistic,
    debouncedSave(name, section, keys, send, failKey) {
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
    },
    savesPending() {
      return savesRunning > 0 || saveTimers.size > 0;
    },
    dispose() {
      clearTimeout(statusTimer);
      saveTimers.forEach((timer) => clearTimeout(timer));
      saveTimers.clear();
    },
  };
}
