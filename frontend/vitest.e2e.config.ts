import { defineConfig } from 'vitest/config';

// Drives the built page in Debian's Chromium; needs ../frontend-dist from `npm run build`.
export default defineConfig({
  test: {
    include: ['test/e2e/**/*.e2e.test.ts'],
    environment: 'node',
    testTimeout: 60_000,
    hookTimeout: 90_000,
    fileParallelism: false,
  },
});
