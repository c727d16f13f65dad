import { describe, expect, it } from 'vitest';
import { livelinessKey } from './SettingsPanels';

describe('personality words', () => {
  it.each([
    [0, 'animation.livelinessCalm'],
    [19, 'animation.livelinessCalm'],
    [20, 'animation.livelinessQuiet'],
    [40, 'animation.livelinessNeutral'],
    [60, 'animation.livelinessNeutral'],
    [65, 'animation.livelinessActive'],
    [80, 'animation.livelinessActive'],
    [85, 'animation.livelinessLively'],
  ] as const)('%i reads %s', (value, key) => {
    expect(livelinessKey(value)).toBe(key);
  });
});
