// The framework floor is built with the console's own Next settings (web/next.config.js: the
// static export, trailing slashes, the runtime modules it replaces, the chunking), so that it
// pays exactly what any page of the console pays for the framework. Only the console's
// settings inlined into its pages are left out, and the build id is fixed so that two builds
// of the same tree give the same files. build.sh names the console's config file.
const consoleConfig = require(process.env.OVRIN_CONSOLE_NEXT_CONFIG);

/** @type {import('next').NextConfig} */
module.exports = {
  ...consoleConfig,
  env: {},
  generateBuildId: async () => 'framework-floor',
};
