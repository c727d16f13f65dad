// The runtime status event: while a question waits for a runtime this
// program launched (an OpenClaw gateway, say), the shell tells every window
// that it is starting, and again when the wait is over. Pure.

import type { BridgeEventName } from './bridge';
import { isPlainObject } from './config';

export const AI_RUNTIME_STATUS_EVENT: BridgeEventName = 'pal-ai-runtime-status';

// What a window waiting for `provider`'s answer makes of one event: the
// registry's text while that runtime starts ("OpenClaw runtime is
// starting"), `started` once the wait is over (the answer is coming, or the
// question's failure follows), null for another provider or no event.
export type RuntimeWait = { kind: 'starting'; text: string } | { kind: 'started' } | null;

export function runtimeWait(payload: unknown, provider: string): RuntimeWait {
  if (!isPlainObject(payload) || !provider || payload.provider !== provider || typeof payload.status !== 'string') return null;
  if (payload.status !== 'starting') return { kind: 'started' };
  const text = typeof payload.statusMessage === 'string' ? payload.statusMessage.trim() : '';
  return text ? { kind: 'starting', text } : null;
}
