// What the pet says on its own: the idle chatter, the right-click jokes, the
// usage hints mixed into the chatter, the play-mode replies and the hint
// about the global shortcuts. The short interface texts (`uiText`, `EMOJI`)
// live in ../../uiTexts.ts; this file adds the longer lines and the rules that
// clean and fill them. Everything here returns plain strings: the page sets
// them as text, never as markup.

import type { RandomSource } from '../random';

export type TalkLanguage = 'zh-CN' | 'en-US' | string;

// Only "zh-CN" gets the Chinese texts; every other language the English ones.
export function isChineseLanguage(language: TalkLanguage): boolean {
  return language === 'zh-CN';
}

// Uniform pick from a non-empty list.
export function pick<T>(list: readonly T[], random: RandomSource): T {
  const index = Math.min(list.length - 1, Math.max(0, Math.floor(random() * list.length)));
  return list[index] as T;
}

// The idle lines, Chinese in every interface language. The first two are
// filled in when spoken: the date text and the time since the last
// interaction.
export interface ChatterFill {
  dateText: string;
  ignoredFor: string;
}

export const FREE_CHATTER: readonly ((fill: ChatterFill) => string)[] = Object.freeze([
  ({ dateText }: ChatterFill) => `时间汇报：${dateText}。我正在认真路过你的桌面。`,
  ({ ignoredFor }: ChatterFill) => `你已经 ${ignoredFor} 没理我了，我决定先假装不在意。`,
  () => '我刚才巡逻了一圈，桌面风平浪静，除了我有点无聊。',
  () => '如果你没有任务给我，我就继续当一块会动的情绪挂件。',
  () => '我不是在闲逛，我是在做桌面生态调研。',
  () => '刚刚有个像素看起来不太服，我已经用眼神教育过它了。',
]);

export const FREE_JOKES: readonly string[] = Object.freeze([
  '冷笑话时间：为什么程序员喜欢深夜？因为 bug 白天比较社恐。',
  '我今天学会了递归：讲个笑话，笑话里还有一个笑话，笑话里还有一个...',
  '桌宠的理想工作：摸鱼。难点是我没有手，也没有鱼。',
  '我问窗口为什么总贴边，它说：做人要有边界感。',
  '刚才我想优化自己，结果发现瓶颈是可爱过载。',
  '如果我突然不动了，请不要慌，我可能在假装加载人生。',
]);

// Share of chatter turns that speak a usage hint instead of an idle line.
export const FREE_GUIDE_CHATTER_WEIGHT = 0.38;

const FREE_GUIDE_CHATTER_ZH: readonly string[] = Object.freeze([
  '按两下 Ctrl，我就切到认真听你说话的状态。',
  '屏幕问答要先在 Settings / Privacy 里打开截图开关。',
  '按两下 Alt，今天也给大脑放个小假。',
  'AI 后端像我的工具包，装好以后我才聊得顺。',
  '想让我看截图，记得先打开 Screen Capture。',
  '气泡里讲不完的话，点一下就能展开成完整对话。',
]);

const FREE_GUIDE_CHATTER_EN: readonly string[] = Object.freeze([
  'Tap Ctrl twice and I will switch into listening mode.',
  'Screen Q&A starts with Screen Capture in Settings / Privacy.',
  'Tap Alt twice when your brain wants a tiny break.',
  'My AI toolkit works best after the Agent backend is set up.',
  'For screen Q&A, turn on Screen Capture first.',
  'When a bubble is too small, click it to open the full chat.',
]);

export function freeGuideChatter(language: TalkLanguage): readonly string[] {
  return isChineseLanguage(language) ? FREE_GUIDE_CHATTER_ZH : FREE_GUIDE_CHATTER_EN;
}

// Shown when the global input listener reports that it cannot hear the
// shortcuts. On X11 no settings page grants this: the listener needs an X11
// session with the input extension, so the hint says that. The same text in
// both interface languages.
export const CONTROL_PERMISSION_HINT =
  '全局快捷键需要 X11 会话的输入扩展（XInput2）。请在 X11 会话（不是 Wayland）里运行 Mirevan，之后完全退出并重开。';

export type PlayReplyKind = 'positive' | 'tsundere';

interface PlayReplyStyle {
  fallbacks: readonly string[];
  // null stands for "a random fall-back line, ignoring the online line".
  templates: readonly (((line: string) => string) | null)[];
}

