// The geometry tables the pet page derives from its configuration, the style
// variables a configuration writes on the page, and the size rules of the
// rendered sprite. Pure: the page passes in the sanitised configuration and
// the current world.

import { type AppConfig, avatarScale, bubbleScale, bubbleTextSize } from '../../shared/config';

// The spritesheet cell in pixels and its grid.
export interface FrameTable {
  width: number;
  height: number;
  columns: number;
  rows: number;
}

// Window and bubble layout. `bubbleWidth` and `bubbleHeight` already carry
// the bubble scale.
export interface LayoutTable {
  margin: number;
  bubbleWidth: number;
  bubbleHeight: number;
  bubbleScale: number;
  bubbleTextSize: number;
  bubbleGap: number;
  bubbleTop: number;
}

// Other applications' windows as platforms.
export interface PlatformTable {
  refreshMs: number;
  retryMs: number;
  minWidth: number;
  minHeight: number;
  edgePadding: number;
}

// Fixed bounds of the rendered sprite: it keeps this much room to every side
// of the work area, and its window never exceeds the largest window size.
export const RENDER_LIMITS = Object.freeze({ screenPadding: 24, maxWindowSize: 4096 });

export function frameTable(config: AppConfig): FrameTable {
  const { width, height, columns, rows } = config.frame;
  return { width, height, columns, rows };
}

// Identifies a frame geometry: a change means the detected frames no longer
// fit the grid.
export function frameKey(frame: FrameTable): string {
  return `${frame.width}:${frame.height}:${frame.columns}:${frame.rows}`;
}

export function layoutTable(config: AppConfig): LayoutTable {
  const scale = bubbleScale(config, config.layout.bubble_scale);
  const textSize = bubbleTextSize(config, config.layout.bubble_text_size);
  return {
    margin: config.layout.margin,
    bubbleScale: scale,
    bubbleTextSize: textSize,
    bubbleWidth: config.layout.bubble_width * scale,
    bubbleHeight: config.layout.bubble_height * scale,
    bubbleGap: config.layout.bubble_gap,
    bubbleTop: config.layout.bubble_top,
  };
}

export function platformTable(config: AppConfig): PlatformTable {
  const platform = config.platform;
  return {
    refreshMs: platform.refresh_ms,
    retryMs: platform.retry_ms,
    minWidth: platform.min_width,
    minHeight: platform.min_height,
    edgePadding: platform.edge_padding,
  };
}

// Pixel values are written with at most three decimals, trailing zeros
// dropped, so equal sizes always give equal strings (the style cache relies
// on it).
export function px(value: number): string {
  const rounded = Math.round(value * 1000) / 1000;
  return `${Object.is(rounded, -0) ? 0 : rounded}px`;
}

// The root style variables a configuration writes: the cell size, the bubble
// look scaled by the bubble scale s and the text size t, and the teleport
// duration.
export function configStyleVariables(config: AppConfig): Record<string, string> {
  const s = bubbleScale(config, config.layout.bubble_scale);
  const t = bubbleTextSize(config, config.layout.bubble_text_size);
  return {
    '--frame-width': px(config.frame.width),
    '--frame-height': px(config.frame.height),
    '--bubble-scale': s.toFixed(3),
    '--bubble-padding-y': px(18 * s),
    '--bubble-padding-x': px(20 * s),
    '--bubble-radius': px(18 * s),
    '--bubble-font-size': px(t),
    '--bubble-progress-inset': px(10 * s),
    '--bubble-progress-bottom': px(7 * s),
    '--bubble-progress-height': px(Math.max(2, 3 * s)),
    '--bubble-progress-padding': px(10 * s),
    '--bubble-arrow-y': px(34 * s),
    '--bubble-arrow-side': px(10 * s),
    '--bubble-arrow-border': px(13 * s),
    '--bubble-arrow-fill': px(12 * s),
    '--bubble-arrow-border-offset': px(-13 * s),
    '--bubble-arrow-fill-offset': px(-11 * s),
    '--teleport-duration': `${config.animation.teleport_ms}ms`,
  };
}

// The size of the work area (a world has it).
export interface WorkAreaSize {
  width: number;
  height: number;
}

// The largest scale at which one cell still fits the work area less the
// padding on each side (never less than one cell) and a maximal window; never
// below the configured minimum size.
export function maxRenderedAvatarScale(config: AppConfig, frame: FrameTable, world: WorkAreaSize): number {
  const padding = 2 * RENDER_LIMITS.screenPadding;
  const limit = RENDER_LIMITS.maxWindowSize;
  const availableWidth = Math.min(limit, Math.max(frame.width, world.width - padding));
  const availableHeight = Math.min(limit, Math.max(frame.height, world.height - padding));
  return Math.max(config.avatar.min_size, Math.min(availableWidth / frame.width, availableHeight / frame.height));
}

// The configured size (or the given value) as drawn: never larger than what
// fits the work area.
export function renderedAvatarScale(
  config: AppConfig,
  frame: FrameTable,
  world: WorkAreaSize,
  value: unknown = config.avatar.size,
): number {
  return Math.min(avatarScale(config, value), maxRenderedAvatarScale(config, frame, world));
}

// The sprite box in points at a rendered scale.
export function spriteBox(frame: FrameTable, scale: number): { width: number; height: number } {
  return { width: frame.width * scale, height: frame.height * scale };
}
