import { resolve } from 'node:path';
import { readdirSync } from 'node:fs';
import { defineConfig } from 'vite';
import tailwindcss from '@tailwindcss/vite';
import { cutShippedPreviews, detectShippedSpriteFrames } from './shippedSpriteFrames';

// One HTML page per window; every *.html file beside this config is a page.
const pages = Object.fromEntries(
  readdirSync(__dirname)
    .filter((name) => name.endsWith('.html'))
    .map((name) => [name.replace(/\.html$/, ''), resolve(__dirname, name)]),
);

// The notifications feed channel the pages ask for: MIREVAN_NOTIFICATIONS_CHANNEL
// when the build sets it (CMake passes its cache setting), "dev" under the
// development server, else "stable".
function notificationsChannel(mode: string): string {
  const chosen = process.env.MIREVAN_NOTIFICATIONS_CHANNEL?.trim();
  if (chosen) return chosen;
  return mode === 'development' ? 'dev' : 'stable';
}

export default defineConfig(({ mode }) => ({
  base: './',
  define: {
    __MIREVAN_NOTIFICATIONS_CHANNEL__: JSON.stringify(notificationsChannel(mode)),
    // The bundled avatars' frames, detected here once instead of at a first start.
    __MIREVAN_SHIPPED_SPRITE_FRAMES__: JSON.stringify(detectShippedSpriteFrames(resolve(__dirname, 'public/assets'))),
    // Their settings previews' images (only the settings page refers to them).
    __MIREVAN_SHIPPED_PREVIEWS__: JSON.stringify(cutShippedPreviews(resolve(__dirname, 'public/assets'))),
  },
  plugins: [tailwindcss()],
  // React pages use the automatic JSX runtime; no framework plugin is needed.
  esbuild: { jsx: 'automatic' },
  build: {
    target: 'es2022',
    assetsInlineLimit: 0,
    // No preload links: WebKit asks the app: scheme again for every module
    // it had preloaded, so each one crossed to the program twice before the
    // page could run. CSS of a lazily imported chunk is still loaded with it.
    modulePreload: false,
    rollupOptions: {
      input: pages,
      // Libraries mark their modules "use client" for server rendering, which
      // a page bundle has no use for.
      onwarn(warning, warn) {
        if (warning.code === 'MODULE_LEVEL_DIRECTIVE') return;
        warn(warning);
      },
    },
  },
  server: { port: 1420, strictPort: true },
  test: {
    include: ['src/**/*.test.ts', 'src/**/*.test.tsx'],
    environment: 'node',
  },
}));
