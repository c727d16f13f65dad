// Builds the pages once into a temporary folder and serves it over HTTP for
// the page tests. MIREVAN_PAGES_DIR points at an existing build instead.
import { createServer, type Server } from 'node:http';
import { mkdtempSync, readFileSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { extname, join, normalize, resolve, sep } from 'node:path';
import type { AddressInfo } from 'node:net';
import { build } from 'vite';
import type { TestProject } from 'vitest/node';

const MIME_TYPES: Record<string, string> = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.json': 'application/json',
  '.png': 'image/png',
  '.webp': 'image/webp',
  '.svg': 'image/svg+xml',
  '.woff2': 'font/woff2',
};

function serve(root: string): Promise<Server> {
  const server = createServer((request, response) => {
    const path = decodeURIComponent(new URL(request.url ?? '/', 'http://localhost').pathname);
    const file = normalize(join(root, path));
    if (!file.startsWith(root + sep)) {
      response.writeHead(403).end();
      return;
    }
    try {
      if (!statSync(file).isFile()) throw new Error('not a file');
      response.writeHead(200, { 'Content-Type': MIME_TYPES[extname(file)] ?? 'application/octet-stream' });
      response.end(readFileSync(file));
    } catch {
      response.writeHead(404).end();
    }
  });
  return new Promise((done) => server.listen(0, '127.0.0.1', () => done(server)));
}

export default async function setup(project: TestProject) {
  const webRoot = resolve(import.meta.dirname, '..');
  let pagesDir = process.env.MIREVAN_PAGES_DIR ? resolve(process.env.MIREVAN_PAGES_DIR) : '';
  let built = '';
  if (!pagesDir) {
    built = mkdtempSync(join(tmpdir(), 'mirevan-pages-'));
    await build({
      root: webRoot,
      configFile: join(webRoot, 'vite.config.ts'),
      logLevel: 'warn',
      build: { outDir: built, emptyOutDir: true },
    });
    pagesDir = built;
  }
  const server = await serve(pagesDir);
  const { port } = server.address() as AddressInfo;
  project.provide('pagesUrl', `http://127.0.0.1:${port}`);
  return async () => {
    await new Promise((done) => server.close(done));
    if (built) rmSync(built, { recursive: true, force: true });
  };
}

declare module 'vitest' {
  export interface ProvidedContext {
    pagesUrl: string;
  }
}
