import { defineConfig } from 'vitest/config';

export default defineConfig({
  // the page build loads markdown documents as text; so do the tests
  plugins: [
    {
      name: 'markdown-text',
      transform(code: string, id: string) {
        return id.endsWith('.md') ? { code: `export default ${JSON.stringify(code)};`, map: null } : undefined;
      },
    },
  ],
  esbuild: { jsx: 'automatic', jsxImportSource: 'preact' },
  test: {
    environment: 'jsdom',
    // each file gets a fresh page environment; a worker thread sets one up
    // sooner than a child process does (about a quarter of the run on two cores)
    pool: 'threads',
    include: ['tests/unit/**/*.test.ts', 'tests/unit/**/*.test.tsx'],
    globals: true,
    setupFiles: ['tests/support/paintGuard.ts'],
    // the suite shares the machine with the rest of ctest: allow slow starts
    testTimeout: 30000,
    hookTimeout: 30000,
  },
});
