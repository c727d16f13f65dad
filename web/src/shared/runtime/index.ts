// The shared page runtime: the shell bridge with its fallbacks, the command
// methods, the pages' configuration model, the appearance provider, the
// window frame, the settings navigation constants, the translation table and
// the page start-up helper. Pages import from here.

export {
  isShell,
  invoke,
  listen,
  emit,
  emitTo,
  convertFileSrc,
  openDialog,
  getCurrentWindow,
  hideCurrentWindow,
  setWindowShape,
} from '../bridge';
export type {
  BridgeEvent,
  InvokeArgs,
  NativeCommand,
  NativeCommandArgs,
  OpenDialogOptions,
  ShapeRect,
  ShellWindowHandle,
  UnlistenFn,
  WindowShape,
} from '../bridge';

// The pages normalise with the variant that leaves the liveliness as it
// arrived; they read it through `livelinessValue`.
export {
  DEFAULT_CONFIG,
  sanitizePageConfig as sanitizeConfig,
  avatarScale,
  bubbleScale,
  bubbleTextSize,
  normalAnimationSpeed,
  teleportDurationMs,
  livelinessValue,
  collectibleSkin,
  appLanguage,
  appAppearance,
  formatTeleportDuration,
  formatNormalSpeed,
  isPlainObject,
  PLAY_COLLECTIBLE_SKINS,
  BUBBLE_SCALE_MIN,
  BUBBLE_SCALE_MAX,
  BUBBLE_TEXT_SIZE_MIN,
  BUBBLE_TEXT_SIZE_MAX,
} from '../config';
export type { AppAppearance, AppLanguage, CollectibleSkin, PageConfig as AppConfig } from '../config';

export { coreApi, type AppAboutInfo, type CoreApi } from './coreApi';
export { AppearanceProvider, useAppearance, type AppearanceProviderProps } from './AppearanceProvider';
export { WindowChrome, type WindowChromeProps } from './WindowChrome';
export { onlyClosingLeaves, useLeaving, type Leaving } from './leaving';
export { isDragExcluded, startWindowDrag } from './windowDrag';
export { SETTINGS_PANEL_STORAGE_KEY, AI_CHAT_SETTINGS_PANEL } from './settingsNavigation';
export {
  TRANSLATIONS,
  translate,
  translateFormat,
  fillPlaceholders,
  preferredLanguage,
  type TranslationKey,
  type TranslationValues,
} from './i18n';
export {
  configLanguage,
  prefersReducedMotion,
  useBridgeEvent,
  useConfigLanguage,
  useDecorativeMotion,
  useSuppressContextMenu,
  useWindowKeyDown,
} from './hooks';
export { bundledFaceSettled } from './bundledFace';
export { debugLog } from './log';
export { FRAME_MS, Loop, type LoopSpec } from './Loop';
export { beforePageRelease, keepPageWhile, mayReleasePage } from './pageRelease';
export { mountPage, renderPage } from './mountPage';
