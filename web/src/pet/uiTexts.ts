// The pet window's interface texts in both languages and the greeting emoji.

import type { AppLanguage } from '../shared/config';

const UI_TEXTS = {
  hello: ['你好，Mirevan', 'Hello, Mirevan'],
  askPlaceholder: ['问问我吧...', 'Ask me...'],
  attachFiles: ['添加附件', 'Attach files'],
  ready: ['就绪', 'ready'],
  thinking: ['思考中', 'Thinking'],
  error: ['出错', 'error'],
  configUnavailable: ['AI 对话配置暂时不可用', 'AI chat config unavailable'],
  noResponse: ['还没收到回复。', 'No response yet.'],
  screenTutorLocated: ['我已到附近。', 'I moved nearby.'],
  screenTutorHere: ['这里', 'Here'],
  chatFailed: ['AI 对话失败', 'AI chat failed'],
  agentSetupBubble: [
    'AI Agent 未配置。请打开 Help 查看 AI Runtime 配置。',
    'AI Agent needs setup. Open Help for AI Runtime configuration.',
  ],
  replyTimeout: ['AI 回复超时，请稍后再试。', 'AI response timed out. Please try again.'],
  noChatSessions: ['还没有对话记录', 'No chat sessions yet'],
  currentWindowScreenshot: ['当前窗口截图', 'Current window screenshot'],
  screenshotTimeout: ['截图超时', 'Screenshot timed out'],
  checkAttachments: ['请看看这些附件。', 'Please check these attachments.'],
  answerFromScreenshot: ['请结合截图回答。', 'Please answer using the screenshot.'],
  diagnostics: ['诊断', 'Diagnostic'],
} as const satisfies Record<string, readonly [string, string]>;

export type UiTextKey = keyof typeof UI_TEXTS;

// The text of a key in a language; an unknown key gives the key itself.
export function uiText(language: AppLanguage | string, key: string): string {
  if (!Object.hasOwn(UI_TEXTS, key)) return key;
  const [chinese, english] = UI_TEXTS[key as UiTextKey];
  return language === 'zh-CN' ? chinese : english;
}

export const EMOJI: readonly string[] = Object.freeze(['🐾', '✨', '🌸', '⭐', '🍡', '💫', '😺', '🫧']);

// The shell's texts, chosen once by the browser language before any
// configuration is known.
export function shellTexts(browserLanguage: string | undefined) {
  const chinese = (browserLanguage ?? '').toLowerCase().startsWith('zh');
  return chinese
    ? {
        askPlaceholder: '问问 Mirevan...',
        attachFiles: '添加附件',
        chatHistory: '对话记录',
        hello: '你好，Mirevan',
        scoreLabel: '平台收集',
        scoreHint: '游戏已暂停',
      }
    : {
        askPlaceholder: 'Ask me...',
        attachFiles: 'Attach files',
        chatHistory: 'Chat history',
        hello: 'Hello, Mirevan',
        scoreLabel: 'Platform Collect',
        scoreHint: 'Play paused',
      };
}
