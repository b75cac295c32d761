// Writes the bill of materials of a release (CycloneDX 1.5 JSON) to standard output:
//   node scripts/sbom.mjs WIN_BUILD_DIR
// - the npm packages of the web export: npm's own `npm sbom`, kept to the packages of the
//   production tree installed (`npm ls --omit dev`; `npm sbom --omit dev` drops react and
//   react-dom, which the export bundles);
// - the Debian packages whose libraries the Linux programs link or whose headers they include,
//   and the mingw-w64 runtime and compiler libraries linked into the Windows programs, with the
//   versions dpkg has installed;
// - the sources the Windows build compiles in from Debian's source packages (Brotli) and the
//   WebView2 SDK from NuGet.
// GoogleTest and cpp-httplib are left out: only the tests use them.
// The time stamp is the last commit's and the serial number a digest of the contents, so the
// same commit gives the same file.
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';

const root = path.resolve(path.dirname(new URL(import.meta.url).pathname), '..');
const web = path.join(root, 'web');
const winBuild = path.resolve(root, process.argv[2] || 'build-win');
const run = (command, args, options = {}) =>
  execFileSync(command, args, { encoding: 'utf8', maxBuffer: 64 << 20, stdio: ['ignore', 'pipe', 'ignore'], ...options });

// ---- npm ----------------------------------------------------------------------------------------
const bom = JSON.parse(run('npm', ['sbom', '--sbom-format', 'cyclonedx', '--package-lock-only'], { cwd: web }));
// The installed production tree: every package folder npm lists without the dev ones, named by
// its own package.json (platform packages not installed here are not part of this build).
const production = new Set();
for (const folder of run('npm', ['ls', '--omit', 'dev', '--all', '--parseable'], { cwd: web }).split('\n').filter(Boolean)) {
  if (path.resolve(folder) === web) continue;
  const { name, version } = JSON.parse(fs.readFileSync(path.join(folder, 'package.json'), 'utf8'));
  production.add(`${name}@${version}`);
}
const npmComponents = bom.components.filter((c) => production.has(`${c.name}@${c.version}`));
for (const needed of ['next', 'react', 'react-dom']) {
  if (!npmComponents.some((c) => c.name === needed)) throw new Error(`the npm bill lacks ${needed}`);
}

