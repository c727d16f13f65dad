// The pages' own copy of the application configuration: its defaults and the
// sanitiser that turns whatever arrives (a `get_config` result, a
// "pal-config-changed" payload, or nothing) into a complete record whose
// numbers are all usable. The pet page and the auxiliary pages share this
// module; they differ in one rule only (see `sanitizePageConfig`).
//
// Everything here is pure: no clock, no storage, no DOM. The one outside fact,
// the browser language behind the language default, is read once when the
// module loads and can be given explicitly through `createDefaultConfig`.

import {
  AVATAR_SIZE_BOUNDS,
  BUBBLE_SCALE_LIMIT,
  BUBBLE_TEXT_SIZE_LIMIT,
  type ConfigLimit,
  LIVELINESS_LIMIT,
  SMALLEST_AVATAR_MAX_SIZE,
} from './generated/configLimits';

export type AppLanguage = 'zh-CN' | 'en-US';
export type AppAppearance = 'light' | 'dark';
export type BaseFacing = 'left' | 'right';
export type CollectibleSkin = 'coin' | 'bell' | 'spark';

// Fields typed `unknown` are carried through the sanitiser as they arrive;
// their readers apply a fallback where they use them.
export interface AvatarConfig {
  active_id: unknown;
  base_facing: BaseFacing;
  size: number;
  min_size: number;
  max_size: number;
  size_step: number;
}

export interface FrameConfig {
  width: number;
  height: number;
  columns: number;
  rows: number;
}

export interface LayoutConfig {
  margin: number;
  bubble_width: number;
  bubble_height: number;
  bubble_scale: number;
  bubble_text_size: number;
  bubble_gap: number;
  bubble_top: number;
  avatar_menu_width: number;
  avatar_menu_height: number;
  avatar_menu_offset_x: number;
  avatar_menu_offset_y: number;
}

export interface PlatformConfig {
  refresh_ms: number;
  retry_ms: number;
  min_width: number;
  min_height: number;
  edge_padding: number;
}

export interface MotionConfig {
  initial_speed_x: number;
  default_run_speed_x: number;
  free_entry_speed_x: number;
  attach_speed: number;
  vertical_acceleration: number;
  horizontal_acceleration: number;
  jump_velocity_y: number;
  wall_climb_speed: number;
  standby_teleport_ms: unknown;
}

export interface AnimationConfig {
  normal_speed: number;
  normal_min_speed: number;
  normal_max_speed: number;
  normal_speed_step: number;
  teleport_ms: number;
  teleport_min_ms: number;
  teleport_max_ms: number;
  teleport_step_ms: number;
}

export interface BehaviorConfig<Liveliness = number> {
  decision_min_ms: unknown;
  decision_jitter_ms: unknown;
  liveliness: Liveliness;
  idle_probability: number;
  pause_min_ms: unknown;
  pause_jitter_ms: unknown;
  floor_jump_probability: number;
  desktop_corner_climb_probability: number;
  roam_sigma_ratio: number;
  rest_probability: number;
  local_jump_probability: number;
  arc_jump_probability: number;
  platform_switch_probability: number;
  speed_jitter: number;
  acceleration_jitter: number;
  free_rest_chatter_probability: number;
  free_rest_chatter_min_gap_ms: number;
  free_rest_chatter_jitter_ms: number;
  bubble_close_ms: unknown;
  avatar_menu_close_ms: unknown;
  celebrate_ms: unknown;
}

export interface SpawnConfig {
  initial_x_ratio: number;
  initial_x_min: number;
  initial_x_max: number;
}

export interface StorageConfig {
  max_sprite_bytes: number;
}

export interface PlayConfig {
  collectible_skin: CollectibleSkin;
}

export interface PreferencesConfig {
  language: AppLanguage;
  appearance: AppAppearance;
}

export interface PrivacyConfig {
  allow_screen_capture: boolean;
}

export interface OnboardingConfig {
  help_done: boolean;
}

// The pet page's sanitised configuration. Keys unknown to the defaults are
// carried through at run time but are not part of the type.
export interface AppConfig<Liveliness = number> {
  version: unknown;
  avatar: AvatarConfig;
  frame: FrameConfig;
  layout: LayoutConfig;
  platform: PlatformConfig;
  motion: MotionConfig;
  animation: AnimationConfig;
  behavior: BehaviorConfig<Liveliness>;
  spawn: SpawnConfig;
  storage: StorageConfig;
  play: PlayConfig;
  preferences: PreferencesConfig;
  privacy: PrivacyConfig;
  onboarding: OnboardingConfig;
}

