import { describe, expect, it } from 'vitest';
import { fakeNativeInvoke } from '../../shared/bridgeTestSupport';
import { CHAT_SELECTED_SESSION_KEY, CHAT_SESSIONS_KEY, type ChatSession } from '../../shared/chatSessions';
import { CHAT_CONTEXT_RECT_KEY } from '../../shared/chatContextRect';
import { ChatWindowController, selectedSession } from './controller';

type Answer = unknown | ((args: Record<string, unknown>) => unknown);

// A bridge that records every call and answers commands from a table (a
// thrown or rejected answer fails the command); frames run when the test
// says so.
function setup(answers: Record<string, Answer> = {}, stored: Record<string, string> = {}) {
  const storage = new Map<string, string>(Object.entries(stored));
  const calls: { command: string; args: Record<string, unknown> }[] = [];
  const emits: { event: string; payload: unknown }[] = [];
  const listeners = new Map<string, (payload: unknown) => void>();
  const frames: (() => void)[] = [];
  let hides = 0;
  let clock = 1_000;
  let ids = 0;
  const controller = new ChatWindowController({
    bridge: {
      invoke: fakeNativeInvoke(async (command, args) => {
        calls.push({ command, args });
        const answer = answers[command];
        return typeof answer === 'function' ? (answer as (a: Record<string, unknown>) => unknown)(args) : answer ?? null;
      }),
      listen: async (event, handler) => {
        listeners.set(event, handler);
        return () => listeners.delete(event);
      },
      emit: async (event, payload) => {
        emits.push({ event, payload });
      },
      convertFileSrc: (path) => `asset://localhost/${encodeURIComponent(path)}`,
      hideOwnWindow: async () => {
        hides += 1;
      },
    },
    storage: {
      getItem: (key) => storage.get(key) ?? null,
      setItem: (key, value) => void storage.set(key, value),
      removeItem: (key) => void storage.delete(key),
    },
    ids: { now: () => (clock += 10), random: () => 0.5, randomUUID: () => `id-${++ids}` },
    log: () => {},
    nextFrame: (callback) => void frames.push(callback),
  });
  return {
    controller,
    storage,
    calls,
    emits,
    listeners,
    hides: () => hides,
    runFrames: () => frames.splice(0).forEach((frame) => frame()),
    stored: () => JSON.parse(storage.get(CHAT_SESSIONS_KEY) ?? '[]') as ChatSession[],
    commands: (name: string) => calls.filter((call) => call.command === name),
  };
}

const PET_RECT = JSON.stringify({ x: 100, y: 500, width: 120, height: 120 });
const CAPTURE = {
  path: '/data/ai-chat/screenshots/s.jpg',
  width: 800,
  height: 600,
  appName: 'Editor',
  title: 'notes',
  screenRect: { x: 100, y: 50, width: 800, height: 600 },
};

async function ask(env: ReturnType<typeof setup>, text: string) {
  env.controller.setInput(text);
  return env.controller.submit();
}

