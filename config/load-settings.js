// Reads config/settings.json and returns the build profile's settings.
// The profile comes from OVRIN_PROFILE at build time (default: the file's defaultProfile).
// Used by the web build, the web tests and the end-to-end suites, so no URL is written twice.
const fs = require('fs');
const path = require('path');

function loadSettings(profile = process.env.OVRIN_PROFILE) {
  const file = path.join(__dirname, 'settings.json');
  const all = JSON.parse(fs.readFileSync(file, 'utf8'));
  const name = profile || all.defaultProfile;
  const settings = all.profiles[name];
  if (!settings) {
    throw new Error(`unknown settings profile "${name}" (known: ${Object.keys(all.profiles).join(', ')})`);
  }
  return { profile: name, ...settings };
}

module.exports = { loadSettings };
