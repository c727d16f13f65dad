// @vitest-environment happy-dom
import { describe, expect, it, vi } from 'vitest';
import { CHAT_SELECTED_SESSION_KEY, CHAT_SESSIONS_KEY, type ChatSession } from '../shared/chatSessions';
import { palHeight, palWidth } from './geometry';
import { bootPage, createPetPage, runPage as run, standbyPageCommands, sheetPixels, type FakeShellOptions, type PetPage, TALK_FEATURES } from './testSupport';
import { installPetFeatures } from './boot';

const SHEET = sheetPixels([[0, 1, 2, 3], [0, 1, 2], [0, 1, 2], [0, 1], [0, 1], [0], [0, 1], [0, 1], [0, 1]], {
  columns: 4,
  gap: 10,
});
const CURSOR = { available: true, x: 640, y: 300 };
// The window under the pet: 800 x 600 points at (100, 50).
const SHOT = {
  window: { id: 5, x: 100, y: 50, width: 800, height: 600 },
  screenRect: { x: 100, y: 50, width: 800, height: 600 },
  appName: 'Editor',
  title: 'notes.txt',
  path: '/data/ai-chat/screenshots/window-context-1.jpg',
  mimeType: 'image/jpeg',
  width: 1280,
  height: 960,
};
const ANSWER = [
  'Open the File menu, then press Save.',
  '[[mirevan_osd:{"n":1,"x":100,"y":100,"label":"File"}]]',
  '[[mirevan_osd:{"n":2,"x":300,"y":500,"label":"Save"}]]',
  '[[mirevan_summary:{"text":"File, then Save"}]]',
].join('\n');

async function askingPage(commands: FakeShellOptions['commands'] = {}, privacy = true) {
  const page = createPetPage({
    commands: {
      get_config: { behavior: { liveliness: 0 }, animation: { teleport_ms: 400 }, privacy: { allow_screen_capture: privacy } },
      ...standbyPageCommands(CURSOR),
      get_ai_chat_config: { provider: 'codex', codex: { endpoint: '' } },
      capture_context_window: SHOT,
      screen_tutor_target_point: ({ x, y }: Record<string, unknown>) => ({ available: true, x, y, scaleFactor: 1 }),
      show_screen_osd: null,
      show_murro_chat_surface: null,
      ask_ai_chat: { answer: ANSWER, provider: 'codex' },
      cancel_ai_chat: null,
      ...commands,
    },
    sheets: { './assets/Ruruka/spritesheet.webp': SHEET },
  });
  installPetFeatures(page.ctx, ['roaming', ...TALK_FEATURES]);
  await bootPage(page);
  // Control double tap: standby with the composer open.
  page.shell.deliver('pal-control-double', null);
  await run(page, 700);
  expect(page.ctx.state.aiChat.active).toBe(true);
  return page;
}


function ask(page: PetPage, text: string) {
  const input = page.ctx.elements.chatInput as HTMLInputElement;
  input.value = text;
  page.ctx.elements.chatForm!.dispatchEvent(new Event('submit', { bubbles: true, cancelable: true }));
}

const stored = (page: PetPage) => JSON.parse(page.ctx.env.storage?.getItem(CHAT_SESSIONS_KEY) ?? '[]') as ChatSession[];
const bubbleText = (page: PetPage) => page.ctx.elements.bubbleText?.textContent ?? '';

