// One method per native command the pages use. Each is a direct call through
// the bridge with the command's argument keys filled from the parameters in
// order; the result or the error text passes through unchanged. Outside the
// shell every method resolves with nothing.

import { bytesToBase64 } from '../base64';
import { invoke, type InvokeArgs, type NativeCommand, type NativeResult } from '../bridge';
import type { AiChatConfigPatch, AppAbout, NotificationsFeed } from '../generated/nativeCommands';

// What `get_app_about` answers.
export type AppAboutInfo = AppAbout;

// A bridge that throws while sending (it should reject instead) still gives
// the caller a rejected promise, so pages need only one error path.
function call<C extends NativeCommand>(command: C, ...args: InvokeArgs<C>): Promise<NativeResult<C>> {
  return new Promise<NativeResult<C>>((resolve) => resolve(invoke(command, ...args)));
}

export const coreApi = Object.freeze({
  getConfig: () => call('get_config'),
  getScreenCapturePermissionStatus: () => call('get_screen_capture_permission_status'),
  requestScreenCapturePermission: () => call('request_screen_capture_permission'),
  listAvatars: () => call('list_avatars'),
  setActiveAvatar: (avatarId: string) => call('set_active_avatar', { avatarId }),
  removeAvatar: (avatarId: string) => call('remove_avatar', { avatarId }),
  // A typed array travels as one base64 text (compact, and decoded without
  // a number per byte); a list of byte values as it is.
  uploadAvatar: (originalName: string, bytes: readonly number[] | Uint8Array) =>
    call('upload_avatar', { originalName, bytes: bytes instanceof Uint8Array ? bytesToBase64(bytes) : bytes }),
  setAvatarSize: (size: number) => call('set_avatar_size', { size }),
  setBubbleStyle: (bubbleScale: number, bubbleTextSize: number) =>
    call('set_bubble_style', { bubbleScale, bubbleTextSize }),
  setAvatarBaseFacing: (baseFacing: string) => call('set_avatar_base_facing', { baseFacing }),
  setNormalAnimationSpeed: (normalSpeed: number) => call('set_normal_animation_speed', { normalSpeed }),
  setTeleportAnimation: (teleportMs: number) => call('set_teleport_animation', { teleportMs }),
  setLiveliness: (liveliness: number) => call('set_liveliness', { liveliness }),
  setLanguage: (language: string) => call('set_language', { language }),
  setAppearance: (appearance: string) => call('set_appearance', { appearance }),
  setScreenCaptureAllowed: (allowScreenCapture: boolean) =>
    call('set_screen_capture_allowed', { allowScreenCapture }),
  setOnboardingHelpDone: (helpDone: boolean) => call('set_onboarding_help_done', { helpDone }),
  getAiChatConfig: () => call('get_ai_chat_config'),
  // The settings store names providers by the ids the shell's view gave it
  // (texts to its types).
  setAiChatConfig: (patch: AiChatConfigPatch) => call('set_ai_chat_config', { patch }),
  openCustomAvatarUrl: () => call('open_custom_avatar_url'),
  hidePalMenu: () => call('hide_pal_menu'),
  openAiChatSettings: () => call('open_ai_chat_settings'),
  hideHelpWindow: () => call('hide_help_window'),
  openHelpWindow: () => call('open_help_window'),
  openAboutWindow: () => call('open_about_window'),
  hideAboutWindow: () => call('hide_about_window'),
  getAppAbout: () => call('get_app_about'),
  openNotificationsWindow: () => call('open_notifications_window'),
  hideNotificationsWindow: () => call('hide_notifications_window'),
  getNotifications: () => call('get_notifications'),
  setNotificationsFeedUrl: (feedUrl: string) => call('set_notifications_feed_url', { feedUrl }),
  // The feed server's document as fetched: the shell reads and checks it.
  ingestNotificationsFeed: (feed: unknown) => call('ingest_notifications_feed', { feed: feed as NotificationsFeed }),
  recordNotificationsRefreshFailure: (error: string) =>
    call('record_notifications_refresh_failure', { error }),
  markNotificationRead: (key: string) => call('mark_notification_read', { key }),
  openNotificationLink: (url: string) => call('open_notification_link', { url }),
});

export type CoreApi = typeof coreApi;
