// The chat window's rules, apart from React and the bridge: the streamed
// answer filtered by request id, the two slash commands, the status lines,
// the screenshot's texts and the capture diagnosis, and the configuration
// the window takes from the application. Pure.

import { extractAiAnswerParts } from '../../shared/answerMarkers';
import { isPlainObject } from '../../shared/config';
import { cutCodeUnits } from '../../shared/text';
import { CHAT_TITLE_MAX_CHARS, uniqueId, type ChatSession, type IdSource } from '../../shared/chatSessions';
import { bubbleScale, bubbleTextSize, sanitizeConfig, translate, type AppLanguage } from '../../shared/runtime';
import {
  isAgentSetupError,
  isAiProvider,
  providerDisplayName,
  providerEndpoint,
  providerFromWord,
  type AiProvider,
} from '../../shared/aiProviders';

export { providerDisplayName };

export const MURRO_CHAT_LABEL = 'murro-chat';
export const AI_CHAT_TOKEN_EVENT = 'ai-chat-token';
export const PAL_CONFIG_CHANGED_EVENT = 'pal-config-changed';

// ---------------------------------------------------------------------------
// Streaming

export interface StreamState {
  requestId: string;
  provider: string;
  text: string;
}

// Applies one "ai-chat-token" payload to the stream of the current request.
// null when the event belongs to another request (or is no event at all):
// every window hears every request's tokens. `done` is not read: the answer
// is complete when the question command returns.
export function applyTokenEvent(state: StreamState, payload: unknown): StreamState | null {
  if (!isPlainObject(payload) || !state.requestId || payload.requestId !== state.requestId) return null;
  const provider = typeof payload.provider === 'string' && payload.provider ? payload.provider : state.provider;
  let text = payload.begin === true ? '' : state.text;
  if (typeof payload.delta === 'string' && payload.delta) text += payload.delta;
  return { requestId: state.requestId, provider, text };
}

const MARKER_OPENINGS = ['[[mirevan_osd:', '[[mirevan_summary:'];

// What the streaming bubble shows of the text so far: the answer's detail,
// and nothing of a marker whose opening is still being written at the end
// ("...[[mirevan_summ").
export function streamedDetail(text: string): string {
  const start = text.lastIndexOf('[[');
  const rest = start >= 0 ? text.slice(start).toLowerCase() : '';
  const opening = rest && MARKER_OPENINGS.some((marker) => rest.length < marker.length && marker.startsWith(rest));
  return extractAiAnswerParts(opening ? text.slice(0, start) : text).detail;
}

export const STREAM_BLOCK_CHARS = 4096;

// The streamed text cut into blocks of at least `blockChars` characters,
// each ending with a line break (the last one may be shorter and run to the
// end). A boundary depends only on the text before it, so while the text
// grows the earlier blocks stay as they are and only the last one changes:
// the bubble lays out the new text, not the whole answer again.
export function streamBlocks(text: string, blockChars = STREAM_BLOCK_CHARS): string[] {
  const blocks: string[] = [];
  let start = 0;
  while (start < text.length) {
    const lineEnd = text.indexOf('\n', start + blockChars - 1);
    const end = lineEnd < 0 ? text.length : lineEnd + 1;
    blocks.push(text.slice(start, end));
    start = end;
  }
  return blocks;
}

// ---------------------------------------------------------------------------
// Slash commands

export const CHAT_PROVIDER_ERROR =
  'provider supports vantorix / openclaw / hermes / opencode / claude_code / codex / codex_desktop';

export type SlashCommand = { kind: 'provider'; provider: AiProvider } | { kind: 'invalid'; error: string } | { kind: 'status' };

// The chat window knows two names more than the pet's composer.
const WINDOW_PROVIDER_ALIASES: Record<string, AiProvider> = { tavi: 'vantorix', open: 'openclaw' };

export function chatWindowProvider(value: string): AiProvider | null {
  const word = value.trim().toLowerCase().replace(/-/g, '_').replace(/\s+/g, '_');
  return WINDOW_PROVIDER_ALIASES[word] ?? providerFromWord(word);
}

