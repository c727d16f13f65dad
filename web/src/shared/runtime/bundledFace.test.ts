import { describe, expect, it } from 'vitest';
import { BUNDLED_FACE, BUNDLED_FACE_WAIT_MS, bundledFaceSettled, type FaceEnv } from './bundledFace';

const flush = () => new Promise((resolve) => setTimeout(resolve));

// A font set whose load the test settles, and timers that run only when the
// test says so.
function fakeEnv(load: (font: string) => Promise<unknown>) {
  const timers: { callback: () => void; ms: number }[] = [];
  const asked: string[] = [];
  const env: FaceEnv = {
    fonts: { load: (font) => (asked.push(font), load(font)) },
    setTimer: (callback, ms) => void timers.push({ callback, ms }),
  };
  return { env, timers, asked };
}

async function settledAfter(env: FaceEnv) {
  let settled = false;
  void bundledFaceSettled(env).then(() => (settled = true));
  await flush();
  return () => settled;
}

describe('the bundled face before the first render', () => {
  it.each([
    ['loaded', () => Promise.resolve([{}])],
    ['failed to load', () => Promise.reject(new Error('no such face'))],
    ['refused at once', () => { throw new SyntaxError('bad font'); }],
  ])('lets the page render once the face has %s', async (_, load) => {
    const { env, asked } = fakeEnv(load as (font: string) => Promise<unknown>);
    const settled = await settledAfter(env);
    expect(settled()).toBe(true);
    expect(asked).toEqual([BUNDLED_FACE]);
  });

  it('renders all the same once the wait is up when the face never comes', async () => {
    const { env, timers } = fakeEnv(() => new Promise(() => {}));
    const settled = await settledAfter(env);
    expect(settled()).toBe(false);
    expect(timers.map((timer) => timer.ms)).toEqual([BUNDLED_FACE_WAIT_MS]);
    timers[0].callback();
    await flush();
    expect(settled()).toBe(true);
  });

  it('does not wait where there is no font set', async () => {
    const settled = await settledAfter({ setTimer: () => {} });
    expect(settled()).toBe(true);
  });
});