describe('asking from the composer', () => {
  it('sends the question with the screenshot, stores the answer and points at its places', async () => {
    const page = await askingPage();
    const { state } = page.ctx;
    ask(page, '  How do I save?  ');
    expect(page.ctx.elements.bubble?.classList.contains('is-thinking')).toBe(true);
    expect(bubbleText(page)).toMatch(/^Thinking/);
    expect(stored(page)[0]).toMatchObject({ status: 'pending', title: 'How do I save?', provider: 'codex' });
    expect(page.ctx.elements.chatIndicator?.classList.contains('is-busy')).toBe(true);
    // The composer has closed: the keyboard goes back to the user's window.
    expect(page.shell.callsOf('release_pet_keyboard_focus')).toHaveLength(1);
    await run(page, 800);

    const [capture] = page.shell.callsOf('capture_context_window');
    // The sprite's rectangle, stored for the chat window right before.
    expect(capture?.args).toEqual({ x: expect.any(Number), y: expect.any(Number), width: palWidth(page.ctx), height: palHeight(page.ctx) });
    expect(JSON.parse(page.ctx.env.storage?.getItem('mirevan.chat.contextRect.v1') ?? '')).toEqual(capture?.args);
    expect(page.shell.callsOf('ask_ai_chat')[0]?.args).toEqual({
      message:
        'How do I save?\n\nScreen context: attached screenshot of the current window under Mirevan (1280x960 pixels).',
      imageDataUrl: null,
      imagePath: SHOT.path,
      requestId: expect.stringMatching(/^pet-/),
    });

    // Box (100, 100) and (300, 500) over 800 x 600 at (100, 50): (180, 110)
    // and (340, 350); their centroid is (260, 230).
    expect(page.shell.callsOf('show_screen_osd')[0]?.args).toEqual({
      points: [
        { n: 1, x: 180, y: 110, label: 'File' },
        { n: 2, x: 340, y: 350, label: 'Save' },
      ],
      // 1500 + 85 * 13 visible characters.
      durationMs: 2605,
    });
    await run(page, 600);
    expect(state.teleport).toBeNull();
    expect(state.mode).toBe('standby');
    expect(state.x + palWidth(page.ctx) / 2).toBeCloseTo(260, 6);
    expect(state.y + palHeight(page.ctx)).toBeCloseTo(230, 6);
    expect(bubbleText(page)).toBe('File, then Save');
    expect(state.bubbleSessionId).toBe(stored(page)[0]?.id);
    // The pointer over the answer, which opens its session: the chat page's process starts.
    page.ctx.elements.bubble!.dispatchEvent(new PointerEvent('pointerenter'));
    expect(page.shell.callsOf('prepare_surface_window')).toHaveLength(1);

    const [session] = stored(page);
    expect(session).toMatchObject({ status: 'done', provider: 'codex' });
    expect(session?.messages.map((m) => [m.role, m.text])).toEqual([
      ['user', 'How do I save?'],
      ['assistant', 'Open the File menu, then press Save.'],
    ]);
    expect(page.shell.emits.filter((e) => e.event === 'murro-chat-sessions-updated').length).toBeGreaterThanOrEqual(2);
    expect((page.ctx.elements.chatInput as HTMLInputElement).disabled).toBe(false);
  });

  it('without a usable capture asks without an image and shows the answer where the pet is', async () => {
    let statusWhenAsked = '';
    const page = await askingPage({
      capture_context_window: new Error('screen recording permission is required for window screenshots'),
      diagnose_screen_context_capture: { screenCapturePreflight: false, currentPid: 7, windowCount: 3, candidateCount: 0 },
      ask_ai_chat: () => {
        statusWhenAsked = page.ctx.elements.chatStatus?.textContent ?? '';
        return { answer: ANSWER, provider: 'codex' };
      },
    });
    const before = { x: page.ctx.state.x, y: page.ctx.state.y };
    ask(page, 'What is this?');
    await run(page, 300);
    expect(page.shell.callsOf('ask_ai_chat')[0]?.args).toEqual({
      message: 'What is this?',
      imageDataUrl: null,
      imagePath: null,
      requestId: expect.stringMatching(/^pet-/),
    });
    expect(statusWhenAsked).toBe(
      '未发送窗口截图：screen recording permission is required for window screenshots; preflight=false; pid=7; windows=3; candidates=0',
    );
    // Cues without a capture are not presented.
    expect(page.shell.callsOf('show_screen_osd')).toHaveLength(0);
    expect({ x: page.ctx.state.x, y: page.ctx.state.y }).toEqual(before);
    expect(bubbleText(page)).toBe('File, then Save');
  });

  it.each([
    [
      'a set-up failure shows the set-up bubble and stores the full text',
      { ask_ai_chat: new Error('Claude Code: AI Agent setup problem: Binary Path is empty') },
      'AI Agent needs setup. Open Help for AI Runtime configuration.',
      'Claude Code: AI Agent setup problem: Binary Path is empty',
    ],
    [
      'another failure shows its text',
      { ask_ai_chat: new Error('codex exited with status 2') },
      'codex exited with status 2',
      'codex exited with status 2',
    ],
  ])('%s', async (_name, commands, bubble, storedText) => {
    const page = await askingPage(commands);
    ask(page, 'hello');
    await run(page, 300);
    expect(bubbleText(page)).toBe(bubble);
    expect(stored(page)[0]).toMatchObject({ status: 'error' });
    expect(stored(page)[0]?.messages[1]).toMatchObject({ role: 'error', text: storedText });
  });

  it('gives up after 90 s with the time-out text; a late answer changes nothing', async () => {
    let answer: (value: unknown) => void = () => undefined;
    let askedAt = 0;
    const page: PetPage = await askingPage({
      ask_ai_chat: () => {
        askedAt = page.now();
        return new Promise((resolve) => (answer = resolve));
      },
    });
    ask(page, 'slow one');
    while (askedAt === 0) await run(page, 500, 500);
    await run(page, askedAt + 89_500 - page.now(), 500);
    expect(stored(page)[0]?.messages).toHaveLength(1);
    expect(stored(page)[0]?.status).toBe('pending');
    expect(page.shell.callsOf('cancel_ai_chat')).toHaveLength(0);
    // The wall clock has moved on as much: the stored question is older
    // than the limit when the pet records its time-out.
    vi.useFakeTimers({ toFake: ['Date'], now: Date.now() + 91_000 });
    await run(page, 1_000, 500);
    vi.useRealTimers();
    expect(bubbleText(page)).toBe('AI response timed out. Please try again.');
    expect(stored(page)[0]?.messages[1]).toMatchObject({ role: 'error', text: 'AI response timed out. Please try again.' });
    // The question given up on is withdrawn by the id it was asked with.
    const [asked] = page.shell.callsOf('ask_ai_chat');
    expect(asked?.args.requestId).toBe(`pet-${stored(page)[0]?.id}`);
    expect(page.shell.callsOf('cancel_ai_chat').map((call) => call.args)).toEqual([{ requestId: asked?.args.requestId }]);
    answer({ answer: 'too late', provider: 'codex' });
    await run(page, 100);
    expect(stored(page)[0]?.messages).toHaveLength(2);
  });

  it('says that the runtime is starting while the question waits for it, and keeps the reason it failed', async () => {
    let fail: (reason: unknown) => void = () => undefined;
    const page = await askingPage(
      {
        get_ai_chat_config: { provider: 'openclaw', openclaw: { endpoint: 'ws://127.0.0.1:18789' } },
        ask_ai_chat: () => new Promise((_, reject) => (fail = reject)),
      },
      false,
    );
    const starting = { provider: 'openclaw', status: 'starting', statusMessage: 'OpenClaw runtime is starting' };
    ask(page, 'hello');
    while (page.shell.callsOf('ask_ai_chat').length === 0) await run(page, 100, 100);
    expect(bubbleText(page)).toBe('Thinking...');
    page.shell.deliver('pal-ai-runtime-status', { ...starting, provider: 'hermes' });
    await run(page, 50);
    expect(bubbleText(page)).toBe('Thinking...');
    page.shell.deliver('pal-ai-runtime-status', starting);
    await run(page, 50);
    expect(bubbleText(page)).toBe('OpenClaw runtime is starting...');
    page.shell.deliver('pal-ai-runtime-status', { provider: 'openclaw', status: 'ready', statusMessage: null });
    await run(page, 50);
    expect(bubbleText(page)).toBe('Thinking...');

    const reason = 'AI Agent setup problem.\nProvider: OpenClaw\nProblem: Runtime process exited while starting.\nExit status: 1\nstderr (last output): Error: port in use';
    fail(reason);
    await run(page, 100);
    expect(stored(page)[0]?.messages.at(-1)).toMatchObject({ role: 'error', text: reason });
    expect(page.ctx.elements.bubble?.classList.contains('is-thinking')).toBe(false);
    // Once the question is over, a late event changes nothing.
    page.shell.deliver('pal-ai-runtime-status', starting);
    await run(page, 50);
    expect(bubbleText(page)).not.toContain('runtime is starting');
  });

  it('with screen capture off asks the question unchanged', async () => {
    const page = await askingPage({}, false);
    ask(page, 'plain');
    await run(page, 300);
    expect(page.shell.callsOf('capture_context_window')).toHaveLength(0);
    expect(page.shell.callsOf('ask_ai_chat')[0]?.args.message).toBe('plain');
  });

  it('an empty answer reads "No response yet." and is stored as done', async () => {
    const page = await askingPage({ ask_ai_chat: { answer: '', provider: 'codex' } });
    ask(page, 'anything');
    await run(page, 300);
    expect(bubbleText(page)).toBe('No response yet.');
    expect(stored(page)[0]).toMatchObject({ status: 'done' });
  });

  it('does nothing for a blank text', async () => {
    const page = await askingPage();
    ask(page, '   ');
    await run(page, 100);
    expect(stored(page)).toHaveLength(0);
    expect(page.ctx.state.aiChat.active).toBe(true);
  });
});

