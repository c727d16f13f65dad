import { describe, expect, it } from 'vitest';
import {
  applyTokenEvent,
  CHAT_PROVIDER_ERROR,
  diagnosticSummary,
  failureStatus,
  parseSlashCommand,
  providerMessage,
  questionErrorText,
  readContextRect,
  screenshotLabel,
  statusText,
  streamBlocks,
  streamedDetail,
  userMessageText,
  windowSettings,
} from './chat';

describe('streamed pieces', () => {
  const start = { requestId: 'r1', provider: 'vantorix', text: 'Hel' };

  it('takes only the current request and follows begin, delta and provider', () => {
    expect(applyTokenEvent(start, { requestId: 'r2', delta: 'x' })).toBeNull();
    expect(applyTokenEvent(start, null)).toBeNull();
    expect(applyTokenEvent({ ...start, requestId: '' }, { requestId: '', delta: 'x' })).toBeNull();
    expect(applyTokenEvent(start, { requestId: 'r1', delta: 'lo' })).toEqual({ ...start, text: 'Hello' });
    expect(applyTokenEvent(start, { requestId: 'r1', begin: true, provider: 'codex' })).toEqual({
      requestId: 'r1',
      provider: 'codex',
      text: '',
    });
    // An empty provider keeps the current one; done changes nothing.
    expect(applyTokenEvent(start, { requestId: 'r1', provider: '', done: true })).toEqual(start);
  });
});

describe('the streaming bubble', () => {
  it.each([
    ['Done.\n[[mirevan_summ', 'Done.'],
    ['Done.\n[[MIREVAN_OSD', 'Done.'],
    ['Done.\n[[', 'Done.'],
    ['Done.\n[[mirevan_osd:{"x":1', 'Done.'],
    ['Done. [[mirevan_summary:{"text":"ok"}]] more', 'Done.  more'],
    ['a [[link]] stays', 'a [[link]] stays'],
  ])('%j shows %j', (text, shown) => {
    expect(streamedDetail(text)).toBe(shown);
  });
});

describe('blocks of the streamed text', () => {
  it('cut after a line break once a block is long enough, and keep earlier blocks while the text grows', () => {
    expect(streamBlocks('ab\ncd\nef', 4)).toEqual(['ab\ncd\n', 'ef']);
    expect(streamBlocks('abc\ndef\n', 3)).toEqual(['abc\n', 'def\n']);
    expect(streamBlocks('no breaks at all', 3)).toEqual(['no breaks at all']);
    expect(streamBlocks('', 3)).toEqual([]);
    const text = Array.from({ length: 300 }, (_, i) => `line ${i} ${'w'.repeat(i % 17)}`).join('\n');
    let previous: string[] = [];
    for (let length = 0; length <= text.length; length += 37) {
      const blocks = streamBlocks(text.slice(0, length), 256);
      expect(blocks.join('')).toBe(text.slice(0, length));
      // Every block but the last one stays as it was.
      expect(blocks.slice(0, previous.length - 1)).toEqual(previous.slice(0, -1));
      previous = blocks;
    }
  });
});

describe('slash commands', () => {
  it.each([
    ['/provider claude code', { kind: 'provider', provider: 'claude_code' }],
    ['/PROVIDER  tavi', { kind: 'provider', provider: 'vantorix' }],
    ['/provider open', { kind: 'provider', provider: 'openclaw' }],
    ['/provider codex-app', { kind: 'provider', provider: 'codex_desktop' }],
    ['/provider Codex Desktop', { kind: 'provider', provider: 'codex_desktop' }],
    ['/provider hermes', { kind: 'provider', provider: 'hermes' }],
    ['/provider gpt', { kind: 'invalid', error: CHAT_PROVIDER_ERROR }],
    ['/provider', { kind: 'invalid', error: CHAT_PROVIDER_ERROR }],
    ['/status', { kind: 'status' }],
    ['/help', null],
    ['/endpoint ws://x', null],
  ])('%s', (text, expected) => {
    expect(parseSlashCommand(text)).toEqual(expected);
  });

  it('/status names the endpoint of the provider, nothing for a command-line provider', () => {
    const view = { provider: 'vantorix', vantorix: { endpoint: 'ws://127.0.0.1:4000' }, opencode: { endpoint: null } };
    expect(statusText('vantorix', view)).toBe('Vantorix ws://127.0.0.1:4000');
    expect(statusText('opencode', view)).toBe('OpenCode');
  });
});

