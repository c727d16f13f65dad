import { afterEach, describe, expect, it, vi } from 'vitest';
import { convertFileSrc, emit, getCurrentWindow, invoke, listen, openDialog } from '../bridge';
import { coreApi } from './coreApi';
import { startWindowDrag } from './windowDrag';

type Global = { window?: unknown };

function installBridge(bridge: unknown) {
  (globalThis as Global).window = { __MIREVAN__: bridge };
}

afterEach(() => {
  delete (globalThis as Global).window;
});

describe('the runtime outside the shell', () => {
  it.each([
    ['without a window object', () => delete (globalThis as Global).window],
    ['with a window but no bridge', () => ((globalThis as Global).window = {})],
    ['with a bridge that lacks every member', () => installBridge({ core: {}, event: {}, window: {} })],
  ])('falls back to harmless no-ops %s', async (_case, prepare) => {
    prepare();
    await expect(invoke('get_config')).resolves.toBeUndefined();
    await expect(coreApi.getAppAbout()).resolves.toBeUndefined();
    const unlisten = await listen('pal-config-changed', () => {
      throw new Error('no event arrives outside the shell');
    });
    expect(() => unlisten()).not.toThrow();
    await expect(emit('pal-config-changed', {})).resolves.toBeUndefined();
    await expect(openDialog({ directory: true })).resolves.toBeUndefined();
    expect(convertFileSrc('/tmp/a b.png')).toBe('/tmp/a b.png');
    expect(getCurrentWindow()).toBeNull();
    // A drag press has no window to move and does nothing.
    expect(startWindowDrag({ button: 0, target: null })).toBe(false);
  });
});

describe('coreApi', () => {
  // Every method, its command and the arguments it sends for sample parameters.
  const cases: [string, unknown[], string, Record<string, unknown>][] = [
    ['getConfig', [], 'get_config', {}],
    ['getScreenCapturePermissionStatus', [], 'get_screen_capture_permission_status', {}],
    ['requestScreenCapturePermission', [], 'request_screen_capture_permission', {}],
    ['listAvatars', [], 'list_avatars', {}],
    ['setActiveAvatar', ['tiru'], 'set_active_avatar', { avatarId: 'tiru' }],
    ['removeAvatar', ['tiru'], 'remove_avatar', { avatarId: 'tiru' }],
    ['uploadAvatar', ['pet.zip', [80, 75]], 'upload_avatar', { originalName: 'pet.zip', bytes: [80, 75] }],
    ['uploadAvatar', ['pet.zip', new Uint8Array([3, 4, 255])], 'upload_avatar', { originalName: 'pet.zip', bytes: 'AwT/' }],
    ['setAvatarSize', [1.5], 'set_avatar_size', { size: 1.5 }],
    ['setBubbleStyle', [0.9, 14], 'set_bubble_style', { bubbleScale: 0.9, bubbleTextSize: 14 }],
    ['setAvatarBaseFacing', ['left'], 'set_avatar_base_facing', { baseFacing: 'left' }],
    ['setNormalAnimationSpeed', [2], 'set_normal_animation_speed', { normalSpeed: 2 }],
    ['setTeleportAnimation', [700], 'set_teleport_animation', { teleportMs: 700 }],
    ['setLiveliness', [0.3], 'set_liveliness', { liveliness: 0.3 }],
    ['setLanguage', ['zh-CN'], 'set_language', { language: 'zh-CN' }],
    ['setAppearance', ['light'], 'set_appearance', { appearance: 'light' }],
    ['setScreenCaptureAllowed', [false], 'set_screen_capture_allowed', { allowScreenCapture: false }],
    ['setOnboardingHelpDone', [true], 'set_onboarding_help_done', { helpDone: true }],
    ['getAiChatConfig', [], 'get_ai_chat_config', {}],
    ['setAiChatConfig', [{ provider: 'codex' }], 'set_ai_chat_config', { patch: { provider: 'codex' } }],
    ['openCustomAvatarUrl', [], 'open_custom_avatar_url', {}],
    ['hidePalMenu', [], 'hide_pal_menu', {}],
    ['openAiChatSettings', [], 'open_ai_chat_settings', {}],
    ['hideHelpWindow', [], 'hide_help_window', {}],
    ['openHelpWindow', [], 'open_help_window', {}],
    ['openAboutWindow', [], 'open_about_window', {}],
    ['hideAboutWindow', [], 'hide_about_window', {}],
    ['getAppAbout', [], 'get_app_about', {}],
    ['openNotificationsWindow', [], 'open_notifications_window', {}],
    ['hideNotificationsWindow', [], 'hide_notifications_window', {}],
    ['getNotifications', [], 'get_notifications', {}],
    ['setNotificationsFeedUrl', ['https://x.test/feed'], 'set_notifications_feed_url', { feedUrl: 'https://x.test/feed' }],
    ['ingestNotificationsFeed', [{ items: [] }], 'ingest_notifications_feed', { feed: { items: [] } }],
    ['recordNotificationsRefreshFailure', ['offline'], 'record_notifications_refresh_failure', { error: 'offline' }],
    ['markNotificationRead', ['k1'], 'mark_notification_read', { key: 'k1' }],
    ['openNotificationLink', ['https://x.test'], 'open_notification_link', { url: 'https://x.test' }],
  ];

  it('has one method per command the pages use', () => {
    expect(new Set(cases.map(([method]) => method)).size).toBe(35);
    expect(Object.keys(coreApi).sort()).toEqual([...new Set(cases.map(([method]) => method))].sort());
  });

  it.each(cases)('%s sends %j as %s with %j', async (method, params, command, args) => {
    const call = vi.fn(async () => ({ answered: command }));
    installBridge({ core: { invoke: call } });
    const api = coreApi as unknown as Record<string, (...values: unknown[]) => Promise<unknown>>;
    await expect(api[method](...params)).resolves.toEqual({ answered: command });
    expect(call).toHaveBeenCalledExactlyOnceWith(command, args);
  });

  it('passes the command error text through unchanged', async () => {
    installBridge({ core: { invoke: async () => Promise.reject('config.yaml: bad indentation') } });
    await expect(coreApi.getConfig()).rejects.toBe('config.yaml: bad indentation');
  });

  it('turns a bridge that throws while sending into a rejected promise', async () => {
    installBridge({
      core: {
        invoke: () => {
          throw new TypeError('cyclic value');
        },
      },
    });
    const pending = coreApi.setAiChatConfig({});
    await expect(pending).rejects.toThrow('cyclic value');
  });
});
