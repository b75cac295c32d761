// The build profile's settings (config/settings.json), inlined by next.config.js at build
// time and by vitest.config.ts in tests. Every back-end and product-site URL comes from here.
export const settings = {
  authBaseUrl: process.env.OVRIN_AUTH_BASE_URL as string,
  vipBaseUrl: process.env.OVRIN_VIP_BASE_URL as string,
  productSiteUrl: process.env.OVRIN_PRODUCT_SITE_URL as string,
} as const;