// The auxiliary pages' sanitised configuration: the liveliness stays as it
// arrived (read it through `livelinessValue`).
export type PageConfig = AppConfig<unknown>;

type DeepReadonly<T> = { readonly [K in keyof T]: T[K] extends object ? DeepReadonly<T[K]> : T[K] };

export const PLAY_COLLECTIBLE_SKINS: readonly CollectibleSkin[] = Object.freeze(['coin', 'bell', 'spark']);
// The ranges the native configuration keeps, written by the build from its table.
export const BUBBLE_SCALE_MIN = BUBBLE_SCALE_LIMIT.low;
export const BUBBLE_SCALE_MAX = BUBBLE_SCALE_LIMIT.high;
export const BUBBLE_TEXT_SIZE_MIN = BUBBLE_TEXT_SIZE_LIMIT.low;
export const BUBBLE_TEXT_SIZE_MAX = BUBBLE_TEXT_SIZE_LIMIT.high;

// Keys that would reach an object's prototype when assigned; a merge never
// copies them from incoming data.
const UNSAFE_KEYS: ReadonlySet<string> = new Set(['__proto__', 'constructor', 'prototype']);

// ---------------------------------------------------------------------------
// Defaults

// Builds the default record. The language default follows the browser
// language: "zh-CN" for any language starting with "zh" (in any case),
// "en-US" otherwise and when there is none.
export function createDefaultConfig(browserLanguage?: unknown): AppConfig {
  return {
    version: 11,
    avatar: {
      active_id: 'ruruka',
      base_facing: 'right',
      size: 0.8,
      min_size: 0.2,
      max_size: 4,
      size_step: 0.05,
    },
    frame: { width: 192, height: 208, columns: 8, rows: 9 },
    layout: {
      margin: 24,
      bubble_width: 236,
      bubble_height: 88,
      bubble_scale: 0.7,
      bubble_text_size: 12,
      bubble_gap: 16,
      bubble_top: 44,
      avatar_menu_width: 240,
      avatar_menu_height: 380,
      avatar_menu_offset_x: 10,
      avatar_menu_offset_y: 16,
    },
    platform: { refresh_ms: 1200, retry_ms: 3000, min_width: 160, min_height: 120, edge_padding: 10 },
    motion: {
      initial_speed_x: 118,
      default_run_speed_x: 110,
      free_entry_speed_x: 130,
      attach_speed: 900,
      vertical_acceleration: 800,
      horizontal_acceleration: 600,
      jump_velocity_y: -420,
      wall_climb_speed: 70,
      standby_teleport_ms: 520,
    },
    animation: {
      normal_speed: 1,
      normal_min_speed: 0.1,
      normal_max_speed: 3,
      normal_speed_step: 0.05,
      teleport_ms: 520,
      teleport_min_ms: 100,
      teleport_max_ms: 3000,
      teleport_step_ms: 100,
    },
    behavior: {
      decision_min_ms: 1300,
      decision_jitter_ms: 2600,
      liveliness: 0.5,
      idle_probability: 0.18,
      pause_min_ms: 650,
      pause_jitter_ms: 900,
      floor_jump_probability: 0.2,
      desktop_corner_climb_probability: 0.66,
      roam_sigma_ratio: 0.26,
      rest_probability: 0.24,
      local_jump_probability: 0.16,
      arc_jump_probability: 0.16,
      platform_switch_probability: 0.12,
      speed_jitter: 0.36,
      acceleration_jitter: 0.48,
      free_rest_chatter_probability: 0.36,
      free_rest_chatter_min_gap_ms: 9000,
      free_rest_chatter_jitter_ms: 18000,
      bubble_close_ms: 240,
      avatar_menu_close_ms: 180,
      celebrate_ms: 720,
    },
    spawn: { initial_x_ratio: 0.18, initial_x_min: 32, initial_x_max: 240 },
    storage: { max_sprite_bytes: 33554432 },
    play: { collectible_skin: 'coin' },
    preferences: { language: languageFromText(browserLanguage), appearance: 'dark' },
    privacy: { allow_screen_capture: true },
    onboarding: { help_done: false },
  };
}

