import { defineConfig } from 'vitest/config';
import path from 'path';

// End-to-end suites: real ovrin-serve, real demo back end, Debian's Chromium and, for the
// desktop suites, the real ovrin-console under Xvfb. One file at a time: the machine has two cores.
export default defineConfig({
  resolve: { alias: { '@': path.resolve(__dirname) } },
  test: {
    environment: 'node',
    include: ['e2e/**/*.spec.ts'],
    fileParallelism: false,
    testTimeout: 90_000,
    hookTimeout: 90_000,
  },
});
