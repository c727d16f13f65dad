// One method per native command the pages use. Each is a direct call through
// the bridge with the command's argument keys filled from the parameters in
// order; the result or the error text passes through unchanged. Outside the
// shell every method resolves with nothing.

import { invoke } from '../bridge';

// What `get_app_about` answers.
export interface AppAboutInfo {
  name: string;
  version: string;
  commit: string;
}

// A bridge that throws while sending (it should reject instead) still gives
// the caller a rejected promise, so pages need only one error path.
function call<T = unknown>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  return new Promise<T>((resolve) => resolve(invoke<T>(command, args)));
}

export const coreApi = Object.freeze({
  getConfig: () => call<unknown>('get_config'),
  getScreenCapturePermissionStatus: () => call<unknown>('get_screen_capture_permission_status'),
  requestScreenCapturePermission: () => call<unknown>('request_screen_capture_permission'),
  listAvatars: () => call<unknown>('list_avatars'),
  setActiveAvatar: (avatarId: string) => call<unknown>('set_active_avatar', { avatarId }),
  removeAvatar: (avatarId: string) => call<unknown>('remove_avatar', { avatarId }),
  // The bytes travel as a list of byte values; a typed array is written as one.
  uploadAvatar: (originalName: string, bytes: readonly number[] | Uint8Array) =>
    call<unknown>('upload_avatar', { originalName, bytes: bytes instanceof Uint8Array ? Array.from(bytes) : bytes }),
  setAvatarSize: (size: number) => call<unknown>('set_avatar_size', { size }),
  setBubbleStyle: (bubbleScale: number, bubbleTextSize: number) =>
    call<unknown>('set_bubble_style', { bubbleScale, bubbleTextSize }),
  setAvatarBaseFacing: (baseFacing: string) => call<unknown>('set_avatar_base_facing', { baseFacing }),
  setNormalAnimationSpeed: (normalSpeed: number) => call<unknown>('set_normal_animation_speed', { normalSpeed }),
  setTeleportAnimation: (teleportMs: number) => call<unknown>('set_teleport_animation', { teleportMs }),
  setLiveliness: (liveliness: number) => call<unknown>('set_liveliness', { liveliness }),
  setLanguage: (language: string) => call<unknown>('set_language', { language }),
  setAppearance: (appearance: string) => call<unknown>('set_appearance', { appearance }),
  setScreenCaptureAllowed: (allowScreenCapture: boolean) =>
    call<unknown>('set_screen_capture_allowed', { allowScreenCapture }),
  setOnboardingHelpDone: (helpDone: boolean) => call<unknown>('set_onboarding_help_done', { helpDone }),
  getAiChatConfig: () => call<unknown>('get_ai_chat_config'),
  setAiChatConfig: (patch: unknown) => call<unknown>('set_ai_chat_config', { patch }),
  openCustomAvatarUrl: () => call<unknown>('open_custom_avatar_url'),
  hidePalMenu: () => call<unknown>('hide_pal_menu'),
  openAiChatSettings: () => call<unknown>('open_ai_chat_settings'),
  hideHelpWindow: () => call<unknown>('hide_help_window'),
  openHelpWindow: () => call<unknown>('open_help_window'),
  openAboutWindow: () => call<unknown>('open_about_window'),
  hideAboutWindow: () => call<unknown>('hide_about_window'),
  getAppAbout: () => call<Partial<AppAboutInfo> | null | undefined>('get_app_about'),
  openNotificationsWindow: () => call<unknown>('open_notifications_window'),
  hideNotificationsWindow: () => call<unknown>('hide_notifications_window'),
  getNotifications: () => call<unknown>('get_notifications'),
  setNotificationsFeedUrl: (feedUrl: string) => call<unknown>('set_notifications_feed_url', { feedUrl }),
  ingestNotificationsFeed: (feed: unknown) => call<unknown>('ingest_notifications_feed', { feed }),
  recordNotificationsRefreshFailure: (error: string) =>
    call<unknown>('record_notifications_refresh_failure', { error }),
  markNotificationRead: (key: string) => call<unknown>('mark_notification_read', { key }),
  openNotificationLink: (url: string) => call<unknown>('open_notification_link', { url }),
});

export type CoreApi = typeof coreApi;
