// The animation library costs each page that loads it a few MB in its web
// process; every page (each HTML file the build makes a page of, the pet's
// included) animates with CSS and Web Animations and must not reach it through
// any module it imports, the shared runtime included.

import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { describe, expect, it } from 'vitest';

const IMPORT = /(?:import|export)\s[^'"]*?from\s*['"]([^'"]+)['"]|import\s*\(?\s*['"]([^'"]+)['"]/g;
const ANIMATION_LIBRARY = /^(motion|framer-motion)(\/|$)/;

function moduleFile(from: string, specifier: string): string | undefined {
  const base = resolve(dirname(from), specifier);
  return [base, `${base}.ts`, `${base}.tsx`, `${base}/index.ts`, `${base}/index.tsx`].find(
    (candidate) => existsSync(candidate) && /\.tsx?$/.test(candidate),
  );
}

// Every package a page's own modules import, with the module that imports it,
// and the page's own modules.
function packagesReached(entry: string): { packages: Map<string, string>; modules: Set<string> } {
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
  return { packages, modules: seen };
}

const WEB = resolve(import.meta.dirname, '..', '..');
const PAGE_SCRIPT = /<script\s+type="module"\s+src="([^"]+)"/;

// Each page and the script its HTML file starts.
const pages = readdirSync(WEB)
  .filter((name) => name.endsWith('.html'))
  .map((name) => [name, resolve(WEB, PAGE_SCRIPT.exec(readFileSync(resolve(WEB, name), 'utf8'))![1])] as const);

describe('pages without the animation library', () => {
  it('covers every page, the pet and the notifications included', () => {
    expect(pages.map(([name]) => name)).toEqual(expect.arrayContaining(['index.html', 'notifications.html', 'menu.html']));
    expect(pages.length).toBeGreaterThanOrEqual(7);
  });

  it.each(pages)('%s reaches no module of it', (_page, entry) => {
    const { packages, modules } = packagesReached(entry);
    const animation = [...packages].filter(([name]) => ANIMATION_LIBRARY.test(name));
    expect(animation).toEqual([]);
    // The walk follows the page into its modules.
    expect(modules.size).toBeGreaterThan(5);
  });

  it('finds the library a page reaches through a module of its own', () => {
    const folder = mkdtempSync(join(tmpdir(), 'page-imports-'));
    try {
      writeFileSync(join(folder, 'main.tsx'), "import { Page } from './Page';\nimport { createRoot } from 'react-dom/client';\n");
      writeFileSync(join(folder, 'Page.tsx'), "import clsx from 'clsx';\nimport { AnimatePresence, motion } from 'motion/react';\n");
      const { packages } = packagesReached(join(folder, 'main.tsx'));
      expect(packages.get('motion/react')).toBe(join(folder, 'Page.tsx'));
      expect(packages.has('react-dom/client')).toBe(true);
    } finally {
      rmSync(folder, { recursive: true, force: true });
    }
  });
});
