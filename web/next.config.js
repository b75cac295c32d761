// Static export of the console: one pre-rendered document per route under trailing-slash
// addresses. The build profile's settings (config/settings.json) are inlined into the pages
// through `env`, read by lib/settings.ts only.
const { loadSettings } = require('../config/load-settings');

const settings = loadSettings();
const FRAMED_VIEWS = new Set(['pages/devices', 'pages/sessions', 'pages/settings']);

/** @type {import('next').NextConfig} */
module.exports = {
  output: 'export',
  trailingSlash: true,
  reactStrictMode: true,
  poweredByHeader: false,
  images: { unoptimized: true },
  webpack(config, { isServer, dev }) {
    if (!isServer && !dev) {
      // The three framed views share the frame, widgets, icons, request client and stores.
      // Next's default only splits shared code out above 20 kB and duplicates the rest into
      // each page module; here everything those views share goes into one chunk, however
      // small. The index and login modules stay self-contained: they start the console and
      // load nothing shared.
      config.optimization.splitChunks.cacheGroups.views = {
        chunks: (chunk) => FRAMED_VIEWS.has(chunk.name),
        minChunks: 2,
        minSize: 0,
        priority: 10,
        reuseExistingChunk: true,
      };
    }
    return config;
  },
  env: {
    OVRIN_AUTH_BASE_URL: settings.authBaseUrl,
    OVRIN_VIP_BASE_URL: settings.vipBaseUrl,
    OVRIN_PRODUCT_SITE_URL: settings.productSiteUrl,
  },
};
