// The sprite's rectangle on screen, kept in the web view's storage so that the
// chat window can capture the window under the pet. Every window move offers
// the rectangle; it is written at most once a second and only when it
// changed.

import type { KeyValueStorage } from '../../shared/chatSessions';
import { CHAT_CONTEXT_RECT_KEY } from '../../shared/chatContextRect';

export type { KeyValueStorage };
export const CHAT_CONTEXT_SAVE_INTERVAL_MS = 1000;

export interface ScreenRect {
  x: number;
  y: number;
  width: number;
  height: number;
}

export class CaptureRectSaver {
  private lastSavedAt: number | null = null;
  private lastJson = '';

  constructor(
    private readonly storage: KeyValueStorage | null,
    private readonly log: { debug(...args: unknown[]): void },
  ) {}

  // Returns true when the rectangle was written. The first rectangle is
  // always written, so the chat window knows where the pet is from the start.
  // Forced (right before a capture), it is written whatever was written
  // last.
  offer(rect: ScreenRect, now: number, options: { force?: boolean } = {}): boolean {
    const json = JSON.stringify({ x: rect.x, y: rect.y, width: rect.width, height: rect.height });
    if (!options.force) {
      if (json === this.lastJson) return false;
      if (this.lastSavedAt !== null && now - this.lastSavedAt < CHAT_CONTEXT_SAVE_INTERVAL_MS) return false;
    }
    if (!this.storage) return false;
    try {
      this.storage.setItem(CHAT_CONTEXT_RECT_KEY, json);
    } catch (error) {
      this.log.debug('Chat context rect save skipped:', error);
      return false;
    }
    this.lastJson = json;
    this.lastSavedAt = now;
    return true;
  }
}
