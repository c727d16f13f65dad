// The chat window's state and every action on it: start-up, the shared
// session list, a question from the composer through capture, streaming and
// the answer's markers, the slash commands and closing. The bridge, the page
// storage, the clock and the frame scheduler are handed in, so tests drive
// the whole flow without a browser. React components read the state through
// `subscribe`/`getState` (one immutable snapshot per change).

import {
  compactAnswerSummary,
  extractAiAnswerParts,
  PAL_SCREEN_TUTOR_CUE_EVENT,
  screenTutorCuePayload,
  screenTutorCuesToScreenPoints,
  type ScreenTutorCue,
} from '../../shared/answerMarkers';
import {
  ChatSessionStore,
  MURRO_CHAT_SESSION_SELECTED_EVENT,
  MURRO_CHAT_SESSIONS_UPDATED_EVENT,
  CHAT_SESSIONS_KEY,
  CHAT_SELECTED_SESSION_KEY,
  markAsked,
  safeImageSrc,
  uniqueId,
  type ChatMessage,
  type ChatSession,
  type IdSource,
  type KeyValueStorage,
} from '../../shared/chatSessions';
import { AI_CHAT_CONFIG_CHANGED_EVENT, DEFAULT_AI_PROVIDER } from '../../shared/aiProviders';
import { AI_RUNTIME_STATUS_EVENT, runtimeWait } from '../../shared/aiRuntimeStatus';
import type { BridgeEventName, NativeInvoke } from '../../shared/bridge';
import { CHAT_CONTEXT_RECT_KEY } from '../../shared/chatContextRect';
import { isPlainObject } from '../../shared/config';
import { translate, type AppLanguage, type TranslationKey } from '../../shared/runtime';
import {
  AI_CHAT_TOKEN_EVENT,
  applyTokenEvent,
  captureErrorText,
  diagnosticSummary,
  failureStatus,
  MURRO_CHAT_LABEL,
  newWindowSession,
  PAL_CONFIG_CHANGED_EVENT,
  parseSlashCommand,
  providerMessage,
  questionErrorText,
  readContextRect,
  readyStatus,
  screenshotLabel,
  statusText,
  switchedText,
  thinkingStatus,
  usableCapture,
  userMessageText,
  viewProvider,
  windowSettings,
  type Capture,
  type ContextRect,
  type StreamState,
  type WindowSettings,
} from './chat';

export interface ChatWindowBridge {
  invoke: NativeInvoke;
  listen(event: BridgeEventName, handler: (payload: unknown) => void): Promise<() => void>;
  emit(event: BridgeEventName, payload?: unknown): Promise<void>;
  convertFileSrc(path: string): string;
  // Hides this page's own window, without the surface command.
  hideOwnWindow(): Promise<void>;
}

export interface ChatWindowDeps {
  bridge: ChatWindowBridge;
  storage: KeyValueStorage | null;
  ids: IdSource;
  log: (message: string, error?: unknown) => void;
  // Runs `callback` before the next repaint.
  nextFrame: (callback: () => void) => void;
}

export interface ChatWindowState extends WindowSettings {
  provider: string;
  sessions: ChatSession[];
  selectedId: string;
  input: string;
  busy: boolean;
  status: string;
  // The answer streamed so far, as last painted (at most once per frame).
  streamed: string;
  // Moves on when the composer should take the focus again.
  focusRequest: number;
}

const START_SETTINGS = windowSettings(null);

export function selectedSession(state: ChatWindowState): ChatSession | undefined {
  return state.selectedId ? state.sessions.find((session) => session.id === state.selectedId) : undefined;
}

export class ChatWindowController {
  private state: ChatWindowState;
  private readonly listeners = new Set<() => void>();
  private readonly store: ChatSessionStore;
  private stream: StreamState = { requestId: '', provider: '', text: '' };
  private streamFramePending = false;
  private generation = 0;

  constructor(private readonly deps: ChatWindowDeps) {
    this.store = new ChatSessionStore({
      storage: deps.storage,
      ids: deps.ids,
      // A question of this window has no time limit: its pending session
      // stays pending until the answer or the failure.
      pendingTimeoutMs: Number.POSITIVE_INFINITY,
      expiredText: () => '',
      log: { debug: (...args: unknown[]) => deps.log(String(args[0]), args[1]) },
    });
    this.state = {
      ...START_SETTINGS,
      language: 'en-US',
      provider: DEFAULT_AI_PROVIDER,
      sessions: [],
      selectedId: '',
      input: '',
      busy: false,
      status: translate('en-US', 'chat.ready'),
      streamed: '',
      focusRequest: 0,
    };
  }

