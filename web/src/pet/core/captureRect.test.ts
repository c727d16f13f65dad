import { describe, expect, it, vi } from 'vitest';
import { CHAT_CONTEXT_RECT_KEY } from '../../shared/chatContextRect';
import { CaptureRectSaver } from './captureRect';

function memoryStorage() {
  const values = new Map<string, string>();
  return {
    values,
    getItem: (key: string) => values.get(key) ?? null,
    setItem: vi.fn((key: string, value: string) => void values.set(key, value)),
    removeItem: (key: string) => void values.delete(key),
  };
}

describe('the capture rectangle', () => {
  it('writes the first rectangle at once, then at most once a second and only when it changed', () => {
    const storage = memoryStorage();
    const saver = new CaptureRectSaver(storage, { debug: vi.fn() });
    const rect = (x: number) => ({ x, y: 10, width: 153.6, height: 166.4 });
    expect(saver.offer(rect(1), 100)).toBe(true);
    expect(saver.offer(rect(2), 600)).toBe(false); // too soon
    expect(saver.offer(rect(1), 1200)).toBe(false); // unchanged
    expect(saver.offer(rect(3), 1200)).toBe(true);
    expect(JSON.parse(storage.values.get(CHAT_CONTEXT_RECT_KEY) ?? '')).toEqual(rect(3));
    // Right before a capture it is written whatever came before.
    expect(saver.offer(rect(3), 1300, { force: true })).toBe(true);
    expect(saver.offer(rect(4), 1400, { force: true })).toBe(true);
    expect(storage.setItem).toHaveBeenCalledTimes(4);
  });

  it('tries again at the next move when storage fails', () => {
    const storage = memoryStorage();
    storage.setItem.mockImplementationOnce(() => {
      throw new Error('quota');
    });
    const log = { debug: vi.fn() };
    const saver = new CaptureRectSaver(storage, log);
    expect(saver.offer({ x: 1, y: 1, width: 1, height: 1 }, 0)).toBe(false);
    expect(log.debug).toHaveBeenCalled();
    expect(saver.offer({ x: 1, y: 1, width: 1, height: 1 }, 10)).toBe(true);
  });
});
