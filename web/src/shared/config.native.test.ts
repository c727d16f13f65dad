// The page's defaults are the program's: `get_config` on a fresh data
// folder answers exactly `createDefaultConfig()`, key order included. The
// program is the one the build made (build/mirevan); MIREVAN_BINARY may name
// another.
import { spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';
import { createDefaultConfig } from './config';

// The variables the program reads for its default language.
const LANGUAGE_VARIABLES = ['LC_ALL', 'LC_MESSAGES', 'LANGUAGE', 'LANG', 'UILANGUAGE', 'USERLANGUAGE'];

function programPath(): string {
  const path = process.env.MIREVAN_BINARY ?? fileURLToPath(new URL('../../../build/mirevan', import.meta.url));
  if (!existsSync(path)) throw new Error(`${path} is missing: build the program first (scripts/build)`);
  return path;
}

function nativeDefaults(languageVariables: Record<string, string>): unknown {
  const dataHome = mkdtempSync(join(tmpdir(), 'mirevan-defaults-'));
  try {
    const env: Record<string, string | undefined> = { ...process.env, XDG_DATA_HOME: dataHome, ...languageVariables };
    for (const name of LANGUAGE_VARIABLES) if (!(name in languageVariables)) delete env[name];
    const run = spawnSync(programPath(), ['--invoke', 'get_config', '{}'], { env, encoding: 'utf8', timeout: 30_000 });
    expect(run.status, run.stderr).toBe(0);
    return JSON.parse(run.stdout);
  } finally {
    rmSync(dataHome, { recursive: true, force: true });
  }
}

describe('the page defaults and the program defaults', () => {
  it('are the same record in the same key order', () => {
    const native = nativeDefaults({});
    expect(JSON.stringify(native)).toBe(JSON.stringify(createDefaultConfig('en-US')));
  });

  it('pick the same language from a Chinese system language', () => {
    const native = nativeDefaults({ LANG: 'zh_CN.UTF-8' }) as { preferences: { language: string } };
    expect(native.preferences.language).toBe(createDefaultConfig('zh-CN').preferences.language);
  });
});
