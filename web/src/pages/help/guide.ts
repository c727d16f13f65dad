// The quick-start guide's steps and the texts its illustrations draw that
// are not in the translation table.

import type { AppLanguage } from '../../shared/config';
import type { TranslationKey } from '../../shared/runtime/i18n';

export type GuideStepId = 'welcome' | 'move' | 'runtime' | 'chat' | 'play' | 'tray' | 'done';

export interface GuideStep {
  id: GuideStepId;
  titleKey: TranslationKey;
  descriptionKey: TranslationKey;
}

export const GUIDE_STEPS: readonly GuideStep[] = [
  { id: 'welcome', titleKey: 'guide.welcome.title', descriptionKey: 'guide.welcome.desc' },
  { id: 'move', titleKey: 'guide.move.title', descriptionKey: 'guide.move.desc' },
  { id: 'runtime', titleKey: 'guide.runtime.title', descriptionKey: 'guide.runtime.desc' },
  { id: 'chat', titleKey: 'guide.chat.title', descriptionKey: 'guide.chat.desc' },
  { id: 'play', titleKey: 'guide.play.title', descriptionKey: 'guide.play.desc' },
  { id: 'tray', titleKey: 'guide.tray.title', descriptionKey: 'guide.tray.desc' },
  { id: 'done', titleKey: 'guide.done.title', descriptionKey: 'guide.done.desc' },
];

export const LAST_STEP = GUIDE_STEPS.length - 1;

// The flag an earlier version of the guide left in page storage.
export const LEGACY_ONBOARDING_KEY = 'mirevan.onboarding.v1';

export function nextStep(step: number): number {
  return Math.min(step + 1, LAST_STEP);
}

export function previousStep(step: number): number {
  return Math.max(step - 1, 0);
}

export interface PlayKey {
  // What the key cap shows.
  cap: string;
  // What the description calls the key.
  text: string;
}

// Command on Apple systems, Alt elsewhere.
export function playKeyFor(platform: string, userAgent: string): PlayKey {
  const apple = /Mac|iPhone|iPad|iPod/.test(platform) || userAgent.includes('Mac OS X');
  return apple ? { cap: '⌘', text: 'Command（⌘）' } : { cap: 'Alt', text: 'Alt' };
}

export function currentPlayKey(): PlayKey {
  const nav = (globalThis as { navigator?: { platform?: unknown; userAgent?: unknown } }).navigator;
  return playKeyFor(
    typeof nav?.platform === 'string' ? nav.platform : '',
    typeof nav?.userAgent === 'string' ? nav.userAgent : '',
  );
}

export interface ProviderRow {
  name: string;
  detail: string;
}

const PROVIDER_NAMES = ['Vantorix', 'OpenClaw', 'Hermes', 'OpenCode', 'Claude Code', 'Codex', 'Codex Desktop'];

const PROVIDER_DETAILS: Record<AppLanguage, string[]> = {
  'en-US': [
    'Binary Path = Vantorix folder',
    'empty=PATH(openclaw) / absolute',
    'empty=PATH(hermes) / absolute',
    'empty=PATH(opencode) / absolute',
    'empty=PATH(claude) / absolute',
    'empty=PATH(codex) / absolute',
    'empty=PATH(codex) / absolute',
  ],
  'zh-CN': [
    'Binary Path = Vantorix 目录',
    '留空=PATH(openclaw) / 绝对路径',
    '留空=PATH(hermes) / 绝对路径',
    '留空=PATH(opencode) / 绝对路径',
    '留空=PATH(claude) / 绝对路径',
    '留空=PATH(codex) / 绝对路径',
    '留空=PATH(codex) / 绝对路径',
  ],
};

export function providerRows(language: AppLanguage): ProviderRow[] {
  return PROVIDER_NAMES.map((name, index) => ({ name, detail: PROVIDER_DETAILS[language][index] }));
}

const TRAY_ITEMS: Record<AppLanguage, string[]> = {
  'en-US': ['Settings', 'Help', 'About', 'Toggle Pal', 'Quit'],
  'zh-CN': ['设置', '帮助', '关于', '显示 / 隐藏', '退出'],
};

export function trayItems(language: AppLanguage): string[] {
  return TRAY_ITEMS[language];
}

export function helpChip(language: AppLanguage): string {
  return language === 'zh-CN' ? '帮助' : 'Help';
}
