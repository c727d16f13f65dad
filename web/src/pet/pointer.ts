// The mouse on the pet: dragging it (from the page's own pointer events or
// from the native listener's global mouse events, whichever reports a press
// first), a click (standby opens or closes the composer), the release into
// free physics, the right-click joke and the wheel resize while the pet is
// held, saved once the wheel rests. The drag rules are core/pointer/drag;
// this module feeds them the page's events and applies the result.

import { closeVisibleBubble, setAiChatActive } from './bubbleView';
import { clearChatAttachments, showChatComposer } from './composer';
import type { PetContext } from './context';
import { registerFeature, type PointerFeature } from './features';
import {
  adoptLocalPress,
  AVATAR_SIZE_PERSIST_DELAY_MS,
  beginDrag,
  finishDrag,
  isPointInsidePal,
  isStaleDragMove,
  readDrag,
  resizeAroundPointer,
  RIGHT_CLICK_ECHO_MS,
  updateDrag,
  wheelResizeTarget,
  type Box,
  type DragBounds,
  type DragSource,
} from './core/pointer/drag';
import { placeAt } from './core/place';
import type { Point } from './core/world';
import { showFreeInteractionJoke } from './chatterView';
import { getWorld, maxRenderedScale, palHeight, palWidth } from './geometry';
import { releaseAfterDrag } from './roaming';
import { applySpriteGeometry } from './cssSprite';
import { setAction } from './spriteView';
import { hideAvatarMenu } from './menus';
import { keepInsideWorld } from './desktopWorld';

// A global press whose report comes this soon after a page press is the
// same press seen twice (the page saw it on the sprite first).
export const GLOBAL_PRESS_ECHO_MS = 400;

export function palBox(ctx: PetContext): Box {
  return { ...placeAt(ctx.state, ctx.env.clock()), width: palWidth(ctx), height: palHeight(ctx) };
}

function palSize(ctx: PetContext) {
  return { width: palWidth(ctx), height: palHeight(ctx) };
}

function dragBounds(ctx: PetContext): DragBounds {
  return { world: getWorld(ctx), ...palSize(ctx) };
}

export function screenPointFromEvent(event: { screenX: number; screenY: number }): Point {
  return { x: event.screenX, y: event.screenY };
}

function lastPointerPoint(ctx: PetContext): Point | null {
  const last = ctx.state.lastPointer;
  return last ? { x: last.screenX, y: last.screenY } : null;
}

// The cursor from the native side; else, with `fallback`, the last pointer
// the page saw; else null.
export async function getGlobalCursorPoint(ctx: PetContext, { fallback }: { fallback: boolean }): Promise<Point | null> {
  try {
    const answer = await ctx.env.bridge.invoke('get_cursor_position');
    if (answer && answer.available === true && Number.isFinite(answer.x) && Number.isFinite(answer.y)) {
      return { x: answer.x, y: answer.y };
    }
  } catch (error) {
    ctx.env.log.debug('Cursor position unavailable:', error);
  }
  return fallback ? lastPointerPoint(ctx) : null;
}

// Standby: a click on the pet opens the composer, or closes whatever the
// bubble shows.
export function toggleBubble(ctx: PetContext): void {
  const { state } = ctx;
  hideAvatarMenu(ctx);
  if (!state.bubbleVisible && !state.aiChat.active) {
    showChatComposer(ctx);
    return;
  }
  state.bubbleVisible = false;
  state.bubblePlacement = 'side';
  closeVisibleBubble(ctx, ctx.env.clock());
  state.aiChat.historyVisible = false;
  clearChatAttachments(ctx);
  setAiChatActive(ctx, false);
  ctx.features.chatSessions.refreshUi();
  void ctx.requestLayout({ reason: 'bubble-close', visibility: 'hidden', priority: 'interactive' });
}

export class PointerController {
  private persistTimer: unknown = null;
  // When the page last saw a left press or a context menu on the pet.
  private lastLocalPressAt = Number.NEGATIVE_INFINITY;
  private lastLocalContextMenuAt = Number.NEGATIVE_INFINITY;