describe('a question from the chat window', () => {
  it('streams the answer of its own request, stores the exchange and hands the markers to the pet', async () => {
    let finish!: (value: unknown) => void;
    const env = setup(
      {
        get_ai_chat_config: { provider: 'opencode' },
        get_config: { preferences: { language: 'en-US' } },
        capture_context_window: CAPTURE,
        ask_ai_chat_stream: () => new Promise((resolve) => (finish = resolve)),
      },
      { [CHAT_CONTEXT_RECT_KEY]: PET_RECT },
    );
    await env.controller.start();
    env.controller.connect();
    const running = ask(env, '  Where is the save button?  ');
    await new Promise((resolve) => setTimeout(resolve, 0));

    const [call] = env.commands('ask_ai_chat_stream');
    expect(call?.args).toEqual({
      message:
        'Where is the save button?\n\nScreen context: attached screenshot of the current window under Mirevan (800x600 pixels).',
      imageDataUrl: null,
      imagePath: CAPTURE.path,
      requestId: 'id-2',
    });
    expect(env.commands('capture_context_window')[0]?.args).toEqual({ x: 100, y: 500, width: 120, height: 120 });
    const state = env.controller.getState();
    expect(state.status).toBe('OpenCode thinking');
    expect(state.busy).toBe(true);
    expect(state.input).toBe('');
    // A new session titled with the question, selected and stored.
    expect(env.storage.get(CHAT_SELECTED_SESSION_KEY)).toBe('id-1');
    expect(selectedSession(state)).toMatchObject({ title: 'Where is the save button?', status: 'pending' });
    expect(selectedSession(state)?.messages[0]).toMatchObject({
      role: 'user',
      text: 'Where is the save button?\nScreenshot: Current window screenshot 800x600 Editor/notes',
      imageSrc: `asset://localhost/${encodeURIComponent(CAPTURE.path)}`,
    });

    const token = env.listeners.get('ai-chat-token')!;
    token({ requestId: 'id-2', provider: 'opencode', begin: true, delta: '', done: false });
    token({ requestId: 'other', delta: 'not mine' });
    token({ requestId: 'id-2', delta: 'Top ' });
    token({ requestId: 'id-2', delta: 'right.\n[[mirevan_osd:{"x":1200,"y":500' });
    // Many pieces, one repaint per frame.
    expect(env.controller.getState().streamed).toBe('');
    env.runFrames();
    expect(env.controller.getState().streamed).toBe('Top right.\n[[mirevan_osd:{"x":1200,"y":500');

    const answer = 'Top right.\n[[mirevan_osd:{"x":1200,"y":500,"label":"Save"}]]\n[[mirevan_summary:{"text":"It is top right"}]]';
    finish({ provider: 'opencode', answer });
    await running;

    const done = env.controller.getState();
    expect(done.busy).toBe(false);
    expect(done.streamed).toBe('');
    expect(done.status).toBe('OpenCode ready');
    const [stored] = env.stored();
    expect(stored).toMatchObject({ id: 'id-1', status: 'done', provider: 'opencode' });
    expect(stored?.messages.map((m) => [m.role, m.text])).toEqual([
      ['user', 'Where is the save button?\nScreenshot: Current window screenshot 800x600 Editor/notes'],
      ['assistant', 'Top right.'],
    ]);
    // x 1200 is held at 1000: 100 + 800; y 500: 50 + 300.
    expect(env.emits.find((e) => e.event === 'pal-screen-tutor-cue')?.payload).toEqual({
      points: [{ n: 1, x: 900, y: 350, label: 'Save' }],
      x: 900,
      y: 350,
      label: 'Save',
      text: 'It is top right',
      sessionId: 'id-1',
    });
    expect(env.emits.filter((e) => e.event === 'murro-chat-sessions-updated').length).toBeGreaterThanOrEqual(3);
  });

  it('keeps a session the pet added while the answer was coming', async () => {
    let finish!: (value: unknown) => void;
    const env = setup({
      get_ai_chat_config: { provider: 'codex' },
      get_config: { privacy: { allow_screen_capture: false } },
      ask_ai_chat_stream: () => new Promise((resolve) => (finish = resolve)),
    });
    await env.controller.start();
    const running = ask(env, 'hello');
    await new Promise((resolve) => setTimeout(resolve, 0));
    const petSession = { id: 'pet-1', title: 'From the pet', provider: 'codex', status: 'done', createdAt: 5_000, updatedAt: 5_000, messages: [] };
    env.storage.set(CHAT_SESSIONS_KEY, JSON.stringify([petSession, ...env.stored()]));
    finish({ provider: 'codex', answer: 'hi' });
    await running;
    expect(env.stored().map((s) => s.id).sort()).toEqual(['id-1', 'pet-1']);
    // Capture forbidden: no capture, and the question is the typed text alone.
    expect(env.commands('capture_context_window')).toEqual([]);
    expect(env.commands('ask_ai_chat_stream')[0]?.args.message).toBe('hello');
  });

  it('asks without a screenshot and says why when the capture fails', async () => {
    const env = setup(
      {
        get_ai_chat_config: { provider: 'codex' },
        capture_context_window: () => Promise.reject('capture failed: no window'),
        diagnose_screen_context_capture: { screenCapturePreflight: true, windowCount: 3, candidateCount: 0 },
        ask_ai_chat_stream: { provider: 'codex', answer: 'ok' },
      },
      { [CHAT_CONTEXT_RECT_KEY]: PET_RECT },
    );
    await env.controller.start();
    const statuses: string[] = [];
    env.controller.subscribe(() => statuses.push(env.controller.getState().status));
    await ask(env, 'hi');
    expect(env.commands('ask_ai_chat_stream')[0]?.args).toMatchObject({ message: 'hi', imagePath: null, imageDataUrl: null });
    expect(statuses).toContain(
      'No window screenshot was sent: capture failed: no window; preflight=true; windows=3; candidates=0',
    );
    expect(env.controller.getState().status).toBe('Codex ready');
  });

  it('records a failed question as an error with the setup status', async () => {
    const env = setup({
      get_ai_chat_config: { provider: 'claude_code' },
      get_config: { privacy: { allow_screen_capture: false } },
      ask_ai_chat_stream: () => Promise.reject('AI Agent setup problem\nSet the Binary Path'),
    });
    await env.controller.start();
    await ask(env, 'hi');
    const [session] = env.stored();
    expect(session?.status).toBe('error');
    expect(session?.messages.at(-1)).toMatchObject({ role: 'error', text: 'AI Agent setup problem\nSet the Binary Path' });
    expect(env.controller.getState().status).toBe('Claude Code needs setup. Open Help > Configure AI Runtime.');
  });
});

