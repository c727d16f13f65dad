import { describe, expect, it } from 'vitest';
import { GUIDE_STEPS, nextStep, playKeyFor, previousStep, providerRows, trayItems } from './guide';

describe('guide steps', () => {
  it('runs through seven steps in order and stops at both ends', () => {
    expect(GUIDE_STEPS.map((step) => step.id)).toEqual(['welcome', 'move', 'runtime', 'chat', 'play', 'tray', 'done']);
    expect([nextStep(0), nextStep(5), nextStep(6)]).toEqual([1, 6, 6]);
    expect([previousStep(6), previousStep(1), previousStep(0)]).toEqual([5, 0, 0]);
  });

  it.each([
    ['MacIntel', '', '⌘'],
    ['iPad', '', '⌘'],
    ['', 'Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15', '⌘'],
    ['Linux x86_64', 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15', 'Alt'],
    ['Win32', 'Mozilla/5.0 (Windows NT 10.0; Win64; x64)', 'Alt'],
  ])('platform %j with user agent %j plays with %s', (platform, userAgent, cap) => {
    const key = playKeyFor(platform, userAgent);
    expect(key.cap).toBe(cap);
    expect(key.text).toBe(cap === '⌘' ? 'Command（⌘）' : 'Alt');
  });

  it('has seven provider rows and five tray items in both languages', () => {
    expect(providerRows('zh-CN').map((row) => row.name)).toEqual(providerRows('en-US').map((row) => row.name));
    expect(providerRows('zh-CN')[6]).toEqual({ name: 'Codex Desktop', detail: '留空=PATH(codex) / 绝对路径' });
    expect(trayItems('en-US')).toHaveLength(5);
    expect(trayItems('zh-CN')[3]).toBe('显示 / 隐藏');
  });
});
