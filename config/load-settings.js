// Reads config/settings.json and returns the build profile's settings, checked.
// The profile comes from OVRIN_PROFILE at build time (default: the file's defaultProfile).
// Used by the web build, the web tests and the end-to-end suites, so no URL is written twice;
// the shell build runs this file as a program (below) so both builds refuse the same values.
const fs = require('fs');
const path = require('path');

const SETTINGS_FILE = path.join(__dirname, 'settings.json');

// Hosts for which plain http is accepted: the demo back end runs on the engineer's own machine.
function isLoopbackHost(hostname) {
  if (hostname === 'localhost' || hostname === '[::1]') return true;
  return /^127\.\d{1,3}\.\d{1,3}\.\d{1,3}$/.test(hostname);
}

// A plain DNS host name: dot-separated labels of letters, digits and inner hyphens, at least
// two of them (the policy allows "https://*." followed by it), no scheme, port, path or wildcard.
function isPlainHostName(text) {
  if (typeof text !== 'string' || text.length > 253) return false;
  const labels = text.split('.');
  return labels.length >= 2 && labels.every((l) => /^[a-z0-9](?:[a-z0-9-]{0,61}[a-z0-9])?$/.test(l));
}

// Why `value` is no good as an absolute https URL (plain http only for a loopback host), or null.
function urlProblem(value) {
  if (typeof value !== 'string' || value === '') return 'must be an absolute URL';
  let url;
  try {
    url = new URL(value);
  } catch {
    return 'must be an absolute URL';
  }
  if (url.protocol === 'http:') {
    if (!isLoopbackHost(url.hostname)) return 'must use https (plain http only for a loopback host)';
  } else if (url.protocol !== 'https:') {
    return 'must use https (plain http only for a loopback host)';
  }
  if (url.username || url.password) return 'must not carry a user name or password';
  // The URL parser forgives what the shell's origin rule does not ("https:///a" has the host
  // "a" to it, backslashes are slashes): the text itself must start with scheme and host.
  if (!/^https?:\/\/[^\s\\/?#]+(?:[/?#]|$)/i.test(value)) return 'must be an absolute URL with a host';
  if (url.search || url.hash) return 'must not carry a query or fragment';
  return null;
}

/**
 * Checks one profile's settings; throws one Error naming the profile and the first bad key.
 * Rules: the back-end base URLs and the product site are absolute https URLs (plain http only
 * for loopback hosts, as the demo profile needs); the maker's domain is a plain host name; the
 * identifier is the one the domain derives (reversed, then "om.console"); the serve port is a
 * TCP port number.
 */
function checkSettings(name, settings) {
  const fail = (key, why, value) => {
    throw new Error(`config/settings.json: profile "${name}": ${key} ${why}, got ${JSON.stringify(value)}`);
  };
  if (settings === null || typeof settings !== 'object' || Array.isArray(settings)) {
    throw new Error(`config/settings.json: profile "${name}" must be an object`);
  }
  const { makerDomain, identifier, servePort } = settings;
  if (!isPlainHostName(makerDomain)) {
    fail('makerDomain', 'must be a plain lower-case host name such as "ovrin.cn"', makerDomain);
  }
  for (const key of ['authBaseUrl', 'vipBaseUrl', 'productSiteUrl']) {
    const problem = urlProblem(settings[key]);
    if (problem) fail(key, problem, settings[key]);
  }
  const derived = `${makerDomain.split('.').reverse().join('.')}.om.console`;
  if (identifier !== derived) fail('identifier', `must be "${derived}", derived from makerDomain`, identifier);
  if (!Number.isInteger(servePort) || servePort < 1 || servePort > 65535) {
    fail('servePort', 'must be a port number from 1 to 65535', servePort);
  }
  return settings;
}

function loadSettings(profile = process.env.OVRIN_PROFILE, file = SETTINGS_FILE) {
  const all = JSON.parse(fs.readFileSync(file, 'utf8'));
  const name = profile || all.defaultProfile;
  const settings = all.profiles[name];
  if (!settings) {
    throw new Error(`unknown settings profile "${name}" (known: ${Object.keys(all.profiles).join(', ')})`);
  }
  return { profile: name, ...checkSettings(name, settings) };
}

module.exports = { loadSettings, checkSettings };

// As a program: `node config/load-settings.js <profile> [settings file]` checks the profile and
// exits 0, or prints the one message and exits 1.
if (require.main === module) {
  try {
    loadSettings(process.argv[2], process.argv[3] ?? SETTINGS_FILE);
  } catch (e) {
    process.stderr.write(`${e.message}\n`);
    process.exit(1);
  }
}