describe('slash commands in the chat window', () => {
  it('/provider switches and answers in the session; a wrong name is an error message', async () => {
    const env = setup({
      get_ai_chat_config: { provider: 'vantorix' },
      set_ai_chat_config: (args: Record<string, unknown>) => ({ provider: (args.patch as { provider: string }).provider }),
    });
    await env.controller.start();
    await ask(env, '/provider openclaw');
    expect(env.commands('set_ai_chat_config')[0]?.args).toEqual({ patch: { provider: 'openclaw' } });
    expect(env.controller.getState().status).toBe('OpenClaw ready');
    expect(env.stored()[0]).toMatchObject({ provider: 'openclaw', status: 'done' });
    expect(env.stored()[0]?.messages.at(-1)?.text).toBe('Switched to OpenClaw');

    await ask(env, '/provider gpt');
    expect(env.stored()[0]?.messages.at(-1)).toMatchObject({
      role: 'error',
      text: 'provider supports vantorix / openclaw / hermes / opencode / claude_code / codex / codex_desktop',
    });
    expect(env.controller.getState().status).toBe('OpenClaw error');
    // Neither command is a question, and no screenshot is taken for them.
    expect(env.commands('ask_ai_chat_stream')).toEqual([]);
    expect(env.commands('capture_context_window')).toEqual([]);
  });

  it('/help goes to the provider as a question, without a screenshot', async () => {
    const env = setup(
      { get_ai_chat_config: { provider: 'codex' }, ask_ai_chat_stream: { answer: 'help text' } },
      { [CHAT_CONTEXT_RECT_KEY]: PET_RECT },
    );
    await env.controller.start();
    await ask(env, '/help');
    expect(env.commands('capture_context_window')).toEqual([]);
    expect(env.commands('ask_ai_chat_stream')[0]?.args).toMatchObject({ message: '/help', imagePath: null });
    expect(env.stored()[0]?.messages.at(-1)?.text).toBe('help text');
  });
});

