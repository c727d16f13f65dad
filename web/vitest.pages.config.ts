// Page tests: the built pages in Chromium, with a fake shell bridge.
// Run with `npx vitest run --config vitest.pages.config.ts`.
import { defineConfig } from 'vitest/config';

export default defineConfig({
  test: {
    include: ['e2e-pages/**/*.test.ts'],
    environment: 'node',
    globalSetup: ['e2e-pages/globalSetup.ts'],
    testTimeout: 30_000,
    hookTimeout: 120_000,
    maxWorkers: 2,
    minWorkers: 1,
  },
});