// "/provider <name>" and "/status"; null for every other text, which then
// goes to the provider as a question.
export function parseSlashCommand(text: string): SlashCommand | null {
  const words = text.trim().split(/\s+/);
  const command = (words[0] ?? '').toLowerCase();
  const value = words.slice(1).join(' ');
  if (command === '/provider') {
    const provider = chatWindowProvider(value);
    return provider ? { kind: 'provider', provider } : { kind: 'invalid', error: CHAT_PROVIDER_ERROR };
  }
  if (command === '/status') return { kind: 'status' };
  return null;
}

export function switchedText(provider: string): string {
  return `Switched to ${providerDisplayName(provider)}`;
}

export function statusText(provider: string, view: unknown): string {
  return `${providerDisplayName(provider)} ${providerEndpoint(view, provider)}`.trim();
}

// The provider a settings view names, when it names one.
export function viewProvider(view: unknown): AiProvider | null {
  return isPlainObject(view) && isAiProvider(view.provider) ? view.provider : null;
}

// ---------------------------------------------------------------------------
// Status lines and failures

export function readyStatus(language: AppLanguage, provider: string): string {
  return `${providerDisplayName(provider)} ${translate(language, 'chat.ready')}`;
}

export function thinkingStatus(language: AppLanguage, provider: string): string {
  return `${providerDisplayName(provider)} ${translate(language, 'chat.thinking')}`;
}

export function failureStatus(language: AppLanguage, provider: string, errorText: string): string {
  const key = isAgentSetupError(errorText) ? 'chat.agentConfigErrorStatus' : 'chat.error';
  return `${providerDisplayName(provider)} ${translate(language, key)}`;
}

// The text of a failed question: the failure when it is a text, else its
// message, else the generic failure text.
export function questionErrorText(language: AppLanguage, failure: unknown): string {
  if (typeof failure === 'string') return failure;
  if (isPlainObject(failure) || failure instanceof Error) {
    const message = (failure as { message?: unknown }).message;
    if (typeof message === 'string' && message) return message;
  }
  return translate(language, 'chat.failed');
}

// The text of a failed capture or diagnosis: the failure when it is a
// text, else its message when that is a text, else its JSON form, else its
// plain text form.
export function captureErrorText(failure: unknown): string {
  if (typeof failure === 'string') return failure;
  const message = (failure as { message?: unknown } | null | undefined)?.message;
  if (typeof message === 'string') return message;
  try {
    const json = JSON.stringify(failure);
    if (typeof json === 'string') return json;
  } catch {
    // Falls through to the plain form.
  }
  return String(failure);
}

// ---------------------------------------------------------------------------
// Screenshot

export interface Capture {
  dataUrl?: unknown;
  path?: unknown;
  width?: unknown;
  height?: unknown;
  appName?: unknown;
  title?: unknown;
  screenRect?: unknown;
  window?: unknown;
}

export interface ContextRect {
  x: number;
  y: number;
  width: number;
  height: number;
}

function readNumber(value: unknown): number {
  if (typeof value === 'number') return value;
  if (typeof value === 'string' && value.trim() !== '') return Number(value);
  return Number.NaN;
}

// The pet's rectangle as the pet window stored it; null when it is not
// usable (four finite numbers, or numeric texts, with a positive size).
export function readContextRect(stored: string | null): ContextRect | null {
  if (stored === null) return null;
  let value: unknown;
  try {
    value = JSON.parse(stored);
  } catch {
    return null;
  }
  if (!isPlainObject(value)) return null;
  const [x, y, width, height] = [value.x, value.y, value.width, value.height].map(readNumber) as [number, number, number, number];
  if (![x, y, width, height].every(Number.isFinite) || !(width > 0) || !(height > 0)) return null;
  return { x, y, width, height };
}

// A capture result that carries an image; null otherwise.
export function usableCapture(result: unknown): Capture | null {
  if (!isPlainObject(result)) return null;
  const has = (value: unknown) => typeof value === 'string' && value !== '';
  return has(result.dataUrl) || has(result.path) ? (result as Capture) : null;
}

