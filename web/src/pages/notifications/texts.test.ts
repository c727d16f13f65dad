import { describe, expect, it } from 'vitest';
import { formatTime, shownItem, typeLabel } from './texts';

describe('notification item texts', () => {
  it.each([
    ['SECURITY', 'en-US', 'Important'],
    ['Release', 'zh-CN', '版本'],
    ['ad', 'en-US', 'Promo'],
    ['webinar', 'zh-CN', 'webinar'],
    ['constructor', 'en-US', 'constructor'],
  ] as const)('labels the type %s in %s as %s', (type, language, label) => {
    expect(typeLabel(type, language)).toBe(label);
  });

  it('falls back from the title to the id and from the body to the summary', () => {
    expect(shownItem({ key: 'k@2', id: ' k ', title: {}, summary: { 'en-US': 'Short' }, body: {} }, 'en-US')).toMatchObject({
      title: ' k ',
      body: 'Short',
      type: 'announcement',
      priority: 'normal',
      link: null,
      read: false,
    });
  });

  it('takes the page language, then en-US, then zh-CN, then the first text', () => {
    const title = (map: Record<string, string>, language: 'en-US' | 'zh-CN') => shownItem({ key: 'k', title: map }, language)?.title;
    expect(title({ 'zh-CN': '你好', 'en-US': 'Hello' }, 'zh-CN')).toBe('你好');
    expect(title({ 'zh-CN': '你好' }, 'en-US')).toBe('你好');
    expect(title({ 'fr-FR': 'Salut', 'zh-CN': '你好' }, 'en-US')).toBe('你好');
    expect(title({ 'fr-FR': 'Salut' }, 'zh-CN')).toBe('Salut');
  });

  it('shows a missing time as never synced and a real one with two-digit parts', () => {
    expect(formatTime(null, 'en-US')).toBe('Not synced yet');
    expect(formatTime(0, 'zh-CN')).toBe('尚未同步');
    expect(formatTime(Number.NaN, 'en-US')).toBe('Not synced yet');
    expect(formatTime(Date.UTC(2026, 2, 4, 5, 6), 'en-US')).toMatch(/\b\d\d\/\d\d, \d\d:\d\d\b/);
  });
});
