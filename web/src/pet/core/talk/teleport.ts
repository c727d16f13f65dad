// The teleport's maths: the record, the clamped target, the three phases
// with their easings, the per-frame step, the cursor target, and the start
// sequence with a bounded wait. The page shows the vortices and writes the
// scale and opacity properties from what these functions return.

import type { Point, World } from '../world';
import type { TeleportRecord } from '../state';
import type { BubblePlacement } from '../layout';

export const TELEPORT_EFFECT = Object.freeze({ size: 240, absorbEnd: 0.46, releaseStart: 0.54 });

// How long the start may wait for the window to be laid out around both
// places. A window move that never settles would otherwise leave a teleport
// that never starts, freezing the pet and every shortcut; after this the
// teleport starts anyway.
export const TELEPORT_START_LIMIT_MS = 2500;

export type TeleportCompletion = 'free' | 'standby-chat' | null;

export interface TeleportOptions {
  onComplete?: TeleportCompletion;
  messageOnComplete?: string | null;
  messagePlacement?: BubblePlacement;
  messageDurationMs?: number;
  messageSessionId?: string | null;
}

export interface Teleport extends TeleportRecord {
  from: Point;
  to: Point;
  elapsed: number;
  duration: number;
  started: boolean;
  // The page time the clock started at (null until then).
  startedAt: number | null;
  onComplete: TeleportCompletion;
  messageOnComplete: string | null;
  messagePlacement: BubblePlacement;
  messageDurationMs: number;
  messageSessionId: string | null;
}

export const easeInCubic = (v: number) => v * v * v;
export const easeOutCubic = (v: number) => 1 - (1 - v) ** 3;
export const easeOutBack = (v: number) => 1 + 2.5 * (v - 1) ** 3 + 1.5 * (v - 1) ** 2;

const clamp = (value: number, low: number, high: number) => Math.min(high, Math.max(low, value));

// The target moved so the whole pet lies inside the world (the top-left
// corner wins when the pet is larger than the world).
export function clampTeleportTarget(target: Point, world: World, palWidth: number, palHeight: number): Point {
  return {
    x: Math.max(world.left, Math.min(target.x, world.right - palWidth)),
    y: Math.max(world.top, Math.min(target.y, world.bottom - palHeight)),
  };
}

export function createTeleport(from: Point, to: Point, duration: number, options: TeleportOptions = {}): Teleport {
  return {
    from: { x: from.x, y: from.y },
    to: { x: to.x, y: to.y },
    elapsed: 0,
    duration,
    started: false,
    startedAt: null,
    onComplete: options.onComplete ?? null,
    messageOnComplete: options.messageOnComplete ?? null,
    messagePlacement: options.messagePlacement ?? 'top',
    messageDurationMs: options.messageDurationMs ?? 0,
    messageSessionId: options.messageSessionId ?? null,
  };
}

export interface TeleportVisual {
  position: Point;
  scale: number;
  opacity: number;
}

// The pet's place, scale and opacity at a progress of 0..1.
export function teleportVisual(teleport: Pick<Teleport, 'from' | 'to'>, progress: number): TeleportVisual {
  const p = clamp(Number.isFinite(progress) ? progress : 1, 0, 1);
  if (p < TELEPORT_EFFECT.absorbEnd) {
    const phase = p / TELEPORT_EFFECT.absorbEnd;
    return { position: { ...teleport.from }, scale: 1 - 0.94 * easeInCubic(phase), opacity: 1 - 0.86 * phase };
  }
  if (p < TELEPORT_EFFECT.releaseStart) return { position: { ...teleport.to }, scale: 0.06, opacity: 0.08 };
  const phase = clamp((p - TELEPORT_EFFECT.releaseStart) / (1 - TELEPORT_EFFECT.releaseStart), 0, 1);
  const e = clamp(easeOutBack(phase), 0, 1.08);
  return {
    position: { ...teleport.to },
    scale: Math.min(1, 0.06 + 0.94 * e),
    opacity: Math.min(1, 0.12 + 0.88 * easeOutCubic(phase)),
  };
}

export interface TeleportStep {
  // The teleport has not started yet: the pet is held still.
  waiting: boolean;
  visual: TeleportVisual | null;
  // The teleport finished in this step: the page puts the pet at `to`, sets
  // `skipNextStructuralHide`, clears `state.teleport`, stops the portal and
  // runs the completion (see `teleportCompletion`).
  completed: boolean;
}

