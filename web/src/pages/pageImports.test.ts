// The animation library costs each page that loads it a few MB in the
// auxiliary pages' web process; the pages below animate with CSS and must not
// reach it through any module they import, the shared runtime included.

import { existsSync, readFileSync } from 'node:fs';
import { dirname, resolve } from 'node:path';
import { describe, expect, it } from 'vitest';

const IMPORT = /(?:import|export)\s[^'"]*?from\s*['"]([^'"]+)['"]|import\s*\(?\s*['"]([^'"]+)['"]/g;
const ANIMATION_LIBRARY = /^(motion|framer-motion)(\/|$)/;

function moduleFile(from: string, specifier: string): string | undefined {
  const base = resolve(dirname(from), specifier);
  return [base, `${base}.ts`, `${base}.tsx`, `${base}/index.ts`, `${base}/index.tsx`].find(
    (candidate) => existsSync(candidate) && /\.tsx?$/.test(candidate),
  );
}

// Every package a page's own modules import, with the module that imports it.
function packagesReached(entry: string): Map<string, string> {
  const packages = new Map<string, string>();
  const seen = new Set<string>();
  const pending = [entry];
  while (pending.length > 0) {
    const file = pending.pop()!;
    if (seen.has(file)) continue;
    seen.add(file);
    for (const match of readFileSync(file, 'utf8').matchAll(IMPORT)) {
      const specifier = match[1] ?? match[2];
      if (specifier.startsWith('.')) {
        const next = moduleFile(file, specifier);
        if (next) pending.push(next);
      } else if (!packages.has(specifier)) {
        packages.set(specifier, file);
      }
    }
  }
  return packages;
}

describe('pages without the animation library', () => {
  it.each(['about', 'murro-chat', 'help', 'play-menu', 'menu'])('%s reaches no module of it', (page) => {
    const reached = packagesReached(resolve(import.meta.dirname, page, 'main.tsx'));
    const animation = [...reached].filter(([name]) => ANIMATION_LIBRARY.test(name));
    expect(animation).toEqual([]);
    // The walk follows the page into the shared runtime.
    expect(reached.has('react-dom/client')).toBe(true);
  });

  it('finds the library where a page does use it', () => {
    const reached = packagesReached(resolve(import.meta.dirname, 'notifications', 'main.tsx'));
    expect([...reached.keys()].some((name) => ANIMATION_LIBRARY.test(name))).toBe(true);
  });
});