  // --- store plumbing -----------------------------------------------------

  getState = (): ChatWindowState => this.state;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  private set(patch: Partial<ChatWindowState>): void {
    this.state = { ...this.state, ...patch };
    for (const listener of this.listeners) listener();
  }

  private text(key: TranslationKey): string {
    return translate(this.state.language, key);
  }

  // --- sessions -------------------------------------------------------------

  private readSessions(): void {
    this.set({ sessions: [...this.store.load()] });
  }

  private announceSessions(): void {
    this.set({ sessions: [...this.store.sessions] });
    this.deps.bridge
      .emit(MURRO_CHAT_SESSIONS_UPDATED_EVENT, {})
      .catch((error: unknown) => this.deps.log('Murro chat sessions event skipped:', error));
  }

  private changeSession(sessionId: string, change: (session: ChatSession) => void): void {
    this.store.update(sessionId, change);
    this.announceSessions();
  }

  private addMessage(sessionId: string, message: ChatMessage, status: ChatSession['status'], provider?: string): void {
    this.changeSession(sessionId, (session) => {
      if (status === 'pending') markAsked(session, 'chat', this.deps.ids.now());
      else session.status = status;
      if (provider !== undefined) session.provider = provider;
      session.messages.push(message);
    });
  }

  handleSessionsUpdated = (): void => {
    this.readSessions();
  };

  handleSessionSelected = (payload: unknown): void => {
    if (!isPlainObject(payload) || typeof payload.sessionId !== 'string') return;
    this.store.select(payload.sessionId);
    this.set({ selectedId: payload.sessionId });
    this.readSessions();
  };

  // A change of page storage made by another window.
  handleStorage = (key: string | null): void => {
    if (this.state.busy || (key !== CHAT_SESSIONS_KEY && key !== CHAT_SELECTED_SESSION_KEY)) return;
    this.readSessions();
    const stored = this.store.selectedId();
    if (stored) this.set({ selectedId: stored });
  };

  // --- configuration ---------------------------------------------------------

  handleConfig = (config: unknown): void => {
    this.set(windowSettings(config));
  };

  // The saved AI settings, as read or as announced by the window that
  // changed them: the provider named on the status line is the stored one.
  // While a question runs the line keeps its progress; the provider shows
  // once it is over.
  handleAiChatConfig = (view: unknown): void => {
    const provider = viewProvider(view);
    if (!provider) return;
    if (this.state.busy) this.set({ provider });
    else this.set({ provider, status: readyStatus(this.state.language, provider) });
  };

  // Reads the AI settings again (each time the window is shown: a provider
  // chosen elsewhere while it was hidden shows at once).
  async refreshAiChatConfig(): Promise<void> {
    try {
      this.handleAiChatConfig(await this.deps.bridge.invoke('get_ai_chat_config'));
    } catch (error) {
      this.deps.log('Murro chat config unavailable:', error);
    }
  }

  // Reads the sessions and the settings; the status line then names the
  // provider, or says that the settings are unavailable.
  async start(): Promise<void> {
    this.readSessions();
    this.set({ selectedId: this.store.selectedId() ?? '' });
    let view: unknown;
    try {
      view = await this.deps.bridge.invoke('get_ai_chat_config');
    } catch (error) {
      this.deps.log('Murro chat config unavailable:', error);
      this.set({ status: translate('en-US', 'chat.configUnavailable') });
      return;
    }
    const provider = viewProvider(view) ?? DEFAULT_AI_PROVIDER;
    let config: unknown = null;
    try {
      config = await this.deps.bridge.invoke('get_config');
    } catch (error) {
      this.deps.log('Murro chat config unavailable:', error);
    }
    this.handleConfig(config);
    this.set({ provider, status: readyStatus(this.state.language, provider) });
  }