describe('status lines of a failure', () => {
  it.each([
    ['OpenCode could not start: the Binary Path is wrong', 'OpenCode needs setup. Open Help > Configure AI Runtime.'],
    ['binary path missing', 'OpenCode needs setup. Open Help > Configure AI Runtime.'],
    ['AI AGENT SETUP PROBLEM\nhint', 'OpenCode needs setup. Open Help > Configure AI Runtime.'],
    ['PATH could not find opencode', 'OpenCode needs setup. Open Help > Configure AI Runtime.'],
    ['Hermes runtime folder is missing', 'OpenCode needs setup. Open Help > Configure AI Runtime.'],
    ['opencode exited with status 1', 'OpenCode error'],
  ])('%s', (error, status) => {
    expect(failureStatus('en-US', 'opencode', error)).toBe(status);
  });

  it('says it in Chinese too', () => {
    expect(failureStatus('zh-CN', 'codex', 'boom')).toBe('Codex 出错');
  });

  it('takes the failure text, its message, or the generic text', () => {
    expect(questionErrorText('en-US', 'plain')).toBe('plain');
    expect(questionErrorText('en-US', new Error('thrown'))).toBe('thrown');
    expect(questionErrorText('en-US', { code: 3 })).toBe('Chat failed');
  });
});

describe('the screenshot', () => {
  const capture = { path: '/tmp/s.jpg', width: 1279.6, height: 800, appName: 'Editor', title: 'notes.txt' };

  it('labels it with size, program and title', () => {
    expect(screenshotLabel('en-US', capture)).toBe('Current window screenshot 1280x800 Editor/notes.txt');
    expect(screenshotLabel('zh-CN', { path: '/x', appName: 'Term', title: '' })).toBe('当前窗口截图 Term');
    expect(screenshotLabel('en-US', { path: '/x', width: Number.NaN, height: 3 })).toBe('Current window screenshot');
  });

  it('notes it in the provider message and in the user message', () => {
    expect(providerMessage('Where?', capture)).toBe(
      'Where?\n\nScreen context: attached screenshot of the current window under Mirevan (1280x800 pixels).',
    );
    expect(providerMessage('Where?', { path: '/x', width: 0, height: 5 })).toBe(
      'Where?\n\nScreen context: attached screenshot of the current window under Mirevan.',
    );
    expect(providerMessage('Where?', null)).toBe('Where?');
    expect(userMessageText('en-US', 'Where?', capture)).toBe(
      'Where?\nScreenshot: Current window screenshot 1280x800 Editor/notes.txt',
    );
  });

  it.each([
    ['{"x":1,"y":2,"width":30,"height":40}', { x: 1, y: 2, width: 30, height: 40 }],
    ['{"x":"1","y":"2","width":"30","height":"40"}', { x: 1, y: 2, width: 30, height: 40 }],
    ['{"x":1,"y":2,"width":0,"height":40}', null],
    ['{"x":null,"y":2,"width":3,"height":4}', null],
    ['[1,2,3,4]', null],
    ['not json', null],
    [null, null],
  ])('pet rectangle %s', (stored, expected) => {
    expect(readContextRect(stored)).toEqual(expected);
  });

  it('summarises a capture diagnosis with only the fields it has', () => {
    expect(
      diagnosticSummary({
        screenCapturePreflight: true,
        currentPid: null,
        windowCount: 7,
        candidateCount: null,
        bundleIdentifier: '',
        error: 'no window under the pet',
      }),
    ).toBe('preflight=true; pid=?; windows=7; candidates=0; error=no window under the pet');
    expect(diagnosticSummary({ error: 'diagnostic command failed: x' })).toBe('error=diagnostic command failed: x');
    expect(diagnosticSummary(null)).toBe('');
  });
});

describe('the configuration the window takes', () => {
  it('reads language, capture permission and bubble sizes with their bounds', () => {
    expect(
      windowSettings({
        preferences: { language: 'ZH-tw' },
        privacy: { allow_screen_capture: false },
        layout: { bubble_scale: 9, bubble_text_size: 'x' },
      }),
    ).toEqual({ language: 'zh-CN', captureAllowed: false, bubbleScale: 1.6, bubbleTextSize: 12 });
    expect(windowSettings(null)).toMatchObject({ captureAllowed: true, bubbleScale: 0.7, bubbleTextSize: 12 });
    // Only an explicit false forbids the capture.
    expect(windowSettings({ privacy: { allow_screen_capture: 0 } }).captureAllowed).toBe(true);
  });
});
