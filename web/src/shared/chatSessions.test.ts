import { describe, expect, it } from 'vitest';
import {
  CHAT_SELECTED_SESSION_KEY,
  CHAT_SESSIONS_KEY,
  ChatSessionStore,
  chatSessionAge,
  chatSessionTitle,
  markAsked,
  newChatSession,
  parseChatSessions,
  safeImageSrc,
  sessionQuestionText,
  type ChatSession,
  type KeyValueStorage,
} from './chatSessions';

const NOW = 1_700_000_000_000;
const TIMEOUT = 90_000;

function memoryStorage(initial: Record<string, string> = {}): KeyValueStorage & { data: Map<string, string> } {
  const data = new Map(Object.entries(initial));
  return {
    data,
    getItem: (key) => data.get(key) ?? null,
    setItem: (key, value) => void data.set(key, value),
    removeItem: (key) => void data.delete(key),
  };
}

function ids(now = () => NOW) {
  let counter = 0;
  return { now, random: () => 0.5, randomUUID: () => `id-${++counter}` };
}

const repair = { now: NOW, ids: ids(), pendingTimeoutMs: TIMEOUT, expiredText: 'timed out' };

function session(id: string, updatedAt: number, extra: Partial<ChatSession> = {}): ChatSession {
  return { id, title: id, provider: 'codex', status: 'done', createdAt: 1, updatedAt, messages: [], ...extra };
}

describe('parseChatSessions', () => {
  it.each([
    ['missing', null],
    ['broken JSON', '[{'],
    ['an object', '{"id":"a"}'],
    ['a number', '5'],
  ])('%s gives an empty list', (_name, stored) => {
    expect(parseChatSessions(stored, repair)).toEqual([]);
  });

  it('repairs fields and messages', () => {
    const stored = JSON.stringify([
      7,
      {
        title: '',
        provider: 3,
        status: 'weird',
        createdAt: 'x',
        messages: [
          { role: 'system', text: 'kept as assistant', createdAt: 5 },
          { role: 'user' },
          'nope',
          { role: 'user', text: 'hi', imageSrc: 'data:image/jpeg;base64,AAAA' },
          { role: 'error', text: 'bad', imageSrc: 'https://example.com/x.png' },
        ],
      },
    ]);
    expect(parseChatSessions(stored, repair)).toEqual([
      {
        id: 'id-1',
        title: 'New chat',
        provider: 'vantorix',
        status: 'done',
        createdAt: NOW,
        updatedAt: NOW,
        messages: [
          { role: 'assistant', text: 'kept as assistant', createdAt: 5 },
          { role: 'user', text: 'hi', createdAt: NOW, imageSrc: 'data:image/jpeg;base64,AAAA' },
          { role: 'error', text: 'bad', createdAt: NOW },
        ],
      },
    ]);
  });

  it('sorts newest first (ties keep their order) and keeps 30', () => {
    const many = Array.from({ length: 32 }, (_, i) => session(`s${i}`, i === 5 ? 20 : i));
    const ids = parseChatSessions(JSON.stringify(many), repair).map((s) => s.id);
    expect(ids).toHaveLength(30);
    expect(ids.slice(0, 3)).toEqual(['s31', 's30', 's29']);
    expect(ids.indexOf('s5')).toBe(ids.indexOf('s20') - 1);
    expect(ids).not.toContain('s0');
    expect(ids).not.toContain('s1');
  });

  it('turns a pending session older than the time-out into an error', () => {
    const stored = JSON.stringify([
      session('old', NOW - TIMEOUT - 1, { status: 'pending' }),
      session('young', NOW - TIMEOUT, { status: 'pending' }),
    ]);
    const [old, young] = [...parseChatSessions(stored, repair)].sort((a, b) => a.id.localeCompare(b.id));
    expect(old).toMatchObject({ status: 'error', updatedAt: NOW });
    expect(old?.messages).toEqual([{ role: 'error', text: 'timed out', createdAt: NOW }]);
    expect(young?.status).toBe('pending');
  });

  // The limit is the pet's, for the pet's own questions, counted from when
  // the pet last worked on the session; sessions stored without an asker
  // (older versions) keep the rule they had.
  it.each([
    ['a question of the chat window, long pending', 'pending', { askedBy: 'chat', activeAt: NOW - 10 * TIMEOUT }],
    ['a question of the pet past the limit', 'error', { askedBy: 'pet', activeAt: NOW - TIMEOUT - 1 }],
    ['a question of the pet within the limit', 'pending', { askedBy: 'pet', activeAt: NOW - TIMEOUT }],
    ['an asker that is no window (counts as none)', 'error', { askedBy: 'nobody' }],
    ['a stored session without asker or activity', 'error', {}],
  ])('%s reads as %s', (_name, status, fields) => {
    const stored = JSON.stringify([{ ...session('s', NOW - 10 * TIMEOUT, { status: 'pending' }), ...fields }]);
    expect(parseChatSessions(stored, repair)[0]?.status).toBe(status);
  });
});

