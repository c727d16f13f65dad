import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import {
  DEFAULT_CONFIG,
  appLanguage,
  avatarScale,
  clamp,
  collectibleSkin,
  createDefaultConfig,
  finiteNumber,
  formatNormalSpeed,
  formatTeleportDuration,
  livelinessValue,
  mergeConfig,
  nonNegativeNumber,
  positiveNumber,
  probabilityNumber,
  sanitizeConfig,
  sanitizePageConfig,
} from './config';

// Reads a dotted path out of a sanitised record.
function read(config: unknown, path: string): unknown {
  return path.split('.').reduce<unknown>((value, key) => (value as Record<string, unknown>)[key], config);
}

// Builds an incoming record holding one dotted path.
function withPath(path: string, value: unknown): Record<string, unknown> {
  const [section, key] = path.split('.');
  return key === undefined ? { [section]: value } : { [section]: { [key]: value } };
}

describe('number helpers', () => {
  it.each([
    ['12', 5, 12],
    [true, 5, 1],
    [null, 5, 0],
    ['', 5, 0],
    ['abc', 5, 5],
    [undefined, 5, 5],
    [Number.POSITIVE_INFINITY, 5, 5],
    [Symbol('x'), 5, 5],
    [{}, 5, 5],
  ])('finiteNumber(%s, %s) = %s', (value, fallback, expected) => {
    expect(finiteNumber(value, fallback)).toBe(expected);
  });

  it('positive and non-negative differ only at zero', () => {
    expect(positiveNumber(0, 7)).toBe(7);
    expect(nonNegativeNumber(0, 7)).toBe(0);
    expect(positiveNumber(-1, 7)).toBe(7);
    expect(nonNegativeNumber(-1, 7)).toBe(7);
  });

  it('clamp gives max when the bounds cross', () => {
    expect(clamp(5, 10, 4)).toBe(4);
    expect(clamp(-1, 0, 1)).toBe(0);
    expect(probabilityNumber('0.25', 0.5)).toBe(0.25);
    expect(probabilityNumber(3, 0.5)).toBe(1);
  });
});

describe('default configuration', () => {
  it('takes the language default from the browser language', () => {
    expect(createDefaultConfig('ZH-tw').preferences.language).toBe('zh-CN');
    expect(createDefaultConfig('fr-FR').preferences.language).toBe('en-US');
    expect(createDefaultConfig(undefined).preferences.language).toBe('en-US');
  });

  it('keeps the record order of the configuration file', () => {
    expect(Object.keys(DEFAULT_CONFIG)).toEqual([
      'version', 'avatar', 'frame', 'layout', 'platform', 'motion', 'animation',
      'behavior', 'spawn', 'storage', 'play', 'preferences', 'privacy', 'onboarding',
    ]);
    expect(Object.keys(DEFAULT_CONFIG.avatar)).toEqual([
      'active_id', 'base_facing', 'size', 'min_size', 'max_size', 'size_step',
    ]);
  });

  it('passes the sanitiser unchanged, and the result shares nothing with it', () => {
    const config = sanitizeConfig();
    expect(config).toEqual(DEFAULT_CONFIG);
    config.avatar.size = 3;
    config.behavior.liveliness = 0;
    (config.layout as unknown as Record<string, unknown>).extra = 1;
    expect(DEFAULT_CONFIG.avatar.size).toBe(0.8);
    expect(DEFAULT_CONFIG.behavior.liveliness).toBe(0.5);
    expect(sanitizeConfig()).toEqual(DEFAULT_CONFIG);
  });
});