// The web view's preferred language, read once. Absent outside a browser.
function browserLanguage(): string | undefined {
  const nav = (globalThis as { navigator?: { language?: unknown } }).navigator;
  return typeof nav?.language === 'string' ? nav.language : undefined;
}

function deepFreeze<T>(value: T): DeepReadonly<T> {
  if (isPlainObject(value)) {
    for (const key of Object.keys(value)) deepFreeze(value[key]);
    Object.freeze(value);
  }
  return value as DeepReadonly<T>;
}

// The page's defaults. Frozen: they never change at run time, and a stray
// write into them fails loudly instead of changing every later sanitise.
export const DEFAULT_CONFIG: DeepReadonly<AppConfig> = deepFreeze(createDefaultConfig(browserLanguage()));

// ---------------------------------------------------------------------------
// Number helpers

// The language's standard number conversion ("12" -> 12, true -> 1,
// null and "" -> 0, anything unconvertible -> NaN), never throwing.
export function toNumber(value: unknown): number {
  if (typeof value === 'number') return value;
  try {
    return Number(value);
  } catch {
    return Number.NaN;
  }
}

// The text of a value; absent values give "", never throwing.
export function toText(value: unknown): string {
  if (value === undefined || value === null) return '';
  if (typeof value === 'string') return value;
  try {
    return String(value);
  } catch {
    return '';
  }
}

export function finiteNumber(value: unknown, fallback: number): number {
  const number = toNumber(value);
  return Number.isFinite(number) ? number : fallback;
}

export function positiveNumber(value: unknown, fallback: number): number {
  const number = finiteNumber(value, fallback);
  return number > 0 ? number : fallback;
}

export function nonNegativeNumber(value: unknown, fallback: number): number {
  const number = finiteNumber(value, fallback);
  return number >= 0 ? number : fallback;
}

// Raises to min, then lowers to max: when min exceeds max the result is max.
export function clamp(value: number, min: number, max: number): number {
  return Math.min(Math.max(value, min), max);
}

// A value kept within a native range; one that is not a finite number
// becomes the range's fallback.
function limited(value: unknown, limit: ConfigLimit): number {
  return clamp(finiteNumber(value, limit.fallback), limit.low, limit.high);
}

export function probabilityNumber(value: unknown, fallback: number): number {
  return clamp(finiteNumber(value, fallback), 0, 1);
}

function wholeCount(value: unknown, fallback: number): number {
  return Math.max(1, Math.floor(positiveNumber(value, fallback)));
}

// ---------------------------------------------------------------------------
// Field helpers. Each takes the configuration (sanitised or not) and
// optionally a value standing in for the field it reads.

function field(config: unknown, section: string, key: string): unknown {
  if (!isPlainObject(config)) return undefined;
  const part = config[section];
  return isPlainObject(part) ? part[key] : undefined;
}

export function avatarBaseFacing(config: unknown, value: unknown = field(config, 'avatar', 'base_facing')): BaseFacing {
  return toText(value).toLowerCase() === 'left' ? 'left' : 'right';
}

export function avatarFacingSign(config: unknown, value: unknown = field(config, 'avatar', 'base_facing')): 1 | -1 {
  return avatarBaseFacing(config, value) === 'left' ? -1 : 1;
}

// The avatar's least size as the native side keeps it: within the size
// bounds, the bounds' fallback when it is not a positive number.
function avatarMinSize(value: unknown): number {
  return clamp(positiveNumber(value, AVATAR_SIZE_BOUNDS.lowFallback), AVATAR_SIZE_BOUNDS.floor, AVATAR_SIZE_BOUNDS.ceiling);
}

// The avatar's size as the native side keeps it: the default when it is
// not a number, else within the size bounds (a size of 0 or less is the
// least size).
export function avatarScale(config: unknown, value: unknown = field(config, 'avatar', 'size')): number {
  const defaults = DEFAULT_CONFIG.avatar;
  const low = avatarMinSize(field(config, 'avatar', 'min_size'));
  const high = Math.max(low, positiveNumber(field(config, 'avatar', 'max_size'), defaults.max_size));
  return clamp(finiteNumber(value, defaults.size), low, high);
}

export function bubbleScale(config: unknown, value: unknown = field(config, 'layout', 'bubble_scale')): number {
  return limited(value, BUBBLE_SCALE_LIMIT);
}

