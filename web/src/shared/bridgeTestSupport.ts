// Test stand-ins for the shell bridge.

import type { NativeInvoke, NativeResult } from './bridge';

// A typed command call answered by a fake that takes any name and an
// arguments record (empty when the caller passes none).
export function fakeNativeInvoke(call: (command: string, args: Record<string, unknown>) => unknown): NativeInvoke {
  return (command, ...[args]) =>
    Promise.resolve(call(command, (args ?? {}) as Record<string, unknown>) as NativeResult<typeof command>);
}
