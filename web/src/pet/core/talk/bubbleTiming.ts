// The speech bubble's timing as plain state changes: how long a text stays
// up, the countdown with its progress, the hover hold, the close with its
// fading room and the openable state. The page applies the results to the
// element (classes, the progress property, layout requests); nothing here
// touches the page or reads a clock.

import type { PetState } from '../state';
import type { BubblePlacement } from '../layout';
import { visibleCharacterCount } from '../bubble';

export const BUBBLE_DISPLAY = Object.freeze({ minMs: 2000, maxMs: 5000, baseMs: 1500, msPerCharacter: 85 });

// How long the bubble keeps its room while it fades out, when the
// configuration gives no usable value.
export const DEFAULT_BUBBLE_CLOSE_MS = 240;

export type BubbleTimingState = Pick<
  PetState,
  | 'bubbleVisible'
  | 'bubbleClosingUntil'
  | 'bubblePlacement'
  | 'bubbleAutoHideAt'
  | 'bubbleAutoHideStartedAt'
  | 'bubbleAutoHideDurationMs'
  | 'bubblePaused'
  | 'bubbleSessionId'
  | 'bubbleAction'
>;

// 1500 ms + 85 ms per visible code point (white space left out, an emoji
// counting once), within 2000..5000 ms.
export function bubbleDisplayDuration(text: string): number {
  const duration = BUBBLE_DISPLAY.baseMs + BUBBLE_DISPLAY.msPerCharacter * visibleCharacterCount(text);
  return Math.min(BUBBLE_DISPLAY.maxMs, Math.max(BUBBLE_DISPLAY.minMs, duration));
}

// `behavior.bubble_close_ms` when a positive finite number, else 240.
export function bubbleCloseMs(value: unknown): number {
  return typeof value === 'number' && Number.isFinite(value) && value > 0 ? value : DEFAULT_BUBBLE_CLOSE_MS;
}

// A countdown length: a positive finite number, else 0 (no countdown).
export function countdownDuration(value: unknown): number {
  return typeof value === 'number' && Number.isFinite(value) && value > 0 ? value : 0;
}

export interface BubbleMessageOptions {
  placement?: BubblePlacement;
  durationMs?: unknown;
  sessionId?: unknown;
  action?: unknown;
}

// Clears the countdown, the session and the action.
export function resetBubbleAutoHide(s: BubbleTimingState): void {
  s.bubbleAutoHideAt = 0;
  s.bubbleAutoHideStartedAt = 0;
  s.bubbleAutoHideDurationMs = 0;
  s.bubblePaused = false;
  s.bubbleSessionId = null;
  s.bubbleAction = null;
}

// The fields of a message shown now. The page then leaves composer mode,
// sets the text, applies the classes and requests the "bubble-message"
// layout.
export function startBubbleMessage(s: BubbleTimingState, now: number, options: BubbleMessageOptions = {}): void {
  s.bubbleVisible = true;
  s.bubbleClosingUntil = 0;
  s.bubblePlacement = options.placement === 'top' ? 'top' : 'side';
  resetBubbleAutoHide(s);
  if (typeof options.sessionId === 'string' && options.sessionId !== '') s.bubbleSessionId = options.sessionId;
  if (options.action !== null && typeof options.action === 'object' && !Array.isArray(options.action)) {
    s.bubbleAction = options.action as Record<string, unknown>;
  }
  const duration = countdownDuration(options.durationMs);
  if (duration > 0) {
    s.bubbleAutoHideDurationMs = duration;
    s.bubbleAutoHideStartedAt = now;
    s.bubbleAutoHideAt = now + duration;
  }
}

// Hidden at once, with no fading room: used by the mode changes.
export function hideBubbleNow(s: BubbleTimingState): void {
  s.bubbleVisible = false;
  s.bubbleClosingUntil = 0;
  s.bubblePlacement = 'side';
  resetBubbleAutoHide(s);
}

// The close of a visible bubble: it keeps its room for `closeMs` while it
// fades.
export function closeBubble(s: BubbleTimingState, now: number, closeMs: number): void {
  s.bubbleVisible = false;
  s.bubbleClosingUntil = now + closeMs;
  resetBubbleAutoHide(s);
}

export function bubbleHasCountdown(s: BubbleTimingState): boolean {
  return s.bubbleAutoHideDurationMs > 0;
}

export function bubbleIsOpenable(s: BubbleTimingState): boolean {
  return Boolean(s.bubbleSessionId) || s.bubbleAction !== null;
}

// Pointer enter (paused true) and leave (false): the whole duration starts
// again from now, held or running. False when nothing changed (no
// countdown, hidden bubble or composer mode).
export function restartBubbleCountdown(
  s: BubbleTimingState,
  now: number,
  paused: boolean,
  composerActive: boolean,
): boolean {
  if (!bubbleHasCountdown(s) || !s.bubbleVisible || composerActive) return false;
  s.bubbleAutoHideStartedAt = now;
  s.bubbleAutoHideAt = now + s.bubbleAutoHideDurationMs;
  s.bubblePaused = paused;
  return true;
}

// When the bubble next needs a frame: every frame (`now`) while its bar
// counts down, the end of its fading room while it closes (the fade itself
// is the stylesheet's), never otherwise. Held by the pointer or in composer
// mode nothing moves; what ends the hold wakes the loop.
export function bubbleNextFrameAt(s: BubbleTimingState, now: number, composerActive: boolean): number {
  if (composerActive) return Number.POSITIVE_INFINITY;
  let next = Number.POSITIVE_INFINITY;
  if (s.bubbleAutoHideAt > 0 && s.bubbleVisible && !s.bubblePaused) next = now;
  if (!s.bubbleVisible && s.bubbleClosingUntil > 0) next = Math.min(next, Math.max(now, s.bubbleClosingUntil));
  return next;
}

// The remaining fraction, 0..1.
export function clampProgress(value: number): number {
  return Number.isFinite(value) ? Math.min(1, Math.max(0, value)) : 0;
}

// The progress property's text: three decimals.
export function formatProgress(value: number): string {
  return clampProgress(value).toFixed(3);
}

export interface BubbleLifecycleResult {
  // The progress to write, or null to leave it.
  progress: number | null;
  // The countdown ran out this frame and the bubble closed: remove
  // "is-visible", drop the bubble's focus and the cached layout.
  closed: boolean;
  // The fading room ended this frame: drop the cached layout and request
  // the "bubble-close-finished" layout (hidden, interactive).
  closingFinished: boolean;
}

// One frame of the bubble. In composer mode nothing happens, so a countdown
// never closes the composer.
export function stepBubbleLifecycle(
  s: BubbleTimingState,
  now: number,
  composerActive: boolean,
  closeMs: number,
): BubbleLifecycleResult {
  const result: BubbleLifecycleResult = { progress: null, closed: false, closingFinished: false };
  if (composerActive) return result;
  if (bubbleHasCountdown(s) && s.bubbleVisible) {
    if (s.bubblePaused) {
      result.progress = 1;
      return result;
    }
    result.progress = clampProgress((s.bubbleAutoHideAt - now) / s.bubbleAutoHideDurationMs);
  }
  if (s.bubbleAutoHideAt > 0 && s.bubbleVisible && now >= s.bubbleAutoHideAt) {
    closeBubble(s, now, closeMs);
    result.closed = true;
  }
  if (!s.bubbleVisible && s.bubbleClosingUntil > 0 && now >= s.bubbleClosingUntil) {
    s.bubbleClosingUntil = 0;
    s.bubblePlacement = 'side';
    result.closingFinished = true;
  }
  return result;
}
