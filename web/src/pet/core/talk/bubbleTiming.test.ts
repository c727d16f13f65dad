import { describe, expect, it } from 'vitest';
import { createPetState } from '../state';
import {
  bubbleCloseMs,
  bubbleDisplayDuration,
  bubbleIsOpenable,
  closeBubble,
  formatProgress,
  restartBubbleCountdown,
  startBubbleMessage,
  stepBubbleLifecycle,
} from './bubbleTiming';

const bubble = () => createPetState(0);

describe('bubble display time', () => {
  it.each([
    ['', 2000],
    ['   \n\t ', 2000],
    ['🐾🐾🐾', 2000],
    ['🐾🐾🐾🐾🐾🐾', 2010], // six emoji count six, not twelve UTF-16 units
    ['a b c d e f', 2010],
    ['x'.repeat(41), 4985],
    ['x'.repeat(42), 5000],
    ['好'.repeat(200), 5000],
  ])('%j lasts %i ms', (text, ms) => {
    expect(bubbleDisplayDuration(text)).toBe(ms);
  });
});

describe('showing a message', () => {
  it.each([0, -100, Number.NaN, Number.POSITIVE_INFINITY, '3000', undefined])(
    'duration %j shows the bubble without a countdown',
    (durationMs) => {
      const s = bubble();
      startBubbleMessage(s, 500, { durationMs });
      expect(s.bubbleVisible).toBe(true);
      expect(s.bubbleAutoHideAt).toBe(0);
      expect(stepBubbleLifecycle(s, 1e9, false, 240)).toEqual({ progress: null, closed: false, closingFinished: false });
      expect(s.bubbleVisible).toBe(true);
    },
  );

  it('keeps only a non-empty session id and an object action, and replaces the previous ones', () => {
    const s = bubble();
    startBubbleMessage(s, 0, { sessionId: 'chat-1', placement: 'top' });
    expect([s.bubbleSessionId, s.bubblePlacement, bubbleIsOpenable(s)]).toEqual(['chat-1', 'top', true]);
    startBubbleMessage(s, 0, { sessionId: '', action: 'notifications' });
    expect([s.bubbleSessionId, s.bubbleAction, s.bubblePlacement, bubbleIsOpenable(s)]).toEqual([null, null, 'side', false]);
    startBubbleMessage(s, 0, { action: { type: 'notifications', key: 'k' } });
    expect(bubbleIsOpenable(s)).toBe(true);
  });
});

describe('countdown, hover hold and closing room', () => {
  it('counts down, closes at the end and keeps the room for the closing time', () => {
    const s = bubble();
    startBubbleMessage(s, 1000, { durationMs: 2000, placement: 'top', sessionId: 'chat-1' });
    expect(stepBubbleLifecycle(s, 2000, false, 240).progress).toBeCloseTo(0.5);
    expect(formatProgress(0.4567)).toBe('0.457');

    const closing = stepBubbleLifecycle(s, 3000, false, 240);
    expect(closing).toEqual({ progress: 0, closed: true, closingFinished: false });
    expect([s.bubbleVisible, s.bubbleClosingUntil, s.bubblePlacement, s.bubbleSessionId]).toEqual([false, 3240, 'top', null]);

    expect(stepBubbleLifecycle(s, 3239, false, 240).closingFinished).toBe(false);
    expect(stepBubbleLifecycle(s, 3240, false, 240).closingFinished).toBe(true);
    expect([s.bubbleClosingUntil, s.bubblePlacement]).toEqual([0, 'side']);
    expect(stepBubbleLifecycle(s, 4000, false, 240).closingFinished).toBe(false);
  });

  it('closes at once when a frame comes long after the end, with the room counted from that frame', () => {
    const s = bubble();
    startBubbleMessage(s, 0, { durationMs: 2000 });
    expect(stepBubbleLifecycle(s, 10_000, false, 300)).toMatchObject({ closed: true, closingFinished: false });
    expect(s.bubbleClosingUntil).toBe(10_300);
  });

  it('holds the bar full while hovered and gives the whole duration again on leave', () => {
    const s = bubble();
    startBubbleMessage(s, 0, { durationMs: 2000 });
    expect(restartBubbleCountdown(s, 1800, true, false)).toBe(true); // 90 % elapsed
    expect(stepBubbleLifecycle(s, 60_000, false, 240)).toEqual({ progress: 1, closed: false, closingFinished: false });
    expect(s.bubbleVisible).toBe(true);

    restartBubbleCountdown(s, 60_000, false, false);
    expect(stepBubbleLifecycle(s, 60_000, false, 240).progress).toBe(1);
    expect(stepBubbleLifecycle(s, 61_999, false, 240).closed).toBe(false);
    expect(stepBubbleLifecycle(s, 62_000, false, 240).closed).toBe(true);
  });

  it.each([
    ['no countdown', { durationMs: 0 }, true, false],
    ['composer active', { durationMs: 2000 }, true, true],
  ])('hover does nothing with %s', (_name, options, visible, composer) => {
    const s = bubble();
    startBubbleMessage(s, 0, options);
    s.bubbleVisible = visible;
    expect(restartBubbleCountdown(s, 100, true, composer)).toBe(false);
    expect(s.bubblePaused).toBe(false);
  });

  it('never closes the composer from a countdown', () => {
    const s = bubble();
    startBubbleMessage(s, 0, { durationMs: 2000 });
    expect(stepBubbleLifecycle(s, 5000, true, 240)).toEqual({ progress: null, closed: false, closingFinished: false });
    expect(s.bubbleVisible).toBe(true);
  });

  it.each([
    [undefined, 240],
    [0, 240],
    [-5, 240],
    ['500', 240],
    [500, 500],
  ])('closing time from %j is %i ms', (value, ms) => {
    expect(bubbleCloseMs(value)).toBe(ms);
  });
});
