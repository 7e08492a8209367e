import { defineConfig } from 'vitest/config';

// The page's modules against the real core (the headless driver named by QUIRAVO_DEV).
export default defineConfig({
  test: {
    environment: 'node',
    include: ['tests/core/**/*.test.ts'],
    testTimeout: 180000,
    hookTimeout: 180000,
  },
});