export function bubbleTextSize(config: unknown, value: unknown = field(config, 'layout', 'bubble_text_size')): number {
  return limited(value, BUBBLE_TEXT_SIZE_LIMIT);
}

export function normalAnimationSpeed(
  config: unknown,
  value: unknown = field(config, 'animation', 'normal_speed'),
): number {
  const defaults = DEFAULT_CONFIG.animation;
  const low = positiveNumber(field(config, 'animation', 'normal_min_speed'), defaults.normal_min_speed);
  const high = Math.max(low, positiveNumber(field(config, 'animation', 'normal_max_speed'), defaults.normal_max_speed));
  return clamp(positiveNumber(value, defaults.normal_speed), low, high);
}

export function teleportDurationMs(config: unknown, value: unknown = field(config, 'animation', 'teleport_ms')): number {
  const defaults = DEFAULT_CONFIG.animation;
  const low = positiveNumber(field(config, 'animation', 'teleport_min_ms'), defaults.teleport_min_ms);
  const high = Math.max(low, positiveNumber(field(config, 'animation', 'teleport_max_ms'), defaults.teleport_max_ms));
  return clamp(positiveNumber(value, defaults.teleport_ms), low, high);
}

// The liveliness as the pages show and send it: finite (else 0.5), within 0..1.
export function livelinessValue(config: unknown, value: unknown = field(config, 'behavior', 'liveliness')): number {
  return limited(value, LIVELINESS_LIMIT);
}

export function collectibleSkin(value: unknown = 'coin'): CollectibleSkin {
  const text = toText(value).toLowerCase();
  return PLAY_COLLECTIBLE_SKINS.find((skin) => skin === text) ?? 'coin';
}

function languageFromText(value: unknown): AppLanguage {
  return toText(value).toLowerCase().startsWith('zh') ? 'zh-CN' : 'en-US';
}

export function appLanguage(value: unknown = DEFAULT_CONFIG.preferences.language): AppLanguage {
  return languageFromText(value);
}

export function appAppearance(value: unknown = 'dark'): AppAppearance {
  return toText(value).toLowerCase() === 'light' ? 'light' : 'dark';
}

// Milliseconds as seconds with one decimal: 520 -> "0.5s".
export function formatTeleportDuration(milliseconds: number): string {
  return `${(milliseconds / 1000).toFixed(1)}s`;
}

// Two decimals below 2, one from 2 on, a final ".0" dropped:
// 1 -> "1.00x", 2 -> "2x", 2.5 -> "2.5x".
export function formatNormalSpeed(speed: number): string {
  const text = speed >= 2 ? speed.toFixed(1) : speed.toFixed(2);
  return `${text.replace(/\.0$/, '')}x`;
}

// ---------------------------------------------------------------------------
// Record helpers

export function isPlainObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

// Copies a record, and every plain-object value in it, so that no object of
// the result is shared with the source.
function copyRecord(source: Record<string, unknown>): Record<string, unknown> {
  const copy: Record<string, unknown> = {};
  for (const key of Object.keys(source)) {
    if (UNSAFE_KEYS.has(key)) continue;
    const value = source[key];
    copy[key] = isPlainObject(value) ? copyRecord(value) : value;
  }
  return copy;
}

// Deep merge, incoming wins. A missing section or field keeps its default; a
// section that arrives as anything but a plain object gets its defaults; keys
// unknown to the defaults are carried through; leaves arrive unconverted.
// The result shares no object with the defaults, and keys that would reach a
// prototype ("__proto__", "constructor", "prototype") are ignored.
export function mergeConfig(defaults: unknown, incoming: unknown = {}): unknown {
  if (!isPlainObject(defaults)) return incoming ?? defaults;
  const result = copyRecord(defaults);
  if (!isPlainObject(incoming)) return result;
  for (const key of Object.keys(incoming)) {
    if (UNSAFE_KEYS.has(key)) continue;
    const base = Object.hasOwn(defaults, key) ? defaults[key] : undefined;
    result[key] = isPlainObject(base) ? mergeConfig(base, incoming[key]) : incoming[key];
  }
  return result;
}

type ConfigVariant = 'pet' | 'page';