describe('safeImageSrc', () => {
  it.each([
    ['data:image/png;base64,AA', true],
    ['DATA:IMAGE/WEBP;base64,AA', true],
    ['asset://localhost/%2Fhome%2Fu%2Fshot.jpg', true],
    ['app://localhost/assets/x.png', true],
    ['data:text/html;base64,AA', false],
    ['data:image/svg+xml;base64,AA', false],
    ['javascript:alert(1)', false],
    ['https://example.com/a.png', false],
    ['file:///etc/passwd', false],
    ['asset://evil/x', false],
  ])('%s -> %s', (value, kept) => {
    expect(safeImageSrc(value) !== undefined).toBe(kept);
  });
});

describe('titles and question texts', () => {
  it.each([
    ['  hello   world ', 'hello world'],
    ['a'.repeat(28), 'a'.repeat(28)],
    ['a'.repeat(40), `${'a'.repeat(27)}…`],
    [`${'a'.repeat(26)}😀😀😀`, `${'a'.repeat(26)}😀…`],
    ['   ', 'New chat'],
  ])('title of %j', (text, title) => {
    expect(chatSessionTitle(text)).toBe(title);
  });

  it.each([
    ['/token secret', '/token'],
    ['  /TOKEN   secret value ', '/token'],
    ['/token', '/token'],
    ['/tokens are fun', '/tokens are fun'],
    ['/status', '/status'],
  ])('%j is recorded as %j', (text, recorded) => {
    expect(sessionQuestionText(text)).toBe(recorded);
  });

  it('builds a pending session: attachments, title fallbacks, no token value', () => {
    const withFiles = newChatSession({ text: '  ', attachmentText: 'a.png 2KB', provider: 'codex' }, ids());
    expect(withFiles).toMatchObject({ id: 'id-1', title: 'a.png 2KB', status: 'pending', provider: 'codex' });
    expect(withFiles.messages).toEqual([{ role: 'user', text: '附件：a.png 2KB', createdAt: NOW }]);

    const both = newChatSession({ text: 'look', attachmentText: 'a.png', provider: 'codex' }, ids());
    expect(both.messages[0]?.text).toBe('look\n附件：a.png');

    const token = newChatSession({ text: ' /token sk-123 ', provider: 'codex' }, ids());
    expect(JSON.stringify(token)).not.toContain('sk-123');
    expect(token.title).toBe('/token');

    const screenshotOnly = newChatSession({ text: '', fallbackTitle: 'Current window screenshot', provider: 'x' }, ids());
    expect(screenshotOnly.title).toBe('Current window screenshot');
  });

  it.each([
    [59, 'just now'],
    [60, '1m ago'],
    [3599, '59m ago'],
    [3600, '1h ago'],
    [25 * 3600, '1d ago'],
    [-10, 'just now'],
  ])('age of %i s reads %j', (seconds, text) => {
    expect(chatSessionAge(NOW - seconds * 1000, NOW)).toBe(text);
  });
});