describe('mergeConfig', () => {
  it('replaces a section that is not a plain object by its defaults', () => {
    for (const avatar of [null, [1, 2], 5, 'x']) {
      expect(sanitizeConfig({ avatar }).avatar).toEqual(DEFAULT_CONFIG.avatar);
    }
  });

  it('carries unknown keys and unconverted leaves', () => {
    const merged = mergeConfig({ a: { b: 1 }, c: 2 }, { a: { b: 'x', z: [1] }, c: null, extra: { deep: true } });
    expect(merged).toEqual({ a: { b: 'x', z: [1] }, c: null, extra: { deep: true } });
  });

  it('returns the incoming value when the defaults are not a record', () => {
    expect(mergeConfig(3, 'x')).toBe('x');
    expect(mergeConfig(3, null)).toBe(3);
    expect(mergeConfig(3)).toEqual({});
  });

  it('ignores keys that would reach a prototype', () => {
    const incoming = JSON.parse(
      '{"__proto__": {"polluted": true}, "constructor": {"prototype": {"polluted": true}},' +
        ' "avatar": {"__proto__": {"polluted": true}, "size": 1}}',
    );
    const config = sanitizeConfig(incoming) as unknown as Record<string, unknown>;
    expect(({} as Record<string, unknown>).polluted).toBeUndefined();
    expect(Object.getPrototypeOf(config)).toBe(Object.prototype);
    expect(Object.getPrototypeOf(config.avatar)).toBe(Object.prototype);
    expect((config.avatar as Record<string, unknown>).polluted).toBeUndefined();
    expect(Object.hasOwn(config, 'constructor')).toBe(false);
    expect((config.avatar as Record<string, unknown>).size).toBe(1);
  });
});

describe('sanitizeConfig', () => {
  it('carries an unknown top-level key', () => {
    expect((sanitizeConfig({ future: { a: 1 } }) as unknown as Record<string, unknown>).future).toEqual({ a: 1 });
  });

  it.each([
    // frame: positive, whole counts at least 1
    ['frame.columns', 8.7, 8],
    ['frame.columns', 0, 8],
    ['frame.columns', -3, 8],
    ['frame.columns', 0.5, 1],
    ['frame.columns', '7.9', 7],
    ['frame.width', 'abc', 192],
    // layout: null converts to 0, which is then clamped or kept
    ['layout.bubble_scale', null, 0.5],
    ['layout.bubble_scale', 'abc', 0.7],
    ['layout.bubble_text_size', 40, 28],
    ['layout.margin', null, 0],
    ['layout.margin', -5, 24],
    ['layout.avatar_menu_offset_x', -30, -30],
    // avatar sizes
    ['avatar.max_size', 1.2, 4],
    ['avatar.max_size', 1.0, 4],
    ['avatar.max_size', 10, 4],
    ['avatar.size', 9, 4],
    ['avatar.size', -1, 0.2],
    ['avatar.size', 0, 0.2],
    ['avatar.size_step', 0, 0.05],
    ['avatar.base_facing', 'LEFT', 'left'],
    ['avatar.base_facing', ' left', 'right'],
    // motion
    ['motion.jump_velocity_y', 'x', -420],
    ['motion.horizontal_acceleration', 0, 0],
    ['motion.attach_speed', 0, 900],
    // animation
    ['animation.teleport_ms', 50, 100],
    ['animation.normal_speed', 0.05, 0.1],
    ['animation.normal_speed', -2, 1],
    // behavior
    ['behavior.liveliness', 3, 1],
    ['behavior.liveliness', '0.25', 0.25],
    ['behavior.liveliness', 'lively', 0.5],
    ['behavior.roam_sigma_ratio', 0.9, 0.5],
    ['behavior.roam_sigma_ratio', 0, 0.05],
    ['behavior.speed_jitter', 2, 0.75],
    ['behavior.speed_jitter', -1, 0.36],
    ['behavior.acceleration_jitter', 1, 0.85],
    ['behavior.rest_probability', -0.5, 0],
    ['behavior.free_rest_chatter_jitter_ms', 0, 0],
    // spawn and storage
    ['spawn.initial_x_max', 0, 240],
    ['storage.max_sprite_bytes', 1024.9, 1024],
    ['storage.max_sprite_bytes', -1, 33554432],
    // texts
    ['play.collectible_skin', 'BELL', 'bell'],
    ['play.collectible_skin', 'gem', 'coin'],
    ['preferences.language', ' zh-CN', 'en-US'],
    ['preferences.language', 'ZH-tw', 'zh-CN'],
    ['preferences.language', 'fr', 'en-US'],
    ['preferences.appearance', 'Light', 'light'],
    ['preferences.appearance', 'auto', 'dark'],
    // flags: only the exact boolean counts
    ['privacy.allow_screen_capture', 'false', true],
    ['privacy.allow_screen_capture', 0, true],
    ['privacy.allow_screen_capture', 'no', true],
    ['privacy.allow_screen_capture', false, false],
    ['onboarding.help_done', 'true', false],
    ['onboarding.help_done', true, true],
  ])('%s given %j gives %j', (path, value, expected) => {
    expect(read(sanitizeConfig(withPath(path, value)), path)).toBe(expected);
  });

  it('clamps each bound before the field that depends on it', () => {
    const animation = sanitizeConfig({ animation: { teleport_min_ms: 500, teleport_max_ms: 200 } }).animation;
    expect([animation.teleport_max_ms, animation.teleport_ms]).toEqual([500, 500]);

    const speed = sanitizeConfig({ animation: { normal_min_speed: 2, normal_max_speed: 1, normal_speed: 5 } }).animation;
    expect([speed.normal_max_speed, speed.normal_speed]).toEqual([2, 2]);
  });

  // The native load rule reads the same rows.
  const avatarSizes = JSON.parse(
    readFileSync(new URL('../../../tests/fixtures/shared/avatar_sizes.json', import.meta.url), 'utf8'),
  ) as { cases: { given: Record<string, number>; kept: Record<string, number> }[] };
  it.each(avatarSizes.cases)('keeps the avatar size bounds of $given as $kept', ({ given, kept }) => {
    const { min_size, max_size, size } = sanitizeConfig({ avatar: given }).avatar;
    expect({ min_size, max_size, size }).toEqual(kept);
  });

  it('leaves the fields that its readers check as they arrived', () => {
    const config = sanitizeConfig({
      version: 'eleven',
      avatar: { active_id: '' },
      motion: { standby_teleport_ms: -1 },
      behavior: { decision_min_ms: null, celebrate_ms: 'x' },
    });
    expect(config.version).toBe('eleven');
    expect(config.avatar.active_id).toBe('');
    expect(config.motion.standby_teleport_ms).toBe(-1);
    expect(config.behavior.decision_min_ms).toBeNull();
    expect(config.behavior.celebrate_ms).toBe('x');
  });

  it('leaves a natively loaded record unchanged', () => {
    const native = createDefaultConfig('en-US');
    native.avatar.size = 1.5;
    native.animation.teleport_ms = 1200;
    native.layout.bubble_scale = 1.1;
    native.play.collectible_skin = 'spark';
    expect(sanitizeConfig(JSON.parse(JSON.stringify(native)))).toEqual(native);
  });
});

