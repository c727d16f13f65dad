// The settings window's view: which panel is shown and how far each one is
// scrolled. The page keeps it in its storage so that a page built again
// after the shell released the hidden window opens as it was left; another
// page asks for a panel through the same storage.

import { AI_CHAT_SETTINGS_PANEL, debugLog, isPlainObject, SETTINGS_PANEL_STORAGE_KEY } from '../../shared/runtime';

export const SETTINGS_PANELS = ['pal', 'animation', AI_CHAT_SETTINGS_PANEL, 'language', 'privacy'] as const;
export type SettingsPanel = (typeof SETTINGS_PANELS)[number];

// Where the page keeps the panel shown and each panel's scroll.
export const SETTINGS_VIEW_STORAGE_KEY = 'mirevan.settings.view.v1';

export interface SettingsViewState {
  panel: SettingsPanel;
  // Scroll offset of each panel, in CSS pixels.
  scroll: Partial<Record<SettingsPanel, number>>;
}

export type ViewStorage = Pick<Storage, 'getItem' | 'removeItem' | 'setItem'> | null;

export function isSettingsPanel(value: unknown): value is SettingsPanel {
  return typeof value === 'string' && (SETTINGS_PANELS as readonly string[]).includes(value);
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

export function savedView(storage: ViewStorage): SettingsViewState | null {
  try {
    return parseSettingsView(storage?.getItem(SETTINGS_VIEW_STORAGE_KEY) ?? null);
  } catch (error) {
    debugLog('Settings view unreadable:', error);
    return null;
  }
}

export function saveView(storage: ViewStorage, view: SettingsViewState): void {
  try {
    storage?.setItem(SETTINGS_VIEW_STORAGE_KEY, JSON.stringify(view));
  } catch (error) {
    debugLog('Settings view not saved:', error);
  }
}

// The panel another page asked for; null when none was asked for (a request
// that is no panel is left where it is).
export function requestedPanel(storage: ViewStorage): SettingsPanel | null {
  let requested: string | null = null;
  try {
    requested = storage?.getItem(SETTINGS_PANEL_STORAGE_KEY) ?? null;
  } catch (error) {
    debugLog('Settings panel request unreadable:', error);
  }
  return isSettingsPanel(requested) ? requested : null;
}

export function clearRequestedPanel(storage: ViewStorage): void {
  try {
    storage?.removeItem(SETTINGS_PANEL_STORAGE_KEY);
  } catch (error) {
    debugLog('Settings panel request not cleared:', error);
  }
}
