// Webpack loader for the browser build (see next.config.js): replaces a CommonJS module of
// constants by a module holding only the named exports, with the values the original has.
// The page runtime pulls in two such modules of Next's whole (about 3 kB compressed of build,
// server and app-router constants) to read two or three strings; CommonJS exports are never
// tree-shaken, so this is the only way to leave the rest out.
//
// The values are read from the original module itself, here in Node at build time, and only
// plain data (text, numbers, arrays and objects of them) is accepted. A name the original
// lacks fails the build, so a Next upgrade that moves one is caught here; the list of names
// must be checked again against the modules that import the original whenever Next changes
// (the build refuses any other version than the one the lists were taken from).
const PICKED_FOR = require('next/package.json').version;

module.exports = function pickExports() {
  const { names, nextVersion } = this.getOptions();
  if (nextVersion !== PICKED_FOR) {
    throw new Error(`pick-exports-loader: names were listed for Next ${nextVersion}, installed is ${PICKED_FOR}`);
  }
  // A fresh read of the original, outside webpack's own module system.
  const original = require(this.resourcePath);
  const picked = {};
  for (const name of names) {
    if (!Object.prototype.hasOwnProperty.call(original, name)) {
      throw new Error(`pick-exports-loader: ${this.resourcePath} has no export ${name}`);
    }
    const text = JSON.stringify(original[name]);
    if (text === undefined || JSON.stringify(JSON.parse(text)) !== text) {
      throw new Error(`pick-exports-loader: ${this.resourcePath}: ${name} is not plain data`);
    }
    picked[name] = original[name];
  }
  return `module.exports = ${JSON.stringify(picked)};\n`;
};
