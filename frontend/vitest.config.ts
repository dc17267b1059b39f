import { defineConfig, mergeConfig } from 'vitest/config';
import viteConfig from './vite.config';

export default mergeConfig(
  viteConfig,
  defineConfig({
    test: {
      include: ['test/unit/**/*.test.{ts,tsx}'],
      environment: 'node',
      restoreMocks: true,
      // The property tables take over a second alone; CI runs them beside the compiled suites.
      testTimeout: 30000,
      benchmark: {
        include: ['bench/**/*.bench.ts'],
      },
    },
  }),
);
