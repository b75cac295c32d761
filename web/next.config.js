// Static export of the console: one pre-rendered document per route under trailing-slash
// addresses. The build profile's settings (config/settings.json) are inlined into the pages
// through `env`, read by lib/settings.ts only.
const path = require('path');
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
  webpack(config, { isServer, dev, webpack }) {
    if (!isServer && !dev) {
      // Two page-runtime modules do nothing for a production page of the console, yet ship
      // code: the web-vitals relay (for an app wrapper's `reportWebVitals` export or an
      // analytics endpoint, neither of which the console has) brings the measuring library,
      // about 2.4 kB compressed, and sets up its six measurements on every load; the span
      // reporter writes to the development server's socket, never open in an export, and
      // brings that socket's client. Each is replaced by a function that does nothing.
      // require.resolve fails the build if a Next upgrade moves either module.
      for (const [request, shim] of [
        ['next/dist/client/performance-relayer', 'performance-relayer.js'],
        ['next/dist/client/tracing/report-to-socket', 'report-to-socket.js'],
      ]) {
        const original = require.resolve(request).replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
        config.plugins.push(
          new webpack.NormalModuleReplacementPlugin(new RegExp(`^${original}$`), path.join(__dirname, 'shims', shim)),
        );
      }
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