  constructor(private readonly ctx: PetContext) {}

  private now(): number {
    return this.ctx.env.clock();
  }

  beginPalDrag(point: Point | null, options: { source: DragSource; pointerId?: number | null }): boolean {
    const started = beginDrag(this.ctx.state, point, options, this.now());
    if (started) this.ctx.wake();
    return started;
  }

  updatePalDrag(point: Point | null): void {
    const { ctx } = this;
    if (!updateDrag(ctx.state, point, this.now(), dragBounds(ctx))) return;
    void ctx.requestLayout({ reason: 'pal-drag', visibility: 'visible', priority: 'background' });
  }

  finishPalDrag(point: Point | null): void {
    const { ctx } = this;
    const { state } = ctx;
    const now = this.now();
    const end = finishDrag(state, point, now, dragBounds(ctx));
    if (!end) return;
    if (end.pointerId !== null) {
      try {
        ctx.elements.pal?.releasePointerCapture(end.pointerId);
      } catch {
        // The capture is already gone.
      }
    }
    if (state.mode === 'standby') {
      setAction(ctx, 'waiting');
      if (end.click) toggleBubble(ctx);
    } else if (end.click) {
      setAction(ctx, 'idle');
    } else if (state.mode === 'play' && state.playGame.mode === 'basketToss') {
      ctx.features.games.releaseBasketThrow(end.velocityX, end.velocityY);
    } else {
      releaseAfterDrag(ctx, now);
    }
    void ctx.requestLayout({ reason: 'pal-drag-finish', visibility: 'visible' });
    ctx.wake();
  }

  onPointerDown(event: PointerEvent): void {
    const { ctx } = this;
    if (event.button !== 0) return;
    const now = this.now();
    this.lastLocalPressAt = now;
    if (ctx.state.teleport) return;
    const point = screenPointFromEvent(event);
    const drag = readDrag(ctx.state);
    let started: boolean;
    if (drag) {
      // The global report of this press came first (the page was busy).
      started = now - drag.startedAt < GLOBAL_PRESS_ECHO_MS && adoptLocalPress(ctx.state, point, event.pointerId, dragBounds(ctx));
      if (started) void ctx.requestLayout({ reason: 'pal-drag', visibility: 'visible', priority: 'background' });
    } else {
      if (ctx.state.mode === 'play') ctx.features.play.focusKeyboard();
      started = this.beginPalDrag(point, { source: 'local', pointerId: event.pointerId });
    }
    if (started) {
      try {
        ctx.elements.pal?.setPointerCapture(event.pointerId);
      } catch {
        // Without the capture the global events carry the drag.
      }
    }
    event.preventDefault();
  }

  onPointerMove(event: PointerEvent): void {
    if (isStaleDragMove(this.ctx.state, event)) return;
    const point = screenPointFromEvent(event);
    this.ctx.state.lastPointer = { screenX: point.x, screenY: point.y, x: point.x, y: point.y };
    this.updatePalDrag(point);
  }

  onPointerUp(event: PointerEvent): void {
    this.finishPalDrag(screenPointFromEvent(event));
  }

  onContextMenu(): void {
    const { ctx } = this;
    const now = this.now();
    this.lastLocalContextMenuAt = now;
    if (now - ctx.state.lastGlobalRightAt < RIGHT_CLICK_ECHO_MS) return;
    if (ctx.state.mode === 'free') showFreeInteractionJoke(ctx);
  }

  // Where a global press hit the pet; null when the cursor is unknown or
  // the press was beside the pet (in play mode that gives the keyboard
  // back).
  private async globalPressOnPal(): Promise<Point | null> {
    const { ctx } = this;
    const point = await getGlobalCursorPoint(ctx, { fallback: false });
    if (!point || ctx.state.teleport) return null;
    if (isPointInsidePal(point, palBox(ctx))) return point;
    if (ctx.state.mode === 'play') ctx.features.play.deactivateKeyboardFocus();
    return null;
  }

