import { afterEach, describe, expect, it, vi } from 'vitest';
import { createPetState, type PetMode } from '../state';
import {
  chatterSettings,
  fetchOnlineReplyLine,
  freeInteractionJoke,
  maybeRestChatter,
  playFunctionReply,
  quoteRequestUrl,
  restChatterProbability,
  type ChatterInputs,
  type FetchLike,
} from './chatter';
import { FREE_JOKES, formatElapsed, playFunctionReplyText, sanitizeReplyLine, PLAY_FUNCTION_REPLIES } from './texts';
import { scripted, seededRandom } from './testFixtures';

const settings = chatterSettings({ free_rest_chatter_min_gap_ms: 9000, free_rest_chatter_jitter_ms: 18000, free_rest_chatter_probability: 0.36 });
const inputs = (random: () => number, language = 'zh-CN'): ChatterInputs => ({ language, random, wallClockMs: Date.UTC(2026, 0, 2, 3, 4, 5), timeZone: 'UTC' });

describe('rest chatter pacing', () => {
  it('can speak at the very first rest, then waits the gap plus jitter even after a failed roll', () => {
    const s = createPetState(0);
    // jitter 0.5, roll 0.99 (fails)
    expect(maybeRestChatter(s, 100, settings, inputs(scripted([0.5, 0.99])))).toBeNull();
    expect(s.nextFreeChatterAt).toBe(100 + 9000 + 9000);
    const untouched = vi.fn(() => 0);
    expect(maybeRestChatter(s, 18_099, settings, inputs(untouched))).toBeNull();
    expect(untouched).not.toHaveBeenCalled();
    // jitter 0, roll 0.1, hint roll 0.9 (an idle line), line 3
    const said = maybeRestChatter(s, 18_100, settings, inputs(scripted([0, 0.1, 0.9, 0.4])));
    expect(said).toEqual({ text: '我刚才巡逻了一圈，桌面风平浪静，除了我有点无聊。', placement: 'top', durationMs: 3540, action: null });
    expect(s.nextFreeChatterAt).toBe(27_100);
  });

  it('keeps at least the minimum gap between lines over an hour of rests, the same for the same seed', () => {
    const run = (seed: number) => {
      const s = createPetState(0);
      const random = seededRandom(seed);
      const times: number[] = [];
      for (let now = 0; now < 3_600_000; now += 700) {
        if (maybeRestChatter(s, now, settings, inputs(random))) times.push(now);
      }
      return times;
    };
    const times = run(42);
    expect(run(42)).toEqual(times);
    const gaps = times.slice(1).map((t, i) => t - (times[i] as number));
    expect(Math.min(...gaps)).toBeGreaterThanOrEqual(9000);
    // About 3600 s / 18 s mean gap x 0.36: far from none and far from every gap.
    expect(times.length).toBeGreaterThan(30);
    expect(times.length).toBeLessThan(110);
  });

  it.each([
    ['standby', { mode: 'standby' as const }],
    ['a teleport', { teleport: { from: { x: 0, y: 0 }, to: { x: 0, y: 0 } } }],
    ['a drag', { dragging: {} }],
    ['a visible bubble', { bubbleVisible: true }],
  ])('says nothing and keeps the schedule during %s', (_name, patch) => {
    const s = Object.assign(createPetState(0), patch);
    expect(maybeRestChatter(s, 50_000, settings, inputs(() => 0))).toBeNull();
    expect(s.nextFreeChatterAt).toBe(0);
  });

  it.each([
    [1, false, 0, 0.94],
    [0.36, true, 0, 0.52],
    [0.7, true, 0, 0.7],
    [0.36, false, 1, 0.94],
    [0.2, false, 0.5, 0.57],
  ])('base %f, unread %s, pressure %f gives %f', (base, unread, pressure, p) => {
    expect(restChatterProbability(base, unread, pressure)).toBeCloseTo(p);
  });

  it('a notification announcement comes first with its action and duration', () => {
    const s = createPetState(0);
    const action = { type: 'notifications', key: 'n1' };
    const said = maybeRestChatter(s, 0, settings, { ...inputs(scripted([0, 0])), notificationCandidate: () => ({ text: '新通知', action, durationMs: 7000 }) });
    expect(said).toEqual({ text: '新通知', placement: 'top', durationMs: 7000, action });
  });
});

describe('chatter texts', () => {
  it('fills the elapsed line with 刚刚 right after start and the date line with the date', () => {
    const s = createPetState(1000);
    const ignored = maybeRestChatter(s, 4000, settings, inputs(scripted([0, 0, 0.9, 0.2])));
    expect(ignored?.text).toBe('你已经 刚刚 没理我了，我决定先假装不在意。');
    s.nextFreeChatterAt = 0;
    s.bubbleVisible = false;
    const date = maybeRestChatter(s, 4000, settings, inputs(scripted([0, 0, 0.9, 0])));
    expect(date?.text).toBe('时间汇报：01/02周五 03:04:05。我正在认真路过你的桌面。');
  });

  it('hints follow the language while idle lines stay Chinese', () => {
    const hint = maybeRestChatter(createPetState(0), 0, settings, inputs(scripted([0, 0, 0.1, 0]), 'en-US'));
    expect(hint?.text).toBe('Tap Ctrl twice and I will switch into listening mode.');
    const idle = maybeRestChatter(createPetState(0), 0, settings, inputs(scripted([0, 0, 0.9, 0.9]), 'en-US'));
    expect(idle?.text).toBe('刚刚有个像素看起来不太服，我已经用眼神教育过它了。');
  });

  it.each([
    [0, '刚刚'],
    [4999, '刚刚'],
    [59_000, '59 秒'],
    [125_000, '2 分钟'],
    [3_725_000, '1 小时 2 分钟'],
    [7_200_000, '2 小时'],
    [86_400_000, '1 天'],
    [-10, '刚刚'],
  ])('%i ms reads %s', (ms, text) => {
    expect(formatElapsed(ms)).toBe(text);
  });

  it('a right-click joke counts as interaction and holds the pause up to 900 ms', () => {
    const s = createPetState(0);
    s.pauseUntil = 100;
    const joke = freeInteractionJoke(s, 5000, settings, scripted([0, 0]));
    expect(joke?.text).toBe(FREE_JOKES[0]);
    expect([s.lastFreeInteractionAt, s.pauseUntil, s.nextFreeChatterAt]).toEqual([5000, 5900, 14_000]);
    s.mode = 'play';
    expect(freeInteractionJoke(s, 6000, settings, scripted([0]))).toBeNull();
  });
});