// One frame: the clock advances by the frame time; progress is clamped so a
// single long frame still completes the teleport in that frame. The frame
// loop clamps each frame's time to 50 ms, so a frame the web view held back
// (without a GPU, the first composite of the portal's layers can take a
// second) would stretch the teleport and the arrival's work, such as
// opening the composer, with it: given the page time `now`, the clock counts
// at least the time since it started.
export function stepTeleport(teleport: Teleport, deltaSeconds: number, now?: number): TeleportStep {
  if (!teleport.started) return { waiting: true, visual: null, completed: false };
  const delta = Number.isFinite(deltaSeconds) && deltaSeconds > 0 ? deltaSeconds : 0;
  teleport.elapsed += delta * 1000;
  if (now !== undefined && Number.isFinite(now) && teleport.startedAt !== null) {
    teleport.elapsed = Math.max(teleport.elapsed, now - teleport.startedAt);
  }
  const progress = teleport.duration > 0 ? clamp(teleport.elapsed / teleport.duration, 0, 1) : 1;
  return { waiting: false, visual: teleportVisual(teleport, progress), completed: progress >= 1 };
}

// What the arrival does, in order: the mode completion, then the message.
export interface TeleportArrival {
  position: Point;
  finishEnterFree: boolean;
  openChatComposer: boolean;
  message: { text: string; placement: BubblePlacement; durationMs: number; sessionId: string | null } | null;
}

export function teleportCompletion(teleport: Teleport): TeleportArrival {
  return {
    position: { ...teleport.to },
    finishEnterFree: teleport.onComplete === 'free',
    openChatComposer: teleport.onComplete === 'standby-chat',
    message:
      teleport.messageOnComplete !== null
        ? {
            text: teleport.messageOnComplete,
            placement: teleport.messagePlacement,
            durationMs: teleport.messageDurationMs,
            sessionId: teleport.messageSessionId,
          }
        : null,
  };
}

// The cursor answer of `get_cursor_position`, as far as it matters here.
export interface CursorAnswer {
  available?: boolean;
  x?: number;
  y?: number;
}

// The place that centres the pet on the cursor; else on the last pointer
// seen by the page; else the pet's own place (standby then teleports in
// place).
export function cursorTarget(
  answer: CursorAnswer | null | undefined,
  lastPointer: { screenX: number; screenY: number } | null,
  position: Point,
  palWidth: number,
  palHeight: number,
): Point {
  if (answer?.available && Number.isFinite(answer.x) && Number.isFinite(answer.y)) {
    return { x: (answer.x as number) - palWidth / 2, y: (answer.y as number) - palHeight / 2 };
  }
  if (lastPointer && Number.isFinite(lastPointer.screenX) && Number.isFinite(lastPointer.screenY)) {
    return { x: lastPointer.screenX - palWidth / 2, y: lastPointer.screenY - palHeight / 2 };
  }
  return { x: position.x, y: position.y };
}

export interface Timers {
  setTimer(callback: () => void, ms: number): unknown;
  clearTimer(handle: unknown): void;
}

// Waits for a promise at most until `deadline` (page time). True when it
// settled (fulfilled or rejected) in time.
export async function settlesBefore(work: Promise<unknown>, deadline: number, clock: () => number, timers: Timers): Promise<boolean> {
  const remaining = deadline - clock();
  if (remaining <= 0) return false;
  let handle: unknown;
  const timeout = new Promise<false>((resolve) => {
    handle = timers.setTimer(() => resolve(false), remaining);
  });
  try {
    return await Promise.race([work.then(() => true, () => true), timeout]);
  } finally {
    timers.clearTimer(handle);
  }
}

// The page's steps of a teleport start, after the record exists.
export interface TeleportStartSteps {
  // Two animation frames.
  nextPaint(): Promise<void>;
  // The "teleport-start" layout spanning both places.
  layout(): Promise<unknown>;
  // Removes "is-pal-layouting" and shows the portal.
  reveal(): void;
  // Called when a step did not settle in time.
  gaveUp?(step: 'layout' | 'paint'): void;
}

// Lays the window out and starts the clock. Every wait shares one deadline,
// so the teleport starts at the latest `limitMs` after it was created, even
// when the window never reports ready. Returns false when the teleport was
// replaced or removed meanwhile (then nothing is started).
export async function runTeleportStart(
  teleport: Teleport,
  current: () => Teleport | null,
  steps: TeleportStartSteps,
  clock: () => number,
  timers: Timers,
  limitMs: number = TELEPORT_START_LIMIT_MS,
): Promise<boolean> {
  const deadline = clock() + limitMs;
  if (!(await settlesBefore(steps.layout(), deadline, clock, timers))) steps.gaveUp?.('layout');
  if (!(await settlesBefore(steps.nextPaint(), deadline, clock, timers))) steps.gaveUp?.('paint');
  steps.reveal();
  if (current() !== teleport) return false;
  teleport.elapsed = 0;
  teleport.started = true;
  teleport.startedAt = clock();
  return true;
}
