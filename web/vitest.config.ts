import { defineConfig } from 'vitest/config';
import path from 'path';
// eslint-disable-next-line @typescript-eslint/no-var-requires
const { loadSettings } = require('../config/load-settings');

const settings = loadSettings();

export default defineConfig({
  // Next keeps `jsx: preserve` in tsconfig; the tests need the automatic runtime.
  esbuild: { jsx: 'automatic' },
  resolve: { alias: { '@': path.resolve(__dirname) } },
  define: {
    'process.env.OVRIN_AUTH_BASE_URL': JSON.stringify(settings.authBaseUrl),
    'process.env.OVRIN_VIP_BASE_URL': JSON.stringify(settings.vipBaseUrl),
    'process.env.OVRIN_PRODUCT_SITE_URL': JSON.stringify(settings.productSiteUrl),
  },
  test: {
    environment: 'jsdom',
    globals: true,
    include: ['tests/**/*.test.{ts,tsx}'],
    setupFiles: ['tests/setup.ts'],
  },
});