describe('play replies', () => {
  afterEach(() => vi.useRealTimers());
  const timers = { setTimer: (cb: () => void, ms: number) => setTimeout(cb, ms), clearTimer: (h: unknown) => clearTimeout(h as ReturnType<typeof setTimeout>) };
  const playState = () => Object.assign(createPetState(0), { mode: 'play' as PetMode });

  it.each([
    ['a URL only', 'https://example.com/quote', ''],
    ['one visible character', '  好 ', ''],
    ['line breaks and tabs', 'a\r\n\tb  c', 'a b c'],
    ['an object', { text: 'hello world' }, ''],
    ['a 30-character line', '一'.repeat(30), `${'一'.repeat(23)}…`],
  ])('cleans %s', (_name, raw, clean) => {
    expect(sanitizeReplyLine(raw, 24)).toBe(clean);
  });

  it('falls back to a built-in line for an empty online line and cuts a long templated text to 42', () => {
    expect(PLAY_FUNCTION_REPLIES.tsundere.fallbacks).toContain(playFunctionReplyText('tsundere', 'https://x.y', scripted([0.3])));
    expect(PLAY_FUNCTION_REPLIES.positive.fallbacks).toContain(playFunctionReplyText('bogus', '', scripted([0.3])));
    // template 4 of 7: "记住这个：${line}" around 23 + "…"
    const text = playFunctionReplyText('positive', '字'.repeat(40), scripted([3 / 7]));
    expect(text).toBe(`记住这个：${'字'.repeat(23)}…`);
    const long = playFunctionReplyText('positive', '字'.repeat(40), scripted([4 / 7]));
    expect(Array.from(long).length).toBeLessThanOrEqual(42);
  });

  it('makes no request when the quote address is empty', async () => {
    const fetch = vi.fn();
    const reply = await playFunctionReply(playState(), 'positive', { random: scripted([0]), quoteServiceUrl: '', fetch, timers, setAction: () => {} });
    expect(fetch).not.toHaveBeenCalled();
    expect(reply?.text).toBe('好呀，我在。');
  });

  it.each([
    ['', ''],
    ['ftp://quotes.example', ''],
    ['not a url', ''],
    ['https://quotes.example/any/path?x=1', 'https://quotes.example/?encode=json&max_length=24'],
  ])('quote address %j requests %j', (base, url) => {
    expect(quoteRequestUrl(base)).toBe(url);
  });

  it('only the newest key press reaches the bubble', async () => {
    const s = playState();
    const resolvers: ((body: unknown) => void)[] = [];
    const fetch: FetchLike = () => new Promise((resolve) => resolvers.push((body) => resolve({ status: 200, json: async () => body })));
    const deps = { random: scripted([0, 0]), quoteServiceUrl: 'https://quotes.example', fetch, timers, setAction: vi.fn() };
    const first = playFunctionReply(s, 'positive', deps);
    const second = playFunctionReply(s, 'tsundere', deps);
    resolvers[1]?.({ quote: '第二句话' });
    resolvers[0]?.({ quote: '第一句话' });
    expect(await second).toMatchObject({ text: '第二句话' });
    expect(await first).toBeNull();
    expect(deps.setAction.mock.calls).toEqual([['wave'], ['waiting']]);
  });

  it('drops the reply when play ended during the fetch', async () => {
    const s = playState();
    const fetch: FetchLike = async () => {
      s.mode = 'free';
      return { status: 200, json: async () => 'hello there' };
    };
    expect(await playFunctionReply(s, 'positive', { random: scripted([0]), quoteServiceUrl: 'https://q.example', fetch, timers, setAction: () => {} })).toBeNull();
  });

  it.each([
    ['a bad status', async () => ({ status: 503, json: async () => ({}) }), 'Reply fetch failed: 503'],
    ['an empty line', async () => ({ status: 200, json: async () => ({ content: null, data: 'x' }) }), 'Reply fetch returned an empty line'],
    ['a network error', async () => Promise.reject(new Error('offline')), 'offline'],
  ])('fails on %s', async (_name, fetch, message) => {
    await expect(fetchOnlineReplyLine('https://q.example', fetch as FetchLike, timers)).rejects.toThrow(message);
  });

  it('gives up after 1400 ms and answers with a built-in line', async () => {
    vi.useFakeTimers();
    let aborted = false;
    const fetch: FetchLike = (_url, init) =>
      new Promise(() => {
        init.signal.addEventListener('abort', () => {
          aborted = true;
        });
      });
    const log = vi.fn();
    const reply = playFunctionReply(playState(), 'positive', { random: scripted([0]), quoteServiceUrl: 'https://q.example', fetch, timers, setAction: () => {}, log });
    await vi.advanceTimersByTimeAsync(1399);
    expect(aborted).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect((await reply)?.text).toBe('好呀，我在。');
    expect(aborted).toBe(true);
    expect(log).toHaveBeenCalledWith('Play reply fetch skipped:', expect.any(Error));
  });
});
