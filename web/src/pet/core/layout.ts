// Layout maths of the pet window. The window is exactly as large as what it
// shows: the sprite plus the open overlays (bubble or composer, chat
// indicator and history, mini-game pieces, teleport vortices) with a margin
// around them. `computeLayout` finds that stage, places the pieces in it and
// the window on the screen so that the sprite lands at the pet's position.
// Everything here is pure; the layout engine and the page apply the results.

import type { LayoutTable } from './tables';
import type { Point, World } from './world';

export const CHAT_COMPOSER_WIDTH = 210;
export const CHAT_COMPOSER_HEIGHT = 34;
export const CHAT_COMPOSER_GAP = 4;
export const CHAT_INDICATOR_WIDTH = 30;
export const CHAT_INDICATOR_HEIGHT = 28;
export const CHAT_HISTORY_WIDTH = 280;
export const CHAT_HISTORY_HEIGHT = 220;
export const CHAT_HISTORY_GAP = 12;
export const TELEPORT_EFFECT_SIZE = 240;

// A bubble beside the sprite keeps this far from the world's top when it is
// placed above it.
const TOP_BUBBLE_CLEARANCE = 4;

export type LayoutPriority = 'background' | 'normal' | 'interactive';
export type LayoutInput = 'none' | 'preserve' | 'focus-chat' | 'focus-play';
export type LayoutVisibility = 'visible' | 'hidden' | 'auto';
export type BubbleSide = 'right' | 'left' | 'top' | 'bottom';
export type BubblePlacement = 'side' | 'top';

export const LAYOUT_PRIORITY: Readonly<Record<LayoutPriority, number>> = Object.freeze({
  background: 0,
  normal: 1,
  interactive: 2,
});

export const LAYOUT_INPUT_PRIORITY: Readonly<Record<LayoutInput, number>> = Object.freeze({
  none: 0,
  preserve: 1,
  'focus-chat': 2,
  'focus-play': 3,
});

// A layout request as callers write it; every field has a default.
export interface LayoutTransaction {
  reason?: string;
  visibility?: 'visible' | 'hidden';
  input?: LayoutInput;
  priority?: LayoutPriority;
  waitForReady?: boolean;
  skipHiddenLayout?: boolean;
}

export interface NormalizedLayoutTransaction {
  reason: string;
  visibility: LayoutVisibility;
  input: LayoutInput;
  priority: LayoutPriority;
  waitForReady: boolean;
  skipHiddenLayout: boolean;
}

function oneOf<T extends string>(value: unknown, table: Readonly<Record<T, number>>, fallback: T): T {
  return typeof value === 'string' && Object.hasOwn(table, value) ? (value as T) : fallback;
}

export function normalizeLayoutTransaction(
  transaction: LayoutTransaction | NormalizedLayoutTransaction | null | undefined = {},
): NormalizedLayoutTransaction {
  const t = (transaction ?? {}) as Partial<NormalizedLayoutTransaction>;
  const skipHiddenLayout = t.skipHiddenLayout === true;
  let visibility: LayoutVisibility;
  if (t.visibility === 'visible' || t.visibility === 'hidden' || t.visibility === 'auto') visibility = t.visibility;
  else visibility = skipHiddenLayout ? 'visible' : 'auto';
  return {
    reason: typeof t.reason === 'string' && t.reason !== '' ? t.reason : 'default',
    visibility,
    input: oneOf(t.input, LAYOUT_INPUT_PRIORITY, 'preserve'),
    priority: oneOf(t.priority, LAYOUT_PRIORITY, 'normal'),
    waitForReady: t.waitForReady === true,
    skipHiddenLayout,
  };
}

// True when b outranks a (b wins ties, being the newer request).
export function higherLayoutPriority(a: LayoutPriority, b: LayoutPriority): boolean {
  return LAYOUT_PRIORITY[b] >= LAYOUT_PRIORITY[a];
}

// Merges a newer request b into a pending request a.
export function mergeLayoutTransactions(
  a: LayoutTransaction | NormalizedLayoutTransaction | null | undefined,
  b: LayoutTransaction | NormalizedLayoutTransaction,
): NormalizedLayoutTransaction {
  const next = normalizeLayoutTransaction(b);
  if (!a) return next;
  const pending = normalizeLayoutTransaction(a);
  const winner = higherLayoutPriority(pending.priority, next.priority) ? next : pending;
  const input =
    LAYOUT_INPUT_PRIORITY[next.input] >= LAYOUT_INPUT_PRIORITY[pending.input] ? next.input : pending.input;
  return {
    reason: winner.reason,
    visibility: input === 'focus-play' ? 'visible' : winner.visibility,
    input,
    priority: winner.priority,
    waitForReady: pending.waitForReady || next.waitForReady,
    skipHiddenLayout: pending.skipHiddenLayout || next.skipHiddenLayout,
  };
}

