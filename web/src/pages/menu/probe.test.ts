import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createProbeRunner, type ProbeState } from './probe';

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

function deferred() {
  let resolve: (value: unknown) => void = () => {};
  const promise = new Promise<unknown>((done) => (resolve = done));
  return { promise, resolve };
}

describe('probe runner', () => {
  it('probes 350 ms after the last change, and drops an answer that arrives after a newer change', async () => {
    const pending: { args: [string, string | null]; answer: ReturnType<typeof deferred> }[] = [];
    const states: ProbeState[] = [];
    const runner = createProbeRunner(
      (provider, path) => {
        const answer = deferred();
        pending.push({ args: [provider, path], answer });
        return answer.promise;
      },
      (state) => states.push(state),
    );

    runner.schedule('codex', '/a');
    await vi.advanceTimersByTimeAsync(200);
    runner.schedule('codex', ' /ab ');
    await vi.advanceTimersByTimeAsync(349);
    expect(pending).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(pending.map((entry) => entry.args)).toEqual([['codex', '/ab']]);

    runner.schedule('codex', '');
    await vi.advanceTimersByTimeAsync(350);
    expect(pending[1].args).toEqual(['codex', null]);
    // The newer answer first, then the late one for the older text.
    pending[1].answer.resolve({ found: false, source: 'auto', resolvedPath: null, checked: ['PATH'] });
    await vi.advanceTimersByTimeAsync(0);
    pending[0].answer.resolve({ found: true, source: 'custom', resolvedPath: '/ab', checked: [] });
    await vi.advanceTimersByTimeAsync(0);
    expect(states.at(-1)).toEqual({
      checking: false,
      result: { found: false, source: 'auto', resolvedPath: null, checked: ['PATH'] },
    });
  });

  it('never probes Vantorix and drops a probe still running for the previous provider', async () => {
    const states: ProbeState[] = [];
    const answer = deferred();
    const probe = vi.fn(() => answer.promise);
    const runner = createProbeRunner(probe, (state) => states.push(state));
    runner.schedule('hermes', '');
    await vi.advanceTimersByTimeAsync(350);
    runner.schedule('vantorix', '/opt/vantorix');
    answer.resolve({ found: true, source: 'auto', resolvedPath: '/usr/bin/hermes', checked: [] });
    await vi.advanceTimersByTimeAsync(1000);
    expect(probe).toHaveBeenCalledTimes(1);
    expect(states.at(-1)).toEqual({ checking: false, result: null });
  });
});