describe('the pages variant', () => {
  it('keeps the liveliness, which livelinessValue bounds', () => {
    const config = sanitizePageConfig({ behavior: { liveliness: 7 } });
    expect(config.behavior.liveliness).toBe(7);
    expect(livelinessValue(config)).toBe(1);
    expect(livelinessValue(config, 'x')).toBe(0.5);
    expect(sanitizeConfig({ behavior: { liveliness: 7 } }).behavior.liveliness).toBe(1);
  });

  it('keeps the retired standby teleport duration positive', () => {
    expect(sanitizePageConfig({ motion: { standby_teleport_ms: -1 } }).motion.standby_teleport_ms).toBe(520);
  });

  it('otherwise applies the same rules', () => {
    const incoming = { frame: { columns: '7.9' }, layout: null, avatar: { max_size: 1 } };
    const page = sanitizePageConfig(incoming);
    const pet = sanitizeConfig(incoming);
    expect(page.frame.columns).toBe(7);
    expect(page.layout).toEqual(DEFAULT_CONFIG.layout);
    expect({ ...page, behavior: pet.behavior }).toEqual(pet);
  });
});

describe('field helpers', () => {
  it('read the field or the value given in its place', () => {
    const config = sanitizeConfig({ avatar: { size: 2 } });
    expect(avatarScale(config)).toBe(2);
    expect(avatarScale(config, 9)).toBe(4);
    expect(avatarScale(null)).toBe(0.8);
    expect(collectibleSkin()).toBe('coin');
    expect(collectibleSkin(null)).toBe('coin');
    expect(appLanguage('zh')).toBe('zh-CN');
  });

  it.each([
    [1.5, '1.50x'],
    [1, '1.00x'],
    [2, '2x'],
    [2.5, '2.5x'],
    [0.05, '0.05x'],
    [3, '3x'],
  ])('formatNormalSpeed(%s) = %s', (speed, text) => {
    expect(formatNormalSpeed(speed)).toBe(text);
  });

  it.each([
    [520, '0.5s'],
    [1000, '1.0s'],
    [3000, '3.0s'],
    [100, '0.1s'],
  ])('formatTeleportDuration(%s) = %s', (ms, text) => {
    expect(formatTeleportDuration(ms)).toBe(text);
  });
});
