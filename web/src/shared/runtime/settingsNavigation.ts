// Page-storage key under which another page leaves the id of the panel that
// the settings page opens next, and the id of its AI chat panel.
export const SETTINGS_PANEL_STORAGE_KEY = 'mirevan.settings.openPanel';
export const AI_CHAT_SETTINGS_PANEL = 'murro-chat';