describe('slash commands from the composer', () => {
  it('"/token" changes the setting, never reaches the agent and is stored without its value', async () => {
    const page = await askingPage({ set_ai_chat_config: (args: Record<string, unknown>) => ({ provider: 'codex', echo: args }) });
    ask(page, '  /token sk-secret-1 ');
    await run(page, 300);
    expect(page.shell.callsOf('set_ai_chat_config')[0]?.args).toEqual({ patch: { codex: { token: 'sk-secret-1' } } });
    expect(page.shell.callsOf('ask_ai_chat')).toHaveLength(0);
    expect(page.shell.callsOf('capture_context_window')).toHaveLength(0);
    expect(bubbleText(page)).toBe('Codex token 已保存');
    expect(page.ctx.env.storage?.getItem(CHAT_SESSIONS_KEY)).not.toContain('sk-secret-1');
    expect(stored(page)[0]?.messages.map((m) => m.text)).toEqual(['/token', 'Codex token 已保存']);
  });

  it('an unknown provider is an error in the session', async () => {
    const page = await askingPage({ set_ai_chat_config: { provider: 'codex' } });
    ask(page, '/provider gpt');
    await run(page, 300);
    expect(page.shell.callsOf('set_ai_chat_config')).toHaveLength(0);
    expect(stored(page)[0]).toMatchObject({ status: 'error' });
    expect(bubbleText(page)).toBe('provider 支持 vantorix / openclaw / hermes / opencode / claude_code / codex / codex_desktop');
  });

  it('another "/" text is asked without a screenshot', async () => {
    const page = await askingPage();
    ask(page, '/help me');
    await run(page, 300);
    expect(page.shell.callsOf('capture_context_window')).toHaveLength(0);
    expect(page.shell.callsOf('ask_ai_chat')[0]?.args).toEqual({
      message: '/help me',
      imageDataUrl: null,
      imagePath: null,
      requestId: expect.stringMatching(/^pet-/),
    });
  });
});

