import { describe, expect, it } from 'vitest';
import {
  chatErrorBubbleMessage,
  commandPatch,
  commandReply,
  ENDPOINT_ERROR,
  parseChatCommand,
  PROVIDER_ERROR,
  requestTextWithAttachments,
} from './commands';

describe('slash commands', () => {
  // [typed text, provider before, patch sent, reply]
  it.each([
    ['/provider Claude Code', 'vantorix', { provider: 'claude_code' }, '已切换到 Claude Code'],
    ['/provider codex-app', 'vantorix', { provider: 'codex_desktop' }, '已切换到 Codex Desktop'],
    ['  /PROVIDER   claudecode ', 'codex', { provider: 'claude_code' }, '已切换到 Claude Code'],
    ['/provider Codex  Desktop', 'codex', { provider: 'codex_desktop' }, '已切换到 Codex Desktop'],
    ['/provider hermes', 'codex', { provider: 'hermes' }, '已切换到 Hermes'],
    ['/endpoint ws://127.0.0.1:9000', 'openclaw', { openclaw: { endpoint: 'ws://127.0.0.1:9000' } }, 'OpenClaw endpoint 已更新'],
    ['/token sk-1', 'opencode', { opencode: { token: 'sk-1' } }, 'OpenCode token 已保存'],
    ['/token', 'opencode', { opencode: { token: '' } }, 'OpenCode token 已清空'],
    ['/Token   ', 'codex', { codex: { token: '' } }, 'Codex token 已清空'],
  ])('%j with %s', (text, provider, patch, reply) => {
    const command = parseChatCommand(text);
    expect(command).not.toBeNull();
    if (!command) return;
    expect(commandPatch(command, provider)).toEqual(patch);
    // The provider command answers with the provider it switched to.
    const after = command.kind === 'provider' ? command.provider : provider;
    expect(commandReply(command, after)).toBe(reply);
  });

  it.each([
    ['/provider gpt', PROVIDER_ERROR],
    ['/provider', PROVIDER_ERROR],
    ['/endpoint   ', ENDPOINT_ERROR],
  ])('%j is refused with its error text', (text, error) => {
    expect(parseChatCommand(text)).toEqual({ kind: 'invalid', error });
  });

  it('"/status" answers the provider and its endpoint, without a patch', () => {
    const command = parseChatCommand('/status');
    expect(command).toEqual({ kind: 'status' });
    expect(commandPatch(command!, 'codex')).toBeNull();
    expect(commandReply(command!, 'codex', 'local')).toBe('Codex local');
    expect(commandReply(command!, 'mystery', '')).toBe('Vantorix ');
  });

  it.each([['/help'], ['hello /provider codex'], ['/providers codex'], ['']])('%j is no command', (text) => {
    expect(parseChatCommand(text)).toBeNull();
  });
});

describe('requestTextWithAttachments', () => {
  const texts = { checkAttachmentsText: 'Check.', answerFromScreenshotText: 'Use the shot.' };
  const line = 'Screen context: attached screenshot of the current window under Mirevan (800x600 pixels).';
  it.each([
    ['the question alone', { question: 'Why?', attachmentSummary: '', promptLine: '' }, 'Why?'],
    ['with a screenshot', { question: 'Why?', attachmentSummary: '', promptLine: line }, `Why?\n\n${line}`],
    ['a screenshot without a question', { question: '', attachmentSummary: '', promptLine: line }, `Use the shot.\n\n${line}`],
    [
      'attachments and a screenshot',
      { question: '', attachmentSummary: 'a.png 2KB', promptLine: line },
      `Check.\n\nAttachments: a.png 2KB\n${line}`,
    ],
  ])('%s', (_name, parts, expected) => {
    expect(requestTextWithAttachments({ ...parts, ...texts })).toBe(expected);
  });
});

describe('chatErrorBubbleMessage', () => {
  const texts = { agentSetupBubble: 'Needs setup.', chatFailed: 'Failed.' };
  it.each([
    ['Claude Code: binary path is not set', 'Needs setup.'],
    ['AI AGENT SETUP PROBLEM: x', 'Needs setup.'],
    ['PATH could not find codex', 'Needs setup.'],
    ['socket   closed', 'socket closed'],
    ['x'.repeat(120), `${'x'.repeat(93)}...`],
    ['   ', 'Failed.'],
  ])('%j -> %j', (message, bubble) => {
    expect(chatErrorBubbleMessage(message, texts)).toBe(bubble);
  });
});