export interface HideContext {
  mode: string;
  teleportRunning: boolean;
  skipNextStructuralHide: boolean;
}

// Whether a structural change hides the stage for a request that is not
// "hidden": never in play mode or for play focus, never for "visible"; for
// "auto" unless a teleport runs or the end of one asked to skip the hide.
export function layoutTransactionShouldHide(transaction: NormalizedLayoutTransaction, context: HideContext): boolean {
  if (context.mode === 'play' || transaction.input === 'focus-play') return false;
  if (transaction.visibility !== 'auto') return false;
  return !context.teleportRunning && !context.skipNextStructuralHide;
}

// ---------------------------------------------------------------------------
// Geometry

export interface Rect {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface SideRect extends Rect {
  side: BubbleSide;
}

export interface BubbleRequest {
  placement: BubblePlacement;
  width: number;
  height: number;
  composer: boolean;
}

// Everything the layout depends on, read from the page state by the caller.
export interface LayoutScene {
  world: World;
  x: number;
  y: number;
  spriteWidth: number;
  spriteHeight: number;
  layout: LayoutTable;
  // The bubble or composer when it is shown or still closing.
  bubble: BubbleRequest | null;
  chatIndicator: boolean;
  chatHistory: boolean;
  teleport: { from: Point; to: Point } | null;
  // Mini-game pieces in world points, each with the name of what it is
  // ("play-bounds", "play-platform", ...).
  gameRects: readonly GameRect[];
  // Set while a game is shown: the window box held so far (world points;
  // null when the game has just started). See `gameWindowBox`.
  gameWindow?: { held: Rect | null } | null;
}

export interface LayoutRecord {
  world: World;
  bubbleSide: BubbleSide;
  stageWidth: number;
  stageHeight: number;
  palX: number;
  palY: number;
  bubbleX: number;
  bubbleY: number;
  chatIndicatorX: number;
  chatIndicatorY: number;
  chatHistoryX: number;
  chatHistoryY: number;
  teleportOriginX: number;
  teleportOriginY: number;
  teleportDestinationX: number;
  teleportDestinationY: number;
  windowX: number;
  windowY: number;
  // What the window shows, in stage points: the sprite box and each open
  // overlay (used for the window's input and visible shape).
  pieces: LayoutPiece[];
  // While a game is shown: the box the window spans, in whole world points,
  // to be held by the next layouts of the same game.
  gameWindow: Rect | null;
}

export type LayoutPieceKind = 'sprite' | 'bubble' | 'chat-indicator' | 'chat-history' | 'teleport' | 'game';

export interface LayoutPiece extends Rect {
  kind: LayoutPieceKind;
  // For a game piece: which one it is.
  part?: string;
}

export interface GameRect extends Rect {
  kind?: string;
}

// Lowers to max after raising to min: on conflict the upper limit wins.
function within(value: number, min: number, max: number): number {
  return Math.min(Math.max(value, min), max);
}

// The bubble beside or above the sprite, relative to the sprite's top-left.
export function currentBubbleRect(scene: LayoutScene, bubble: BubbleRequest): SideRect {
  const { world, x, y, spriteWidth: W, spriteHeight: H, layout } = scene;
  const { width: w, height: h } = bubble;
  if (bubble.placement === 'top') {
    const relativeX = within(W / 2 - w / 2, world.left - x, world.right - x - w);
    if (y - h - layout.bubbleGap >= world.top + TOP_BUBBLE_CLEARANCE) {
      return { x: relativeX, y: -h - layout.bubbleGap, width: w, height: h, side: 'top' };
    }
    return { x: relativeX, y: H + layout.bubbleGap, width: w, height: h, side: 'bottom' };
  }
  const side = chooseBubbleSide(scene, w);
  const gap = bubble.composer ? CHAT_COMPOSER_GAP : layout.bubbleGap;
  const relativeX = side === 'right' ? W + gap : -w - gap;
  return { x: relativeX, y: layout.bubbleTop, width: w, height: h, side };
}

// Right of the sprite when there is room for the bubble, its gap and the
// margin there; otherwise left (the room on the left is not tested).
export function chooseBubbleSide(scene: LayoutScene, bubbleWidth: number): 'right' | 'left' {
  const room = scene.world.right - (scene.x + scene.spriteWidth);
  return room >= bubbleWidth + scene.layout.bubbleGap + scene.layout.margin ? 'right' : 'left';
}

export function currentChatHistoryRect(scene: LayoutScene): SideRect {
  const { world, x, y, spriteWidth: W, layout } = scene;
  const room = world.right - (x + W);
  const side = room >= CHAT_HISTORY_WIDTH + CHAT_HISTORY_GAP + layout.margin ? 'right' : 'left';
  const relativeX = side === 'right' ? W + CHAT_HISTORY_GAP : -CHAT_HISTORY_WIDTH - CHAT_HISTORY_GAP;
  const relativeY = within(0, world.top - y, world.bottom - y - CHAT_HISTORY_HEIGHT);
  return { x: relativeX, y: relativeY, width: CHAT_HISTORY_WIDTH, height: CHAT_HISTORY_HEIGHT, side };
}

export function currentChatIndicatorRect(scene: LayoutScene): Rect {
  const { world, y, spriteWidth: W, spriteHeight: H } = scene;
  return {
    x: W - 10,
    y: within(-8, world.top - y, H - CHAT_INDICATOR_HEIGHT),
    width: CHAT_INDICATOR_WIDTH,
    height: CHAT_INDICATOR_HEIGHT,
  };
}

export function computeLayout(scene: LayoutScene): LayoutRecord {
  const { world, x, y, spriteWidth: W, spriteHeight: H, layout } = scene;
  const relative: { kind: LayoutPieceKind; rect: Rect; part?: string }[] = [{ kind: 'sprite', rect: { x: 0, y: 0, width: W, height: H } }];

  const bubble = scene.bubble ? currentBubbleRect(scene, scene.bubble) : null;
  if (bubble) relative.push({ kind: 'bubble', rect: bubble });
  const indicator = scene.chatIndicator ? currentChatIndicatorRect(scene) : null;
  if (indicator) relative.push({ kind: 'chat-indicator', rect: indicator });
  const history = scene.chatIndicator && scene.chatHistory ? currentChatHistoryRect(scene) : null;
  if (history) relative.push({ kind: 'chat-history', rect: history });
  for (const rect of scene.gameRects) {
    relative.push({
      kind: 'game',
      rect: { x: rect.x - x, y: rect.y - y, width: rect.width, height: rect.height },
      ...(rect.kind ? { part: rect.kind } : {}),
    });
  }

  const centre = { x: W / 2, y: H / 2 };
  let origin = centre;
  let destination = centre;
  if (scene.teleport) {
    origin = { x: scene.teleport.from.x - x + W / 2, y: scene.teleport.from.y - y + H / 2 };
    destination = { x: scene.teleport.to.x - x + W / 2, y: scene.teleport.to.y - y + H / 2 };
    const half = TELEPORT_EFFECT_SIZE / 2;
    for (const point of [origin, destination]) {
      relative.push({
        kind: 'teleport',
        rect: { x: point.x - half, y: point.y - half, width: TELEPORT_EFFECT_SIZE, height: TELEPORT_EFFECT_SIZE },
      });
    }
  }

  let minX = Infinity;
  let minY = Infinity;
  let maxX = -Infinity;
  let maxY = -Infinity;
  for (const { rect } of relative) {
    minX = Math.min(minX, rect.x);
    minY = Math.min(minY, rect.y);
    maxX = Math.max(maxX, rect.x + rect.width);
    maxY = Math.max(maxY, rect.y + rect.height);
  }
  const margin = layout.margin;
  let palX = margin - minX;
  let palY = margin - minY;
  let stageWidth = maxX - minX + 2 * margin;
  let stageHeight = maxY - minY + 2 * margin;
  let gameWindow: Rect | null = null;
  if (scene.gameWindow) {
    const pieces = { x: x + minX, y: y + minY, width: maxX - minX, height: maxY - minY };
    gameWindow = gameWindowBox(pieces, margin, world, scene.gameWindow.held);
    palX = x - gameWindow.x;
    palY = y - gameWindow.y;
    stageWidth = gameWindow.width;
    stageHeight = gameWindow.height;
  }

  return {
    world,
    bubbleSide: bubble?.side ?? 'right',
    stageWidth,
    stageHeight,
    palX,
    palY,
    bubbleX: bubble ? palX + bubble.x : 0,
    bubbleY: bubble ? palY + bubble.y : 0,
    chatIndicatorX: indicator ? palX + indicator.x : 0,
    chatIndicatorY: indicator ? palY + indicator.y : 0,
    chatHistoryX: history ? palX + history.x : 0,
    chatHistoryY: history ? palY + history.y : 0,
    teleportOriginX: palX + origin.x,
    teleportOriginY: palY + origin.y,
    teleportDestinationX: palX + destination.x,
    teleportDestinationY: palY + destination.y,
    windowX: Math.round(x - palX),
    windowY: Math.round(y - palY),
    pieces: relative.map(({ kind, rect, part }) => ({
      kind,
      x: palX + rect.x,
      y: palY + rect.y,
      width: rect.width,
      height: rect.height,
      ...(part ? { part } : {}),
    })),
    gameWindow,
  };
}

// ---------------------------------------------------------------------------
// The window of a shown game

// How far past what it needs a game's window grows on a side that had to
// grow: a pet running out of the box grows it a few times, not at every step.
export const GAME_WINDOW_GROWTH = 64;

function rectRight(rect: Rect): number {
  return rect.x + rect.width;
}

function rectBottom(rect: Rect): number {
  return rect.y + rect.height;
}

function rectFrom(left: number, top: number, right: number, bottom: number): Rect {
  return { x: left, y: top, width: right - left, height: bottom - top };
}

// The window box of a shown game, in whole world points. Without a GPU each
// frame of the window costs in proportion to its area, and each change of
// its size repaints all of it. So the box is what the game's pieces need
// (their bounding box with the margin, the margin cut off at the world's
// edges, where nothing is shown), and while the game runs it only grows:
// it keeps the box held so far (`held`) and, where the pieces leave it,
// grows by `GAME_WINDOW_GROWTH` more on that side, though not past the world.
export function gameWindowBox(pieces: Rect, margin: number, world: World, held: Rect | null): Rect {
  // Whole points outward, after dropping what the sums of fractions leave
  // over (a sprite box ending at 1280.0000001 does not take another point).
  const floor = (value: number) => Math.floor(Math.round(value * 1000) / 1000);
  const ceil = (value: number) => Math.ceil(Math.round(value * 1000) / 1000);
  const left = floor(Math.min(pieces.x, Math.max(pieces.x - margin, world.left)));
  const top = floor(Math.min(pieces.y, Math.max(pieces.y - margin, world.top)));
  const right = ceil(Math.max(rectRight(pieces), Math.min(rectRight(pieces) + margin, world.right)));
  const bottom = ceil(Math.max(rectBottom(pieces), Math.min(rectBottom(pieces) + margin, world.bottom)));
  if (!held) return rectFrom(left, top, right, bottom);
  const grow = GAME_WINDOW_GROWTH;
  return rectFrom(
    left < held.x ? Math.min(left, Math.max(left - grow, Math.floor(world.left))) : held.x,
    top < held.y ? Math.min(top, Math.max(top - grow, Math.floor(world.top))) : held.y,
    right > rectRight(held) ? Math.max(right, Math.min(right + grow, Math.ceil(world.right))) : rectRight(held),
    bottom > rectBottom(held) ? Math.max(bottom, Math.min(bottom + grow, Math.ceil(world.bottom))) : rectBottom(held),
  );
}

// The window's size as sent to the native side: whole points, rounded up.
export function windowSize(layout: LayoutRecord): { width: number; height: number } {
  return { width: Math.ceil(layout.stageWidth), height: Math.ceil(layout.stageHeight) };
}

// A change that needs a window move: there was no layout, or the window's
// position or the stage's size differs.
export function layoutChanged(last: LayoutRecord | null, next: LayoutRecord): boolean {
  if (!last) return true;
  return (
    last.windowX !== next.windowX ||
    last.windowY !== next.windowY ||
    last.stageWidth !== next.stageWidth ||
    last.stageHeight !== next.stageHeight
  );
}

// A change of the stage's shape: its size or the sprite's place in it.
export function layoutStructuralChange(last: LayoutRecord | null, next: LayoutRecord): boolean {
  if (!last) return false;
  return (
    last.stageWidth !== next.stageWidth ||
    last.stageHeight !== next.stageHeight ||
    last.palX !== next.palX ||
    last.palY !== next.palY
  );
}
