import { defineConfig, mergeConfig } from 'vitest/config';
import viteConfig from './vite.config';

export default mergeConfig(
  viteConfig,
  defineConfig({
    test: {
      include: ['test/unit/**/*.test.{ts,tsx}'],
      environment: 'node',
      restoreMocks: true,
      benchmark: {
        include: ['bench/**/*.bench.ts'],
      },
    },
  }),
);
