// Static export of the console: one pre-rendered document per route under trailing-slash
// addresses. The build profile's settings (config/settings.json) are inlined into the pages
// through `env`, read by lib/settings.ts only.
const crypto = require('crypto');
const fs = require('fs');
const path = require('path');
const { loadSettings } = require('../config/load-settings');

const settings = loadSettings();

// The export's build id names the folder of the build manifest (_next/static/<id>/). Next makes
// a random one per build; here it is a digest of everything the build reads (the inputs
// scripts/build-web.sh watches, and the settings profile), so two builds of the same sources
// give the same files, and any change to them gives a new id.
const BUILD_INPUTS = ['pages', 'components', 'lib', 'styles', 'public', 'shims', '../config', 'next.config.js',
  'signed-in-views.json', 'tailwind.config.js', 'postcss.config.js', 'package-lock.json', '.browserslistrc', 'tsconfig.json'];
function sourceDigest() {
  const digest = crypto.createHash('sha256');
  digest.update(`profile=${process.env.OVRIN_PROFILE || 'default'}\0`);
  const files = [];
  const walk = (relative) => {
    const full = path.join(__dirname, relative);
    if (!fs.existsSync(full)) return;
    if (fs.statSync(full).isDirectory()) {
      for (const name of fs.readdirSync(full)) walk(path.posix.join(relative, name));
    } else {
      files.push(relative);
    }
  };
  BUILD_INPUTS.forEach(walk);
  // Sorted by name: the order a folder lists its files in differs between two checkouts.
  for (const relative of files.sort()) {
    digest.update(`${relative}\0`).update(fs.readFileSync(path.join(__dirname, relative))).update('\0');
  }
  return digest.digest('hex').slice(0, 20);
}
// The page modules of the views shown in the frame, for a signed-in engineer only.
const FRAMED_VIEWS = new Set(require('./signed-in-views.json').map(({ route }) => `pages${route}`));

/** @type {import('next').NextConfig} */
module.exports = {
  output: 'export',
  trailingSlash: true,
  reactStrictMode: true,
  poweredByHeader: false,
  // The client router's filter of app-directory routes (a Bloom filter it builds on every start
  // and asks before each navigation) serves a hard navigation into the app directory, which this
  // export does not have; off, the filter and its checks are not in the page runtime.
  experimental: { clientRouterFilter: false },
  images: { unoptimized: true },
  generateBuildId: sourceDigest,
  webpack(config, { isServer, dev, webpack }) {
    if (!isServer && !dev) {
      // Three page-runtime modules do nothing for a production page of the console, yet ship
      // code: the web-vitals relay (for an app wrapper's `reportWebVitals` export or an
      // analytics endpoint, neither of which the console has) brings the measuring library,
      // about 2.4 kB compressed, and sets up its six measurements on every load; the span
      // reporter writes to the development server's socket, never open in an export, and
      // brings that socket's client; the small polyfill module patches language features every
      // engine the console targets already has (its shim says which). The first two are
      // replaced by a function that does nothing, the third by an empty module.
      // require.resolve fails the build if a Next upgrade moves any of them.
      for (const [request, shim] of [
        ['next/dist/client/performance-relayer', 'performance-relayer.js'],
        ['next/dist/client/tracing/report-to-socket', 'report-to-socket.js'],
        ['next/dist/build/polyfills/polyfill-module', 'polyfill-module.js'],
      ]) {
        const original = require.resolve(request).replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
        config.plugins.push(
          new webpack.NormalModuleReplacementPlugin(new RegExp(`^${original}$`), path.join(__dirname, 'shims', shim)),
        );
      }
      // Two CommonJS modules of constants (build, server and app-router names, about 3 kB
      // compressed) come whole into the page runtime for two names: only those are kept, with
      // the originals' values (shims/pick-exports-loader.js).
      for (const [request, names] of [
        // read by the client router's route patterns
        ['next/dist/lib/constants', ['NEXT_QUERY_PARAM_PREFIX', 'NEXT_INTERCEPTION_MARKER_PREFIX']],
        // read by the page loader, in development only
        ['next/dist/shared/lib/constants', ['DEV_CLIENT_PAGES_MANIFEST', 'DEV_MIDDLEWARE_MANIFEST']],
      ]) {
        config.module.rules.push({
          test: require.resolve(request),
          use: [{ loader: path.join(__dirname, 'shims', 'pick-exports-loader.js'), options: { names, nextVersion: '14.2.35' } }],
        });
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