// ---- Debian packages ----------------------------------------------------------------------------
// The libraries the Linux programs link (their NEEDED entries, mapped to packages by dpkg -S) and
// the header-only ones their sources include.
const debian = (pkg, role) => {
  const [name, version, arch] = run('dpkg-query', ['-W', '-f=${Package}\t${Version}\t${Architecture}', pkg]).split('\t');
  return {
    'bom-ref': `pkg:deb/debian/${name}@${version}?arch=${arch}`,
    type: 'library',
    name,
    version,
    purl: `pkg:deb/debian/${name}@${version}?arch=${arch}`,
    properties: [{ name: 'ovrin:role', value: role }],
  };
};
// The package owning a library file: dpkg knows it under one of its names (/lib or /usr/lib since
// the merged /usr, the link or the file it points to).
const owner = (file) => {
  const real = fs.realpathSync(file);
  for (const candidate of new Set([file, real, real.replace(/^\/usr\//, '/'), file.replace(/^\/usr\//, '/')])) {
    try {
      return run('dpkg', ['-S', candidate]).split(':')[0];
    } catch {
      // not under this name
    }
  }
  throw new Error(`no Debian package owns ${file}`);
};
const linkedPackages = new Set();
const linuxBuild = path.resolve(root, process.env.BUILD_DIR || 'build');
for (const program of ['ovrin-console', 'ovrin-serve']) {
  const file = path.join(linuxBuild, program);
  if (!fs.existsSync(file)) throw new Error(`${file} is missing: build it first`);
  // The libraries the program names itself (not what those pull in), found where ldd finds them.
  const needed = [...run('objdump', ['-p', file]).matchAll(/^\s+NEEDED\s+(\S+)$/gm)].map((m) => m[1]);
  const where = new Map([...run('ldd', [file]).matchAll(/^\s+(\S+) => (\/\S+)/gm)].map((m) => [m[1], m[2]]));
  for (const name of needed) {
    if (!where.has(name)) throw new Error(`ldd does not find ${name} of ${file}`);
    linkedPackages.add(owner(where.get(name)));
  }
}
const debComponents = [...linkedPackages].sort().map((p) => debian(p, 'linked by the Linux programs'));
for (const [pkg, role] of [
  ['nlohmann-json3-dev', 'headers compiled into every program'],
  ['libboost1.81-dev', 'headers (Beast, Asio, URL) compiled into the HTTP servers and the demo back end'],
  ['mingw-w64-x86-64-dev', 'mingw-w64 runtime and winpthreads linked statically into the Windows programs'],
  ['gcc-mingw-w64-x86-64-posix', 'libgcc linked statically into the Windows programs'],
  ['g++-mingw-w64-x86-64-posix', 'libstdc++ linked statically into the Windows programs'],
]) {
  debComponents.push(debian(pkg, role));
}

// ---- what the Windows build fetched -------------------------------------------------------------
const deps = path.join(winBuild, '_deps');
const sourceVersion = (dir) => fs.readFileSync(path.join(dir, 'debian', 'changelog'), 'utf8').match(/^\S+ \(([^)]+)\)/)[1];
const brotli = sourceVersion(path.join(deps, 'brotli'));
const nuget = path.join(deps, 'nuget', 'microsoft.web.webview2');
const webview2 = fs.readdirSync(nuget).filter((v) => /^\d/.test(v)).sort().at(-1);
const windowsComponents = [
  {
    'bom-ref': `pkg:deb/debian/brotli@${brotli}?arch=source`,
    type: 'library',
    name: 'brotli',
    version: brotli,
    purl: `pkg:deb/debian/brotli@${brotli}?arch=source`,
    properties: [{ name: 'ovrin:role', value: 'compiled into the Windows programs from the Debian source package' }],
  },
  {
    'bom-ref': `pkg:nuget/Microsoft.Web.WebView2@${webview2}`,
    type: 'library',
    name: 'Microsoft.Web.WebView2',
    version: webview2,
    supplier: { name: 'Microsoft' },
    purl: `pkg:nuget/Microsoft.Web.WebView2@${webview2}`,
    hashes: [{ alg: 'SHA-256', content: createHash('sha256').update(fs.readFileSync(path.join(nuget, webview2, 'build', 'native', 'x64', 'WebView2Loader.dll'))).digest('hex') }],
    properties: [{ name: 'ovrin:role', value: 'headers compiled into ovrin-console.exe; WebView2Loader.dll shipped beside it as published' }],
  },
];

// ---- the document -------------------------------------------------------------------------------
const version = fs.readFileSync(path.join(root, 'CMakeLists.txt'), 'utf8').match(/project\(ovrin [^)]*VERSION ([\d.]+)/)[1];
const epoch = Number(process.env.SOURCE_DATE_EPOCH || run('git', ['-C', root, 'log', '-1', '--format=%ct']).trim());
const out = {
  $schema: 'http://cyclonedx.org/schema/bom-1.5.schema.json',
  bomFormat: 'CycloneDX',
  specVersion: '1.5',
  serialNumber: '',
  version: 1,
  metadata: {
    timestamp: new Date(epoch * 1000).toISOString(),
    lifecycles: [{ phase: 'build' }],
    tools: bom.metadata.tools,
    component: { 'bom-ref': `ovrin@${version}`, type: 'application', name: 'ovrin-console', version },
  },
  components: [...npmComponents, ...debComponents, ...windowsComponents],
};
const digest = createHash('sha256').update(JSON.stringify(out.components)).update(out.metadata.timestamp).digest('hex');
// A name-based UUID layout (version 8) over the digest, as CycloneDX wants an urn:uuid.
out.serialNumber = `urn:uuid:${digest.slice(0, 8)}-${digest.slice(8, 12)}-8${digest.slice(13, 16)}-${((parseInt(digest[16], 16) & 3) | 8).toString(16)}${digest.slice(17, 20)}-${digest.slice(20, 32)}`;
process.stdout.write(`${JSON.stringify(out, null, 2)}\n`);