  async handleGlobalPointer(payload: unknown): Promise<void> {
    const { ctx } = this;
    const { state } = ctx;
    if (state.teleport) return;
    const arrivedAt = this.now();
    switch (payload) {
      case 'left-down': {
        if (state.dragging) return;
        const point = await this.globalPressOnPal();
        if (!point) return;
        // The page already took this press (before or while the cursor was
        // asked for).
        if (state.dragging || this.lastLocalPressAt >= arrivedAt - GLOBAL_PRESS_ECHO_MS) return;
        if (state.mode === 'play') ctx.features.play.focusKeyboard();
        this.beginPalDrag(point, { source: 'global' });
        void ctx.requestLayout({ reason: 'global-drag-start', visibility: 'visible' });
        return;
      }
      case 'left-dragged': {
        if (!state.dragging) return;
        const point = await getGlobalCursorPoint(ctx, { fallback: true });
        if (point && state.dragging) this.updatePalDrag(point);
        return;
      }
      case 'left-up': {
        // Looked at after the cursor answer: a press reported just before
        // may only now have started its drag.
        const point = await getGlobalCursorPoint(ctx, { fallback: true });
        if (state.dragging) this.finishPalDrag(point);
        return;
      }
      case 'right-down': {
        if (state.dragging) return;
        const point = await this.globalPressOnPal();
        if (!point) return;
        state.lastGlobalRightAt = this.now();
        state.lastPointer = { screenX: point.x, screenY: point.y, x: point.x, y: point.y };
        const echo = this.lastLocalContextMenuAt >= arrivedAt - RIGHT_CLICK_ECHO_MS;
        if (state.mode === 'free' && !echo) showFreeInteractionJoke(ctx);
        void ctx.requestLayout({ reason: 'global-right-click', visibility: 'visible' });
        return;
      }
      default:
        return;
    }
  }

  // The wheel while the pet is held: one size step per event around the
  // grabbed point; saved once the wheel rests.
  onPalWheel(event: WheelEvent): void {
    const { ctx } = this;
    const { state, config } = ctx;
    if (!readDrag(state)) return;
    event.preventDefault();
    event.stopPropagation();
    const next = wheelResizeTarget(config.avatar.size, event.deltaY, {
      step: config.avatar.size_step,
      min: config.avatar.min_size,
      max: Math.min(config.avatar.max_size, maxRenderedScale(ctx)),
    });
    if (next === null) return;
    const before = palSize(ctx);
    config.avatar.size = next;
    applySpriteGeometry(ctx);
    resizeAroundPointer(state, before, palSize(ctx), lastPointerPoint(ctx));
    state.lastLayout = null;
    keepInsideWorld(ctx);
    void ctx.requestLayout({ reason: 'avatar-resize', visibility: 'visible' });
    this.schedulePersistAvatarSize();
  }

  schedulePersistAvatarSize(): void {
    const { ctx } = this;
    if (this.persistTimer !== null) ctx.env.clearTimer(this.persistTimer);
    this.persistTimer = ctx.env.setTimer(() => {
      this.persistTimer = null;
      ctx.env.bridge
        .invoke('set_avatar_size', { size: ctx.config.avatar.size })
        .catch((error: unknown) => ctx.env.log.debug('Avatar size persist skipped:', error));
    }, AVATAR_SIZE_PERSIST_DELAY_MS);
  }
}

export function installPointer(ctx: PetContext): PointerFeature {
  const pointer = new PointerController(ctx);
  return registerFeature(ctx, 'pointer', {
    pointerDown: (event) => pointer.onPointerDown(event),
    pointerMove: (event) => pointer.onPointerMove(event),
    pointerUp: (event) => pointer.onPointerUp(event),
    contextMenu: () => pointer.onContextMenu(),
    wheel: (event) => pointer.onPalWheel(event),
    globalPointer: (payload) => void pointer.handleGlobalPointer(payload).finally(() => ctx.wake()),
  });
}
