import { describe, expect, it } from 'vitest';
import { TRANSLATIONS, fillPlaceholders, translate, translateFormat, type TranslationKey } from './i18n';

describe('translation table', () => {
  it('holds the same 176 keys in the same order in both languages', () => {
    const english = Object.keys(TRANSLATIONS['en-US']);
    expect(english).toHaveLength(176);
    expect(Object.keys(TRANSLATIONS['zh-CN'])).toEqual(english);
  });

  it('groups the keys into the areas the pages show, in table order', () => {
    const areas: [string, number][] = [];
    for (const key of Object.keys(TRANSLATIONS['en-US'])) {
      const area = key.split('.')[0];
      const last = areas[areas.length - 1];
      if (last && last[0] === area) last[1] += 1;
      else areas.push([area, 1]);
    }
    expect(areas).toEqual([
      ['nav', 5],
      ['header', 1],
      ['pal', 21],
      ['animation', 13],
      ['murro', 28],
      ['about', 6],
      ['chat', 28],
      ['confirm', 4],
      ['play', 19],
      ['language', 6],
      ['appearance', 4],
      ['privacy', 12],
      ['guide', 29],
    ]);
  });

  it('has no empty text and uses the same placeholders in both languages', () => {
    const placeholders = (text: string) => [...text.matchAll(/\{(\w+)\}/g)].map((match) => match[1]).sort();
    for (const [key, english] of Object.entries(TRANSLATIONS['en-US'])) {
      const chinese = TRANSLATIONS['zh-CN'][key as TranslationKey];
      expect(english.trim(), key).not.toBe('');
      expect(chinese.trim(), key).not.toBe('');
      expect(new Set(placeholders(chinese)), key).toEqual(new Set(placeholders(english)));
    }
  });
});

describe('translate', () => {
  it.each([
    ['zh-CN', 'guide.next', '下一步'],
    ['en-US', 'guide.next', 'Next'],
    // A language without a table falls back to English.
    ['fr-FR', 'guide.next', 'Next'],
    ['', 'about.unknown', 'Unknown'],
    // The Chinese table keeps some English words on purpose.
    ['zh-CN', 'about.commit', 'Commit'],
    ['zh-CN', 'nav.murroChat', 'AI Chat'],
    ['zh-CN', 'chat.close', '关闭'],
    // Settings texts.
    ['en-US', 'pal.switched', 'Avatar switched'],
    ['en-US', 'animation.liveliness', 'Personality'],
    ['zh-CN', 'murro.binaryPath', '程序路径'],
    ['zh-CN', 'privacy.blocked', '关闭'],
    ['zh-CN', 'murro.settingsUnavailable', 'AI Chat 设置暂时不可用'],
    // A language name that would reach an object's prototype is no table.
    ['constructor', 'guide.back', 'Back'],
  ] as const)('%s %s gives %s', (language, key, text) => {
    expect(translate(language, key)).toBe(text);
  });

  it('gives a key that no table knows back as it is, without throwing', () => {
    expect(translate('zh-CN', 'guide.missing' as TranslationKey)).toBe('guide.missing');
    expect(translate('en-US', 'toString' as TranslationKey)).toBe('toString');
  });
});

describe('translateFormat', () => {
  it.each([
    ['en-US', 'confirm.removeMessage', { name: 'Tiru' }, 'Remove Tiru?'],
    ['en-US', 'confirm.removeMessage', {}, 'Remove ?'],
    ['en-US', 'confirm.removeMessage', { name: null }, 'Remove ?'],
    ['en-US', 'confirm.removeMessage', { name: 0 }, 'Remove 0?'],
    ['zh-CN', 'confirm.removeMessage', { name: 'Tiru' }, '要删除Tiru吗？'],
    ['en-US', 'pal.faceSaved', { value: 'left', other: 'x' }, 'Facing set to left'],
    ['zh-CN', 'murro.settingsSaved', { provider: 'Codex' }, 'Codex 设置已保存'],
    ['fr-FR', 'murro.binaryPathPlaceholder', { binary: 'claude' }, 'Leave empty to use system PATH (claude)'],
  ] as const)('%s %s with %j gives %s', (language, key, values, text) => {
    expect(translateFormat(language, key, values)).toBe(text);
  });

  it('replaces every occurrence of a placeholder', () => {
    expect(translateFormat('zh-CN', 'guide.play.desc', { key: 'Alt' })).toBe(
      '快速双击 Alt 键进入游戏模式：方向键移动、空格跳跃（可二段跳）、Shift 加速。长按 Alt 可切换不同小游戏。',
    );
    expect(translateFormat('en-US', 'guide.play.desc', { key: 'Command（⌘）' })).toBe(
      'Double-tap Command（⌘） to enter game mode: arrow keys move, Space jumps (double-jump supported), Shift sprints. Long-press Command（⌘） to switch games.',
    );
  });

  it('fills only plain-word placeholders, never inherited names, and never values twice', () => {
    expect(fillPlaceholders('{a} {x y} {} {a-b} {{a}} {_1}', { a: 'A', _1: 'one' })).toBe('A {x y} {} {a-b} {A} one');
    expect(fillPlaceholders('{constructor}{toString}', {})).toBe('');
    expect(translateFormat('en-US', 'confirm.removeMessage', Object.create({ name: 'inherited' }))).toBe('Remove ?');
    // A value that looks like a placeholder is inserted as it is.
    expect(translateFormat('en-US', 'confirm.removeMessage', { name: '{name}' })).toBe('Remove {name}?');
  });
});