function text(value: unknown): string {
  return typeof value === 'string' ? value : '';
}

// "Current window screenshot 1280x800 Editor/notes.txt".
export function screenshotLabel(language: AppLanguage, capture: Capture): string {
  let label = translate(language, 'chat.currentWindowScreenshot');
  const { width, height } = capture;
  if (typeof width === 'number' && typeof height === 'number' && Number.isFinite(width) && Number.isFinite(height)) {
    label += ` ${Math.round(width)}x${Math.round(height)}`;
  }
  const appName = text(capture.appName);
  const title = text(capture.title);
  if (appName || title) label += ` ${appName}${title ? `/${title}` : ''}`;
  return label.trimEnd();
}

// The text the provider receives: the question, and with a screenshot a
// blank line and the note that one is attached.
export function providerMessage(question: string, capture: Capture | null): string {
  if (!capture) return question;
  const { width, height } = capture;
  const size =
    typeof width === 'number' && typeof height === 'number' && width > 0 && height > 0
      ? ` (${Math.round(width)}x${Math.round(height)} pixels)`
      : '';
  return `${question}\n\nScreen context: attached screenshot of the current window under Mirevan${size}.`;
}

// The text of the user's message in the session.
export function userMessageText(language: AppLanguage, question: string, capture: Capture | null): string {
  if (!capture) return question;
  return `${question}\n${translate(language, 'chat.screenshot')}: ${screenshotLabel(language, capture)}`;
}

// "preflight=true; pid=42; windows=7; candidates=2; bundle=...; error=...":
// only the fields the diagnosis has.
export function diagnosticSummary(diagnosis: unknown): string {
  if (!isPlainObject(diagnosis)) return '';
  const items: string[] = [];
  const present = (key: string) => Object.hasOwn(diagnosis, key) && diagnosis[key] !== undefined;
  const shown = (value: unknown, ifNull: string) => (value === null ? ifNull : String(value));
  if (present('screenCapturePreflight')) items.push(`preflight=${diagnosis.screenCapturePreflight === true}`);
  if (present('currentPid')) items.push(`pid=${shown(diagnosis.currentPid, '?')}`);
  if (present('windowCount')) items.push(`windows=${shown(diagnosis.windowCount, '?')}`);
  if (present('candidateCount')) items.push(`candidates=${shown(diagnosis.candidateCount, '0')}`);
  if (typeof diagnosis.bundleIdentifier === 'string' && diagnosis.bundleIdentifier) {
    items.push(`bundle=${diagnosis.bundleIdentifier}`);
  }
  if (typeof diagnosis.error === 'string' && diagnosis.error) items.push(`error=${diagnosis.error}`);
  return items.join('; ');
}

// ---------------------------------------------------------------------------
// Configuration and sessions

export interface WindowSettings {
  language: AppLanguage;
  captureAllowed: boolean;
  bubbleScale: number;
  bubbleTextSize: number;
}

// What the window takes of the application configuration (the defaults
// when there is none).
export function windowSettings(config: unknown): WindowSettings {
  const clean = sanitizeConfig(isPlainObject(config) ? config : {});
  const raw = isPlainObject(config) ? config : {};
  const privacy = isPlainObject(raw.privacy) ? raw.privacy : {};
  return {
    language: clean.preferences.language,
    captureAllowed: privacy.allow_screen_capture !== false,
    bubbleScale: bubbleScale(clean),
    bubbleTextSize: bubbleTextSize(clean),
  };
}

// A session the window starts for a question: titled with the first 28
// UTF-16 code units of the question, still without messages.
export function newWindowSession(question: string, provider: string, ids: IdSource): ChatSession {
  const now = ids.now();
  return {
    id: uniqueId('chat', ids),
    title: cutCodeUnits(question, CHAT_TITLE_MAX_CHARS),
    provider,
    status: 'done',
    createdAt: now,
    updatedAt: now,
    messages: [],
  };
}