describe('start-up, selection and closing', () => {
  it('says the settings are unavailable when they cannot be read', async () => {
    const env = setup({ get_ai_chat_config: () => Promise.reject('broken') });
    await env.controller.start();
    expect(env.controller.getState()).toMatchObject({ status: 'Config unavailable', provider: 'vantorix' });
    expect(env.commands('get_config')).toEqual([]);
  });

  it('names the stored provider when shown again and follows a provider chosen elsewhere', async () => {
    let stored = 'vantorix';
    const env = setup({ get_ai_chat_config: () => ({ provider: stored }) });
    await env.controller.start();
    env.controller.connect();
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(env.controller.getState().status).toBe('Vantorix ready');

    // "/provider claude" in the pet's composer while the window shows.
    stored = 'claude_code';
    env.listeners.get('pal-ai-chat-config-changed')!({ provider: 'claude_code' });
    expect(env.controller.getState()).toMatchObject({ provider: 'claude_code', status: 'Claude Code ready' });

    // Changed while the window was hidden: read when it is shown again.
    stored = 'codex';
    await env.controller.refreshAiChatConfig();
    expect(env.controller.getState()).toMatchObject({ provider: 'codex', status: 'Codex ready' });

    // A view without a known provider changes nothing.
    env.listeners.get('pal-ai-chat-config-changed')!({ provider: 'nobody' });
    expect(env.controller.getState().status).toBe('Codex ready');
  });

  it('keeps the progress on the status line while a question runs', async () => {
    let finish!: (value: unknown) => void;
    const env = setup({
      get_ai_chat_config: { provider: 'opencode' },
      get_config: { privacy: { allow_screen_capture: false } },
      ask_ai_chat_stream: () => new Promise((resolve) => (finish = resolve)),
    });
    await env.controller.start();
    env.controller.connect();
    await new Promise((resolve) => setTimeout(resolve, 0));
    const asked = ask(env, 'question');
    await new Promise((resolve) => setTimeout(resolve, 0));
    env.listeners.get('pal-ai-chat-config-changed')!({ provider: 'hermes' });
    expect(env.controller.getState().status).toBe('OpenCode thinking');
    finish({ provider: 'opencode', answer: 'done' });
    await asked;
    env.listeners.get('pal-ai-chat-config-changed')!({ provider: 'hermes' });
    expect(env.controller.getState().status).toBe('Hermes ready');
  });

  it('says that the runtime is starting while the question waits for it, and keeps the reason it failed', async () => {
    let fail!: (reason: unknown) => void;
    const env = setup({
      get_ai_chat_config: { provider: 'openclaw' },
      get_config: { privacy: { allow_screen_capture: false } },
      ask_ai_chat_stream: () => new Promise((_, reject) => (fail = reject)),
    });
    await env.controller.start();
    env.controller.connect();
    await new Promise((resolve) => setTimeout(resolve, 0));
    const runtime = env.listeners.get('pal-ai-runtime-status')!;
    const starting = { provider: 'openclaw', status: 'starting', statusMessage: 'OpenClaw runtime is starting' };
    // Not waiting for anything: the line keeps naming the provider.
    runtime(starting);
    expect(env.controller.getState().status).toBe('OpenClaw ready');

    const asked = ask(env, 'question');
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(env.controller.getState().status).toBe('OpenClaw thinking');
    runtime({ ...starting, provider: 'hermes', statusMessage: 'Hermes runtime is starting' });
    runtime('not an event');
    expect(env.controller.getState().status).toBe('OpenClaw thinking');
    runtime(starting);
    expect(env.controller.getState().status).toBe('OpenClaw runtime is starting');
    runtime({ provider: 'openclaw', status: 'ready', statusMessage: null });
    expect(env.controller.getState().status).toBe('OpenClaw thinking');

    // A gateway that ends while starting: its last output reaches the session.
    runtime(starting);
    const reason = [
      'AI Agent setup problem.',
      'Provider: OpenClaw',
      'Problem: Runtime process exited while starting.',
      'Exit status: 1',
      'stderr (last output): Error: gateway port is held by another process',
    ].join('\n');
    runtime({ provider: 'openclaw', status: 'failed', statusMessage: reason });
    fail(reason);
    await asked;
    expect(env.stored()[0]?.messages.at(-1)).toMatchObject({ role: 'error', text: reason });
    expect(env.controller.getState().status).toBe('OpenClaw needs setup. Open Help > Configure AI Runtime.');
  });

  it('reports ready once its listeners are in place, and not after going away', async () => {
    const env = setup();
    env.controller.connect();
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect([...env.listeners.keys()].sort()).toEqual([
      'ai-chat-token',
      'murro-chat-session-selected',
      'murro-chat-sessions-updated',
      'pal-ai-chat-config-changed',
      'pal-ai-runtime-status',
      'pal-config-changed',
    ]);
    expect(env.commands('surface_window_ready')).toEqual([{ command: 'surface_window_ready', args: { label: 'murro-chat' } }]);

    const early = setup();
    early.controller.connect()();
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(early.commands('surface_window_ready')).toEqual([]);
    expect(early.listeners.size).toBe(0);
  });

  it('shows the session the pet selects, and none when the id is gone', async () => {
    const sessions = [{ id: 's1', title: 'One', updatedAt: 2 }, { id: 's2', title: 'Two', updatedAt: 1 }];
    const env = setup({}, { [CHAT_SESSIONS_KEY]: JSON.stringify(sessions), [CHAT_SELECTED_SESSION_KEY]: 'gone' });
    await env.controller.start();
    expect(selectedSession(env.controller.getState())).toBeUndefined();
    env.controller.handleSessionSelected({ sessionId: 's2' });
    expect(selectedSession(env.controller.getState())?.title).toBe('Two');
    expect(env.storage.get(CHAT_SELECTED_SESSION_KEY)).toBe('s2');
    env.controller.handleSessionSelected({ sessionId: 7 });
    expect(env.controller.getState().selectedId).toBe('s2');
  });

  it('hides through the surface command, or itself while busy or when that fails', async () => {
    const env = setup({ hide_murro_chat_surface: () => Promise.reject('no') });
    env.controller.close();
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(env.commands('hide_murro_chat_surface')).toHaveLength(1);
    expect(env.hides()).toBe(1);

    const busy = setup({ ask_ai_chat_stream: () => new Promise(() => {}), get_ai_chat_config: {} });
    await busy.controller.start();
    void ask(busy, 'long one');
    await new Promise((resolve) => setTimeout(resolve, 0));
    busy.controller.close();
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(busy.commands('hide_murro_chat_surface')).toEqual([]);
    expect(busy.hides()).toBe(1);
  });
});
