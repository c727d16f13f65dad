// Every command the pages reach through `coreApi` exists in the native
// command table. The build writes that table's names to
// build/command-names.json (tools/command_list.cpp); MIREVAN_COMMAND_NAMES
// may name another copy.
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { afterEach, describe, expect, it } from 'vitest';
import { coreApi } from './coreApi';

// Commands whose native side has not been built yet. A command leaves this
// list when it lands; the test fails on any other command a page calls
// that the program does not have.
const NOT_YET_NATIVE: string[] = [];

function nativeCommandNames(): Set<string> {
  const path =
    process.env.MIREVAN_COMMAND_NAMES ?? fileURLToPath(new URL('../../../../build/command-names.json', import.meta.url));
  let text: string;
  try {
    text = readFileSync(path, 'utf8');
  } catch {
    throw new Error(`${path} is missing: build the program first (scripts/build)`);
  }
  return new Set(JSON.parse(text) as string[]);
}

// The command each coreApi method sends, found by calling it through a
// bridge that only records.
async function coreApiCommands(): Promise<string[]> {
  const sent: string[] = [];
  (globalThis as { window?: unknown }).window = {
    __MIREVAN__: {
      core: {
        invoke: async (command: string) => {
          sent.push(command);
          return null;
        },
      },
    },
  };
  const api = coreApi as unknown as Record<string, () => Promise<unknown>>;
  for (const method of Object.keys(api)) await api[method]();
  return [...new Set(sent)].sort();
}

afterEach(() => {
  delete (globalThis as { window?: unknown }).window;
});

describe('coreApi and the native command table', () => {
  it('calls only commands the program has, apart from those not built yet', async () => {
    const native = nativeCommandNames();
    const commands = await coreApiCommands();
    expect(commands.length).toBe(Object.keys(coreApi).length);
    expect(commands.filter((command) => !native.has(command))).toEqual(NOT_YET_NATIVE);
  });
});