  // Registers the listeners, then reports the page ready. The returned
  // function removes them; called before they are all in place, it also
  // keeps the ready report from going out.
  connect(): () => void {
    let alive = true;
    const removers: (() => void)[] = [];
    const subscriptions: [BridgeEventName, (payload: unknown) => void][] = [
      [MURRO_CHAT_SESSION_SELECTED_EVENT, this.handleSessionSelected],
      [MURRO_CHAT_SESSIONS_UPDATED_EVENT, this.handleSessionsUpdated],
      [AI_CHAT_TOKEN_EVENT, this.handleToken],
      [PAL_CONFIG_CHANGED_EVENT, this.handleConfig],
      [AI_CHAT_CONFIG_CHANGED_EVENT, this.handleAiChatConfig],
      [AI_RUNTIME_STATUS_EVENT, this.handleRuntimeStatus],
    ];
    Promise.all(
      subscriptions.map(([event, handler]) =>
        this.deps.bridge
          .listen(event, (payload) => {
            if (alive) handler(payload);
          })
          .then((remove) => {
            if (alive) removers.push(remove);
            else remove();
          }),
      ),
    )
      .then(() => {
        if (!alive) return;
        this.deps.bridge
          .invoke('surface_window_ready', { label: MURRO_CHAT_LABEL })
          .catch((error: unknown) => this.deps.log('Murro chat ready signal skipped:', error));
      })
      .catch((error: unknown) => this.deps.log('Murro chat ready signal skipped:', error));
    return () => {
      alive = false;
      for (const remove of removers.splice(0)) remove();
    };
  }

  // --- streaming --------------------------------------------------------------

  // While this window's question waits for its runtime to start, the status
  // line says so; once the wait is over it is thinking again.
  handleRuntimeStatus = (payload: unknown): void => {
    if (!this.state.busy || !this.stream.requestId) return;
    const wait = runtimeWait(payload, this.stream.provider);
    if (!wait) return;
    this.set({ status: wait.kind === 'starting' ? wait.text : thinkingStatus(this.state.language, this.stream.provider) });
  };

  handleToken = (payload: unknown): void => {
    const next = applyTokenEvent(this.stream, payload);
    if (!next) return;
    this.stream = next;
    if (next.provider !== this.state.provider) this.set({ provider: next.provider });
    // Pieces can arrive far faster than frames; the bubble is repainted
    // once per frame with everything that came in the meantime.
    if (this.streamFramePending) return;
    this.streamFramePending = true;
    this.deps.nextFrame(() => {
      this.streamFramePending = false;
      if (this.state.streamed !== this.stream.text) this.set({ streamed: this.stream.text });
    });
  };

  // --- composer -------------------------------------------------------------

  setInput = (input: string): void => {
    this.set({ input });
  };

  private async diagnose(rect: ContextRect): Promise<unknown> {
    try {
      return await this.deps.bridge.invoke('diagnose_screen_context_capture', { ...rect });
    } catch (error) {
      return { error: `diagnostic command failed: ${captureErrorText(error)}` };
    }
  }

  // The screenshot of the window under the pet; null, with the reason on
  // the status line, when there is none.
  private async captureContext(): Promise<Capture | null> {
    let stored: string | null = null;
    try {
      stored = this.deps.storage?.getItem(CHAT_CONTEXT_RECT_KEY) ?? null;
    } catch (error) {
      this.deps.log('Murro chat screenshot context unavailable:', error);
    }
    const rect = readContextRect(stored);
    let note: string;
    if (!rect) {
      note = this.text('chat.noStoredPosition');
      this.set({ status: this.text('chat.noScreenContext') });
    } else {
      this.set({ status: this.text('chat.capturingWindow') });
      try {
        const capture = usableCapture(await this.deps.bridge.invoke('capture_context_window', { ...rect }));
        if (capture) {
          this.set({ status: `${this.text('chat.attachments')}: ${screenshotLabel(this.state.language, capture)}` });
          return capture;
        }
        note = diagnosticSummary(await this.diagnose(rect));
      } catch (error) {
        this.deps.log('Murro chat screenshot context unavailable:', error);
        note = [captureErrorText(error), diagnosticSummary(await this.diagnose(rect))].filter(Boolean).join('; ');
        this.set({ status: `${this.text('chat.screenshotFailedStatus')}: ${note}` });
      }
    }
    this.set({ status: `${this.text('chat.noWindowScreenshot')}: ${note}` });
    return null;
  }

  // The answer of a slash command; null when the text names none.
  private async runSlashCommand(question: string): Promise<{ answer: string; provider: string } | null> {
    const command = parseSlashCommand(question);
    if (!command) return null;
    switch (command.kind) {
      case 'invalid':
        throw command.error;
      case 'provider': {
        const view = await this.deps.bridge.invoke('set_ai_chat_config', { patch: { provider: command.provider } });
        const provider = viewProvider(view) ?? command.provider;
        return { answer: switchedText(provider), provider };
      }
      case 'status': {
        const view = await this.deps.bridge.invoke('get_ai_chat_config');
        const provider = viewProvider(view) ?? this.state.provider;
        return { answer: statusText(provider, view), provider };
      }
      default: {
        const unknownCommand: never = command;
        throw new Error(`unknown chat command ${JSON.stringify(unknownCommand)}`);
      }
    }
  }

