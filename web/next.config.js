// Static export of the console: one pre-rendered document per route under trailing-slash
// addresses. The build profile's settings (config/settings.json) are inlined into the pages
// through `env`, read by lib/settings.ts only.
const { loadSettings } = require('../config/load-settings');

const settings = loadSettings();

/** @type {import('next').NextConfig} */
module.exports = {
  output: 'export',
  trailingSlash: true,
  reactStrictMode: true,
  poweredByHeader: false,
  images: { unoptimized: true },
  env: {
    OVRIN_AUTH_BASE_URL: settings.authBaseUrl,
    OVRIN_VIP_BASE_URL: settings.vipBaseUrl,
    OVRIN_PRODUCT_SITE_URL: settings.productSiteUrl,
  },
};