describe('ChatSessionStore', () => {
  function store(storage: KeyValueStorage | null, clock = { now: NOW }) {
    return new ChatSessionStore({
      storage,
      ids: ids(() => clock.now),
      pendingTimeoutMs: TIMEOUT,
      expiredText: () => 'timed out',
      log: { debug: () => undefined },
    });
  }
  const stored = (storage: { data: Map<string, string> }) =>
    JSON.parse(storage.data.get(CHAT_SESSIONS_KEY) ?? '[]') as ChatSession[];

  it('keeps what the other window wrote between this window\'s load and its write', () => {
    const storage = memoryStorage();
    const clock = { now: NOW };
    const pet = store(storage, clock);
    const chat = store(storage, clock);
    pet.load();
    const mine = pet.add(newChatSession({ text: 'question', provider: 'codex' }, ids(() => clock.now)));

    // The chat window adds a session and a follow-up message to ours.
    clock.now += 1000;
    chat.load();
    chat.add(session('theirs', clock.now));
    chat.update(mine.id, (s) => s.messages.push({ role: 'user', text: 'follow-up', createdAt: clock.now }));

    // The pet's answer arrives late, without a reload in between.
    clock.now += 1000;
    pet.update(mine.id, (s) => {
      s.status = 'done';
      s.messages.push({ role: 'assistant', text: 'answer', createdAt: clock.now });
    });
    const list = stored(storage);
    expect(list.map((s) => s.id)).toEqual([mine.id, 'theirs']);
    expect(list[0]?.messages.map((m) => m.text)).toEqual(['question', 'follow-up', 'answer']);
    expect(list[0]).toMatchObject({ status: 'done', updatedAt: NOW + 2000 });
  });

  it('leaves a long question of the chat window pending while the pet writes the list', () => {
    const storage = memoryStorage();
    const clock = { now: NOW };
    const pet = store(storage, clock);
    // The chat window's own store has no limit.
    const chat = new ChatSessionStore({
      storage,
      ids: ids(() => clock.now),
      pendingTimeoutMs: Number.POSITIVE_INFINITY,
      expiredText: () => '',
      log: { debug: () => undefined },
    });
    chat.load();
    const asked = chat.add(session('long', clock.now));
    chat.update(asked.id, (s) => {
      markAsked(s, 'chat', clock.now);
      s.messages.push({ role: 'user', text: 'a long question', createdAt: clock.now });
    });

    // Two minutes later the pet asks its own question and writes the list.
    clock.now += 120_000;
    pet.load();
    const mine = pet.add(newChatSession({ text: 'quick one', provider: 'codex' }, ids(() => clock.now)));
    expect(pet.find('long')?.status).toBe('pending');

    // The answer comes after five minutes; nothing else was stored for it.
    clock.now += 180_000;
    chat.update('long', (s) => {
      s.status = 'done';
      s.messages.push({ role: 'assistant', text: 'the answer', createdAt: clock.now });
    });
    pet.load();
    const list = stored(storage);
    const long = list.find((s) => s.id === 'long');
    expect(long?.status).toBe('done');
    expect(long?.messages.map((m) => m.role)).toEqual(['user', 'assistant']);
    // The pet's own question, unanswered for five minutes, reads as expired.
    expect(pet.find(mine.id)?.status).toBe('error');
  });

  it('does not bring back a session the other window deleted', () => {
    const storage = memoryStorage({ [CHAT_SESSIONS_KEY]: JSON.stringify([session('a', NOW), session('b', NOW - 1)]) });
    const pet = store(storage);
    pet.load();
    store(storage).remove('a');
    expect(pet.update('a', (s) => void (s.status = 'error'))).toBeNull();
    pet.update('b', (s) => void (s.title = 'B'));
    expect(stored(storage).map((s) => s.id)).toEqual(['b']);
    expect(pet.sessions.map((s) => s.id)).toEqual(['b']);
  });

  it('pushes the least recently updated session out at the 31st', () => {
    const storage = memoryStorage({
      [CHAT_SESSIONS_KEY]: JSON.stringify(Array.from({ length: 30 }, (_, i) => session(`s${i}`, NOW - 100 + i))),
    });
    const pet = store(storage);
    pet.load();
    pet.add(newChatSession({ text: 'new', provider: 'codex' }, ids()));
    const list = stored(storage).map((s) => s.id);
    expect(list).toHaveLength(30);
    expect(list[0]).toBe('id-1');
    expect(list).not.toContain('s0');
  });

  it('keeps imageSrc through a rewrite, and writes an expired pending session as an error', () => {
    const storage = memoryStorage({
      [CHAT_SESSIONS_KEY]: JSON.stringify([
        session('img', NOW - 10, { messages: [{ role: 'user', text: 'x', createdAt: 1, imageSrc: 'data:image/png;base64,AA' }] }),
        session('stale', NOW - TIMEOUT - 5, { status: 'pending' }),
      ]),
    });
    const pet = store(storage);
    pet.load();
    pet.update('img', (s) => void (s.title = 'renamed'));
    const list = stored(storage);
    expect(list.find((s) => s.id === 'img')?.messages[0]?.imageSrc).toBe('data:image/png;base64,AA');
    expect(list.find((s) => s.id === 'stale')?.status).toBe('error');
  });

  it('works without storage and survives a throwing one', () => {
    const memoryOnly = store(null);
    memoryOnly.add(session('a', NOW));
    expect(memoryOnly.update('a', (s) => void (s.title = 'A'))?.title).toBe('A');

    const broken: KeyValueStorage = {
      getItem: () => {
        throw new Error('denied');
      },
      setItem: () => {
        throw new Error('full');
      },
      removeItem: () => undefined,
    };
    const pet = store(broken);
    expect(pet.load()).toEqual([]);
    pet.add(session('a', NOW));
    expect(pet.sessions.map((s) => s.id)).toEqual(['a']);
    expect(pet.selectedId()).toBeNull();
  });

  it('stores and clears the selected id', () => {
    const storage = memoryStorage();
    const pet = store(storage);
    pet.select('chat-1');
    expect(storage.data.get(CHAT_SELECTED_SESSION_KEY)).toBe('chat-1');
    pet.select(null);
    expect(storage.data.has(CHAT_SELECTED_SESSION_KEY)).toBe(false);
  });
});