  private async ask(message: string, capture: Capture | null, requestId: string): Promise<{ answer: string; provider: string }> {
    const path = typeof capture?.path === 'string' && capture.path ? capture.path : null;
    const dataUrl = !path && typeof capture?.dataUrl === 'string' ? capture.dataUrl : null;
    const reply = await this.deps.bridge.invoke('ask_ai_chat_stream', {
      message,
      imageDataUrl: dataUrl,
      imagePath: path,
      requestId,
    });
    const record = isPlainObject(reply) ? reply : {};
    return {
      answer: typeof record.answer === 'string' ? record.answer : this.stream.text,
      provider: typeof record.provider === 'string' && record.provider ? record.provider : this.state.provider,
    };
  }

  private handOffCues(cues: readonly ScreenTutorCue[], bubble: string, capture: Capture | null, sessionId: string): void {
    if (cues.length === 0 || !capture) return;
    const points = screenTutorCuesToScreenPoints(cues, capture, this.text('chat.screenTutorHere'));
    const payload = screenTutorCuePayload(points, bubble, sessionId);
    if (!payload) return;
    this.deps.bridge
      .emit(PAL_SCREEN_TUTOR_CUE_EVENT, payload)
      .catch((error: unknown) => this.deps.log('Screen tutor teleport skipped:', error));
  }

  // Sends the composer's text: a slash command, or a question to the
  // provider with the answer streaming in.
  async submit(): Promise<void> {
    const question = this.state.input.trim();
    if (this.state.busy || !question) return;
    const slash = question.startsWith('/');
    this.set({ busy: true });

    const capture = !slash && this.state.captureAllowed ? await this.captureContext() : null;
    const { ids } = this.deps;
    const language = this.state.language;

    let session = selectedSession(this.state);
    if (!session) {
      session = this.store.add(newWindowSession(question, this.state.provider, ids));
      this.store.select(session.id);
      this.set({ selectedId: session.id });
      this.announceSessions();
    }
    const sessionId = session.id;

    this.generation += 1;
    const generation = this.generation;
    const requestId = uniqueId('request', ids);
    this.stream = { requestId, provider: this.state.provider, text: '' };
    const askedProvider = this.state.provider;
    this.set({ streamed: '', status: thinkingStatus(language, askedProvider) });

    const path = typeof capture?.path === 'string' && capture.path ? capture.path : '';
    const imageSrc = safeImageSrc(path ? this.deps.bridge.convertFileSrc(path) : capture?.dataUrl);
    const userMessage: ChatMessage = { role: 'user', text: userMessageText(language, question, capture), createdAt: ids.now() };
    if (imageSrc !== undefined) userMessage.imageSrc = imageSrc;
    this.addMessage(sessionId, userMessage, 'pending');
    this.set({ input: '' });

    try {
      const result = (slash ? await this.runSlashCommand(question) : null) ??
        (await this.ask(providerMessage(question, capture), capture, requestId));
      if (generation !== this.generation) return;
      const parts = extractAiAnswerParts(result.answer);
      const shown = parts.detail || parts.summary || this.text('chat.screenTutorLocated');
      const bubble = parts.summary || compactAnswerSummary(shown);
      this.set({ provider: result.provider });
      this.addMessage(sessionId, { role: 'assistant', text: shown, createdAt: ids.now() }, 'done', result.provider);
      this.handOffCues(parts.cues, bubble, capture, sessionId);
      this.set({ status: readyStatus(this.state.language, result.provider) });
    } catch (failure) {
      if (generation !== this.generation) return;
      const errorText = questionErrorText(this.state.language, failure);
      this.addMessage(sessionId, { role: 'error', text: errorText, createdAt: ids.now() }, 'error');
      this.set({ status: failureStatus(this.state.language, askedProvider, errorText) });
    } finally {
      if (generation === this.generation) {
        this.stream = { requestId: '', provider: '', text: '' };
        this.set({ streamed: '', busy: false });
        this.deps.nextFrame(() => this.set({ focusRequest: this.state.focusRequest + 1 }));
      }
    }
  }

  // The close button and Escape. While a question runs the window only
  // hides itself: the answer still lands in its session.
  close = (): void => {
    const { bridge, log } = this.deps;
    if (this.state.busy) {
      bridge.hideOwnWindow().catch((error: unknown) => log('Busy murro chat hide skipped:', error));
      return;
    }
    bridge.invoke('hide_murro_chat_surface').catch((error: unknown) => {
      log('Murro chat hide skipped:', error);
      bridge.hideOwnWindow().catch((fallbackError: unknown) => log('Window hide skipped:', fallbackError));
    });
  };
}