function sanitize(incoming: unknown, variant: ConfigVariant): AppConfig<unknown> {
  const config = mergeConfig(DEFAULT_CONFIG, incoming) as unknown as AppConfig<unknown>;
  const d = DEFAULT_CONFIG;

  const frame = config.frame;
  frame.width = positiveNumber(frame.width, d.frame.width);
  frame.height = positiveNumber(frame.height, d.frame.height);
  frame.columns = wholeCount(frame.columns, d.frame.columns);
  frame.rows = wholeCount(frame.rows, d.frame.rows);

  const layout = config.layout;
  layout.margin = nonNegativeNumber(layout.margin, d.layout.margin);
  layout.bubble_width = positiveNumber(layout.bubble_width, d.layout.bubble_width);
  layout.bubble_height = positiveNumber(layout.bubble_height, d.layout.bubble_height);
  layout.bubble_scale = bubbleScale(config, layout.bubble_scale);
  layout.bubble_text_size = bubbleTextSize(config, layout.bubble_text_size);
  layout.bubble_gap = nonNegativeNumber(layout.bubble_gap, d.layout.bubble_gap);
  layout.bubble_top = nonNegativeNumber(layout.bubble_top, d.layout.bubble_top);
  layout.avatar_menu_width = positiveNumber(layout.avatar_menu_width, d.layout.avatar_menu_width);
  layout.avatar_menu_height = positiveNumber(layout.avatar_menu_height, d.layout.avatar_menu_height);
  layout.avatar_menu_offset_x = finiteNumber(layout.avatar_menu_offset_x, d.layout.avatar_menu_offset_x);
  layout.avatar_menu_offset_y = finiteNumber(layout.avatar_menu_offset_y, d.layout.avatar_menu_offset_y);

  const platform = config.platform;
  platform.refresh_ms = positiveNumber(platform.refresh_ms, d.platform.refresh_ms);
  platform.retry_ms = positiveNumber(platform.retry_ms, d.platform.retry_ms);
  platform.min_width = positiveNumber(platform.min_width, d.platform.min_width);
  platform.min_height = positiveNumber(platform.min_height, d.platform.min_height);
  platform.edge_padding = nonNegativeNumber(platform.edge_padding, d.platform.edge_padding);

  // Each bound is written before the field that is clamped by it.
  const avatar = config.avatar;
  avatar.min_size = avatarMinSize(avatar.min_size);
  let maxSize = positiveNumber(avatar.max_size, AVATAR_SIZE_BOUNDS.ceiling);
  if (maxSize <= SMALLEST_AVATAR_MAX_SIZE) maxSize = AVATAR_SIZE_BOUNDS.ceiling;
  avatar.max_size = clamp(maxSize, avatar.min_size, AVATAR_SIZE_BOUNDS.ceiling);
  avatar.size_step = positiveNumber(avatar.size_step, d.avatar.size_step);
  avatar.size = avatarScale(config, avatar.size);
  avatar.base_facing = avatarBaseFacing(config, avatar.base_facing);

  const motion = config.motion;
  motion.default_run_speed_x = positiveNumber(motion.default_run_speed_x, d.motion.default_run_speed_x);
  motion.free_entry_speed_x = positiveNumber(motion.free_entry_speed_x, d.motion.free_entry_speed_x);
  motion.initial_speed_x = positiveNumber(motion.initial_speed_x, d.motion.initial_speed_x);
  motion.attach_speed = positiveNumber(motion.attach_speed, d.motion.attach_speed);
  motion.vertical_acceleration = positiveNumber(motion.vertical_acceleration, d.motion.vertical_acceleration);
  motion.horizontal_acceleration = nonNegativeNumber(motion.horizontal_acceleration, d.motion.horizontal_acceleration);
  motion.jump_velocity_y = finiteNumber(motion.jump_velocity_y, d.motion.jump_velocity_y);
  motion.wall_climb_speed = positiveNumber(motion.wall_climb_speed, d.motion.wall_climb_speed);
  if (variant === 'page') {
    motion.standby_teleport_ms = positiveNumber(motion.standby_teleport_ms, d.motion.standby_teleport_ms as number);
  }

  const animation = config.animation;
  animation.normal_min_speed = positiveNumber(animation.normal_min_speed, d.animation.normal_min_speed);
  animation.normal_max_speed = Math.max(
    animation.normal_min_speed,
    positiveNumber(animation.normal_max_speed, d.animation.normal_max_speed),
  );
  animation.normal_speed_step = positiveNumber(animation.normal_speed_step, d.animation.normal_speed_step);
  animation.normal_speed = normalAnimationSpeed(config, animation.normal_speed);
  animation.teleport_min_ms = positiveNumber(animation.teleport_min_ms, d.animation.teleport_min_ms);
  animation.teleport_max_ms = Math.max(
    animation.teleport_min_ms,
    positiveNumber(animation.teleport_max_ms, d.animation.teleport_max_ms),
  );
  animation.teleport_step_ms = positiveNumber(animation.teleport_step_ms, d.animation.teleport_step_ms);
  animation.teleport_ms = teleportDurationMs(config, animation.teleport_ms);

  const behavior = config.behavior;
  if (variant === 'pet') behavior.liveliness = probabilityNumber(behavior.liveliness, d.behavior.liveliness);
  behavior.idle_probability = probabilityNumber(behavior.idle_probability, d.behavior.idle_probability);
  behavior.floor_jump_probability = probabilityNumber(behavior.floor_jump_probability, d.behavior.floor_jump_probability);
  behavior.desktop_corner_climb_probability = probabilityNumber(
    behavior.desktop_corner_climb_probability,
    d.behavior.desktop_corner_climb_probability,
  );
  behavior.rest_probability = probabilityNumber(behavior.rest_probability, d.behavior.rest_probability);
  behavior.local_jump_probability = probabilityNumber(behavior.local_jump_probability, d.behavior.local_jump_probability);
  behavior.arc_jump_probability = probabilityNumber(behavior.arc_jump_probability, d.behavior.arc_jump_probability);
  behavior.platform_switch_probability = probabilityNumber(
    behavior.platform_switch_probability,
    d.behavior.platform_switch_probability,
  );
  behavior.free_rest_chatter_probability = probabilityNumber(
    behavior.free_rest_chatter_probability,
    d.behavior.free_rest_chatter_probability,
  );
  behavior.roam_sigma_ratio = clamp(finiteNumber(behavior.roam_sigma_ratio, d.behavior.roam_sigma_ratio), 0.05, 0.5);
  behavior.speed_jitter = clamp(nonNegativeNumber(behavior.speed_jitter, d.behavior.speed_jitter), 0, 0.75);
  behavior.acceleration_jitter = clamp(
    nonNegativeNumber(behavior.acceleration_jitter, d.behavior.acceleration_jitter),
    0,
    0.85,
  );
  behavior.free_rest_chatter_min_gap_ms = positiveNumber(
    behavior.free_rest_chatter_min_gap_ms,
    d.behavior.free_rest_chatter_min_gap_ms,
  );
  behavior.free_rest_chatter_jitter_ms = nonNegativeNumber(
    behavior.free_rest_chatter_jitter_ms,
    d.behavior.free_rest_chatter_jitter_ms,
  );

  const spawn = config.spawn;
  spawn.initial_x_ratio = nonNegativeNumber(spawn.initial_x_ratio, d.spawn.initial_x_ratio);
  spawn.initial_x_min = nonNegativeNumber(spawn.initial_x_min, d.spawn.initial_x_min);
  spawn.initial_x_max = positiveNumber(spawn.initial_x_max, d.spawn.initial_x_max);

  config.storage.max_sprite_bytes = wholeCount(config.storage.max_sprite_bytes, d.storage.max_sprite_bytes);

  config.play.collectible_skin = collectibleSkin(config.play.collectible_skin);
  config.preferences.language = appLanguage(config.preferences.language);
  config.preferences.appearance = appAppearance(config.preferences.appearance);

  config.privacy.allow_screen_capture = (config.privacy.allow_screen_capture as unknown) !== false;
  config.onboarding.help_done = (config.onboarding.help_done as unknown) === true;

  return config;
}

// The pet page's sanitiser: a new, complete record with every numeric field
// it uses within range; the liveliness is clamped to 0..1.
export function sanitizeConfig(incoming: unknown = {}): AppConfig {
  return sanitize(incoming, 'pet') as AppConfig;
}

// The auxiliary pages' sanitiser. Same record and rules as `sanitizeConfig`,
// except that the liveliness is left as it arrived (the pages read it through
// `livelinessValue`) and the retired `motion.standby_teleport_ms` is kept
// positive. Pages import it as `sanitizeConfig`.
export function sanitizePageConfig(incoming: unknown = {}): PageConfig {
  return sanitize(incoming, 'page');
}