describe('the history beside the pet', () => {
  function seed(page: PetPage, count: number) {
    const sessions = Array.from({ length: count }, (_, i) => ({
      id: `s${i}`,
      title: `Session ${i}`,
      provider: 'claude_code',
      status: i === 1 ? 'error' : 'done',
      createdAt: 1,
      updatedAt: Date.now() - i * 3_600_000,
      messages: [{ role: 'user', text: 'x', createdAt: 1 }],
    }));
    page.ctx.env.storage?.setItem(CHAT_SESSIONS_KEY, JSON.stringify(sessions));
    page.shell.deliver('murro-chat-sessions-updated', {});
  }
  const rows = () => [...document.querySelectorAll('.chat-history-item')];

  it('lists eight of the stored sessions with status and age, and opens one in the chat window', async () => {
    const page = await askingPage();
    seed(page, 12);
    const indicator = page.ctx.elements.chatIndicator!;
    expect(indicator.classList.contains('is-visible')).toBe(true);
    indicator.click();
    await run(page, 100);
    expect(page.ctx.elements.chatHistory?.classList.contains('is-visible')).toBe(true);
    expect(indicator.getAttribute('aria-expanded')).toBe('true');
    // The list shown: the shell starts the chat page's process before the pick.
    expect(page.shell.callsOf('prepare_surface_window')).toHaveLength(1);
    expect(rows()).toHaveLength(8);
    expect(rows()[0]?.querySelector('.chat-history-meta')?.textContent).toBe('Claude Code · just now');
    expect(rows()[1]?.querySelector('.chat-history-meta')?.textContent).toBe('error · 1h ago');

    (rows()[2]?.querySelector('.chat-history-open') as HTMLElement).click();
    await run(page, 50);
    expect(page.ctx.env.storage?.getItem(CHAT_SELECTED_SESSION_KEY)).toBe('s2');
    expect(page.shell.emits).toContainEqual({ event: 'murro-chat-session-selected', payload: { sessionId: 's2' } });
    expect(page.shell.callsOf('show_murro_chat_surface')).toHaveLength(1);
    expect(page.ctx.state.aiChat.historyVisible).toBe(false);
    // The list closed by its indicator asks for nothing more.
    indicator.click();
    indicator.click();
    await run(page, 50);
    expect(page.shell.callsOf('prepare_surface_window')).toHaveLength(2);
  });

  it('deleting the selected session selects the newest left; deleting the last removes the key', async () => {
    const page = await askingPage();
    seed(page, 2);
    const storage = page.ctx.env.storage!;
    storage.setItem(CHAT_SELECTED_SESSION_KEY, 's0');
    page.ctx.elements.chatIndicator!.click();
    (rows()[0]?.querySelector('.chat-history-delete') as HTMLElement).click();
    expect(storage.getItem(CHAT_SELECTED_SESSION_KEY)).toBe('s1');
    expect(page.ctx.state.aiChat.historyVisible).toBe(true);
    (rows()[0]?.querySelector('.chat-history-delete') as HTMLElement).click();
    expect(storage.getItem(CHAT_SELECTED_SESSION_KEY)).toBeNull();
    expect(stored(page)).toEqual([]);
    expect(page.ctx.state.aiChat.historyVisible).toBe(false);
    expect(page.ctx.elements.chatIndicator?.classList.contains('is-visible')).toBe(false);
  });
});

describe('the chat window\'s cue event', () => {
  it('presents a single point numbered 1 from the payload\'s own x, y and label', async () => {
    const page = await askingPage();
    page.shell.deliver('pal-screen-tutor-cue', { x: 400, y: 500, label: 'Here it is', text: '', sessionId: 'chat-9' });
    await run(page, 100);
    expect(page.shell.callsOf('show_screen_osd')[0]?.args.points).toEqual([{ n: 1, x: 400, y: 500, label: 'Here it is' }]);
    await run(page, 600);
    expect(bubbleText(page)).toBe('I moved nearby. Here it is');
    expect(page.ctx.state.x + palWidth(page.ctx) / 2).toBeCloseTo(400, 6);
  });

  it('is refused in play mode', async () => {
    const page = await askingPage();
    page.shell.deliver('pal-play-toggle', null);
    await run(page, 50);
    page.shell.deliver('pal-screen-tutor-cue', { points: [{ x: 1, y: 2 }] });
    await run(page, 100);
    expect(page.shell.callsOf('show_screen_osd')).toHaveLength(0);
    expect(page.ctx.state.mode).toBe('play');
  });
});
