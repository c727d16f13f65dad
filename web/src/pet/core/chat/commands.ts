// The composer's words: the four slash commands with their exact replies, the request text sent with attachments or a screenshot,
// and the bubble text of a failed question. Pure.

import { isAgentSetupError, providerDisplayName, providerFromWord, type AiProvider } from '../../../shared/aiProviders';
import { compactAnswerSummary } from '../../../shared/answerMarkers';

export const PROVIDER_ERROR = 'provider 支持 vantorix / openclaw / hermes / opencode / claude_code / codex / codex_desktop';
export const ENDPOINT_ERROR = '请输入 endpoint';

export type ChatCommand =
  | { kind: 'provider'; provider: AiProvider }
  | { kind: 'endpoint'; value: string }
  | { kind: 'token'; value: string }
  | { kind: 'status' }
  | { kind: 'invalid'; error: string };

// A text whose trimmed form starts with "/" is a command when its first word
// is one of the four; any other "/" text is asked as a question (without a
// screenshot). null for texts that are no command.
export function parseChatCommand(text: string): ChatCommand | null {
  const words = text.trim().split(/\s+/);
  const command = (words[0] ?? '').toLowerCase();
  const value = words.slice(1).join(' ').trim();
  switch (command) {
    case '/provider': {
      const provider = providerFromWord(value);
      return provider ? { kind: 'provider', provider } : { kind: 'invalid', error: PROVIDER_ERROR };
    }
    case '/endpoint':
      return value ? { kind: 'endpoint', value } : { kind: 'invalid', error: ENDPOINT_ERROR };
    case '/token':
      return { kind: 'token', value };
    case '/status':
      return { kind: 'status' };
    default:
      return null;
  }
}

export function isSlashText(text: string): boolean {
  return text.trim().startsWith('/');
}

// The settings patch of a command that changes the settings.
export function commandPatch(command: ChatCommand, provider: string): Record<string, unknown> | null {
  switch (command.kind) {
    case 'provider':
      return { provider: command.provider };
    case 'endpoint':
      return { [provider]: { endpoint: command.value } };
    case 'token':
      return { [provider]: { token: command.value } };
    case 'status':
    case 'invalid':
      return null;
    default: {
      const unknown: never = command;
      throw new Error(`unknown chat command ${String(unknown)}`);
    }
  }
}

// The reply of a command once it was applied; `provider` is the current
// provider afterwards and `endpoint` its endpoint (for "/status").
export function commandReply(command: ChatCommand, provider: string, endpoint = ''): string {
  const name = providerDisplayName(provider);
  switch (command.kind) {
    case 'provider':
      return `已切换到 ${name}`;
    case 'endpoint':
      return `${name} endpoint 已更新`;
    case 'token':
      return command.value ? `${name} token 已保存` : `${name} token 已清空`;
    case 'status':
      return `${name} ${endpoint}`;
    case 'invalid':
      return command.error;
    default: {
      const unknown: never = command;
      throw new Error(`unknown chat command ${String(unknown)}`);
    }
  }
}

export interface RequestTextParts {
  question: string;
  attachmentSummary: string;
  // The screenshot's prompt line; "" without a screenshot.
  promptLine: string;
  checkAttachmentsText: string;
  answerFromScreenshotText: string;
}

// The question alone, or with its context lines after a blank line.
export function requestTextWithAttachments(parts: RequestTextParts): string {
  const { question, attachmentSummary, promptLine } = parts;
  if (!attachmentSummary && !promptLine) return question;
  const lead = question || (attachmentSummary ? parts.checkAttachmentsText : parts.answerFromScreenshotText);
  const lines: string[] = [];
  if (attachmentSummary) lines.push(`Attachments: ${attachmentSummary}`);
  if (promptLine) lines.push(promptLine);
  return `${lead}\n\n${lines.join('\n')}`;
}

// What the bubble says for a failed question; the session keeps the full
// message.
export function chatErrorBubbleMessage(message: string, texts: { agentSetupBubble: string; chatFailed: string }): string {
  if (isAgentSetupError(message)) return texts.agentSetupBubble;
  return compactAnswerSummary(message) || texts.chatFailed;
}

export interface AttachmentRecord {
  name: string;
  size: number;
  type: string;
  dataUrl?: string;
}

// "name 3KB" (no size part for an empty or unknown size).
export function attachmentLabel(attachment: AttachmentRecord): string {
  const size = Number.isFinite(attachment.size) && attachment.size > 0 ? ` ${Math.ceil(attachment.size / 1024)}KB` : '';
  return `${attachment.name || 'attachment'}${size}`;
}

export function attachmentSummary(attachments: readonly AttachmentRecord[]): string {
  return attachments.map(attachmentLabel).join(', ');
}
