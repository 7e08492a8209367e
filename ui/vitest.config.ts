import { defineConfig } from 'vitest/config';

export default defineConfig({
  esbuild: { jsx: 'automatic', jsxImportSource: 'preact' },
  test: {
    environment: 'jsdom',
    include: ['tests/unit/**/*.test.ts', 'tests/unit/**/*.test.tsx'],
    globals: true,
    // the suite shares the machine with the rest of ctest: allow slow starts
    testTimeout: 30000,
    hookTimeout: 30000,
  },
});