export const PLAY_FUNCTION_REPLIES: Readonly<Record<PlayReplyKind, PlayReplyStyle>> = Object.freeze({
  positive: {
    fallbacks: [
      '好呀，我在。',
      '收到，今天也一起顺利推进。',
      '你叫我我就出现，超级可靠吧。',
      '嗯，交给我陪你一下。',
      '这下精神同步成功。',
      '刚刚那下我听见了，继续继续。',
      '可以，这个节奏我喜欢。',
      '今天也请多指教。',
    ],
    templates: [
      (line: string) => line,
      (line: string) => `${line} 我站这边。`,
      (line: string) => `${line} 这句送你。`,
      (line: string) => `记住这个：${line}`,
      (line: string) => `${line} 好，继续前进。`,
      (line: string) => `我刚捡到一句：${line}`,
      null,
    ],
  },
  tsundere: {
    fallbacks: [
      '哼，我才不是特地回应你的。',
      '只是刚好有空而已，别误会。',
      '你总算想起我了。',
      '笨蛋，这点小事我当然听见了。',
      '不是在等你，只是刚好看到了。',
      '反应这么快，很意外吗？',
      '先说好，我只是顺手帮你一下。',
      '别太得意，我只回应这一次。',
    ],
    templates: [
      (line: string) => line,
      (line: string) => `${line} ...也不是不行。`,
      (line: string) => `${line}，你听到就好。`,
      (line: string) => `才不是专门找的：${line}`,
      (line: string) => `哼，${line}`,
      (line: string) => `${line} 别问我为什么知道。`,
      null,
    ],
  },
});

// The online short-quote request. The host is a setting (empty by default,
// and then no request is made); the path and query are fixed.
export const PLAY_REPLY_FETCH = Object.freeze({
  path: '/',
  query: '?encode=json&max_length=24',
  timeoutMs: 1400,
  onlineMaxChars: 24,
  bubbleMaxChars: 42,
  minChars: 2,
});

// A text of more than `maximum` code points becomes maximum - 1 code points
// and "…"; shorter texts come back unchanged.
export function trimByVisibleCharacters(text: string, maximum: number): string {
  const chars = Array.from(text);
  if (chars.length <= maximum) return text;
  return `${chars.slice(0, Math.max(0, maximum - 1)).join('')}…`;
}

// Cleans a line for the bubble: no web addresses, no line breaks or tabs,
// single spaces, trimmed, cut to `maxCharacters`. Fewer than two visible
// characters count as nothing (""). Only strings and numbers are text: an
// object in a service answer is not shown as "[object Object]".
export function sanitizeReplyLine(value: unknown, maxCharacters: number): string {
  const text = typeof value === 'string' ? value : typeof value === 'number' ? String(value) : '';
  const cleaned = text
    .replace(/https?:\/\/\S*/giu, '')
    .replace(/[\r\n\t]+/gu, ' ')
    .replace(/\s+/gu, ' ')
    .trim();
  if (Array.from(cleaned.replace(/\s/gu, '')).length < PLAY_REPLY_FETCH.minChars) return '';
  return trimByVisibleCharacters(cleaned, maxCharacters);
}

export function playReplyKind(kind: unknown): PlayReplyKind {
  return kind === 'tsundere' ? 'tsundere' : 'positive';
}

// The reply for a play-mode key: a template around the online line when
// there is one, else a fall-back line of the style.
export function playFunctionReplyText(kind: unknown, onlineLine: unknown, random: RandomSource): string {
  const style = PLAY_FUNCTION_REPLIES[playReplyKind(kind)];
  const line = sanitizeReplyLine(onlineLine, PLAY_REPLY_FETCH.onlineMaxChars);
  if (!line) return pick(style.fallbacks, random);
  const template = pick(style.templates, random);
  if (!template) return pick(style.fallbacks, random);
  const text = sanitizeReplyLine(template(line), PLAY_REPLY_FETCH.bubbleMaxChars);
  return text || pick(style.fallbacks, random);
}

// "刚刚", "N 秒", "N 分钟", "H 小时 M 分钟" / "H 小时", or "D 天".
export function formatElapsed(milliseconds: number): string {
  const seconds = Math.max(0, Math.floor((Number.isFinite(milliseconds) ? milliseconds : 0) / 1000));
  if (seconds < 5) return '刚刚';
  if (seconds < 60) return `${seconds} 秒`;
  const minutes = Math.floor(seconds / 60);
  if (minutes < 60) return `${minutes} 分钟`;
  const hours = Math.floor(minutes / 60);
  if (hours < 24) {
    const rest = minutes % 60;
    return rest === 0 ? `${hours} 小时` : `${hours} 小时 ${rest} 分钟`;
  }
  return `${Math.floor(hours / 24)} 天`;
}

// The local date and time in the Chinese locale: two-digit month and day,
// short weekday, 24-hour two-digit time. `timeZone` is for tests.
export function formatDateTime(epochMs: number, timeZone?: string): string {
  return new Intl.DateTimeFormat('zh-CN', {
    month: '2-digit',
    day: '2-digit',
    weekday: 'short',
    hour: '2-digit',
    minute: '2-digit',
    second: '2-digit',
    hourCycle: 'h23',
    ...(timeZone ? { timeZone } : {}),
  }).format(new Date(epochMs));
}
