// The AI chat panel's program detection: 350 ms after the provider or the
// Binary Path text last changed, ask the native side where the provider's
// program is. A newer change cancels the pending probe, and an answer that
// arrives after a newer change is dropped, so the box never shows a path
// the field no longer holds.

import { isPlainObject } from '../../shared/runtime';

export const PROBE_DELAY_MS = 350;

export interface ProviderBinaryProbe {
  found: boolean;
  source: string;
  resolvedPath: string | null;
  checked: string[];
}

export interface ProbeState {
  checking: boolean;
  result: ProviderBinaryProbe | null;
}

export type ProbeCall = (provider: string, customPath: string | null) => Promise<unknown>;

export function probeAnswer(answer: unknown): ProviderBinaryProbe | null {
  if (!isPlainObject(answer) || typeof answer.found !== 'boolean') return null;
  return {
    found: answer.found,
    source: typeof answer.source === 'string' ? answer.source : 'none',
    resolvedPath: typeof answer.resolvedPath === 'string' ? answer.resolvedPath : null,
    checked: Array.isArray(answer.checked) ? answer.checked.filter((entry): entry is string => typeof entry === 'string') : [],
  };
}

// Providers whose program is a folder chosen by hand: never probed.
const UNPROBED_PROVIDERS: ReadonlySet<string> = new Set(['vantorix']);

export function createProbeRunner(probe: ProbeCall, onState: (state: ProbeState) => void) {
  let generation = 0;
  let timer: ReturnType<typeof setTimeout> | undefined;

  const cancel = () => {
    generation += 1;
    clearTimeout(timer);
    timer = undefined;
  };

  return {
    // The provider or the field changed.
    schedule(provider: string, text: string) {
      cancel();
      if (UNPROBED_PROVIDERS.has(provider)) {
        onState({ checking: false, result: null });
        return;
      }
      const mine = generation;
      onState({ checking: true, result: null });
      const path = text.trim();
      timer = setTimeout(() => {
        timer = undefined;
        new Promise<unknown>((resolve) => resolve(probe(provider, path === '' ? null : path)))
          .then((answer) => {
            if (mine === generation) onState({ checking: false, result: probeAnswer(answer) });
          })
          .catch(() => {
            // A failed probe leaves the box empty.
            if (mine === generation) onState({ checking: false, result: null });
          });
      }, PROBE_DELAY_MS);
    },
    dispose: cancel,
  };
}
