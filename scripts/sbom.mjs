// Writes the bill of materials of a release (CycloneDX 1.5 JSON) to standard output:
//   node scripts/sbom.mjs WIN_BUILD_DIR
// - the npm packages of the web export: npm's own `npm sbom`, kept to the packages of the
//   production tree (`npm ls --omit dev`; `npm sbom --omit dev` drops react and react-dom, which
//   the export bundles);
// - the Debian packages whose libraries the Linux programs link or whose headers they include,
//   and the mingw-w64 runtime and compiler libraries linked into the Windows programs, with the
//   versions dpkg has installed;
// - the sources the Windows build compiles in from Debian's source packages (Brotli,
//   cpp-httplib) and the WebView2 SDK from NuGet.
// GoogleTest is left out: only the tests link it.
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
const production = new Set();
(function collect(node) {
  for (const [name, dep] of Object.entries(node.dependencies || {})) {
    if (!dep.version || production.has(`${name}@${dep.version}`)) continue;
    production.add(`${name}@${dep.version}`);
    collect(dep);
  }
})(JSON.parse(run('npm', ['ls', '--omit', 'dev', '--all', '--json', '--package-lock-only'], { cwd: web })));
const npmComponents = bom.components.filter((c) => production.has(`${c.name}@${c.version}`));
for (const needed of ['next', 'react', 'react-dom']) {
  if (!npmComponents.some((c) => c.name === needed)) throw new Error(`the npm bill lacks ${needed}`);
}

// ---- Debian packages ----------------------------------------------------------------------------
// The libraries the Linux programs link (ldd's view of build/, mapped to packages by dpkg -S) and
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
const linkedPackages = new Set();
const linuxBuild = path.resolve(root, process.env.BUILD_DIR || 'build');
for (const program of ['ovrin-console', 'ovrin-serve']) {
  const file = path.join(linuxBuild, program);
  if (!fs.existsSync(file)) throw new Error(`${file} is missing: build it first`);
  for (const line of run('ldd', [file]).split('\n')) {
    const library = line.match(/=>\s+(\/\S+)/)?.[1];
    if (!library) continue;
    const owner = run('dpkg', ['-S', fs.realpathSync(library)]).split(':')[0];
    linkedPackages.add(owner);
  }
}
const debComponents = [...linkedPackages].sort().map((p) => debian(p, 'linked by the Linux programs'));
for (const [pkg, role] of [
  ['nlohmann-json3-dev', 'headers compiled into every program'],
  ['libboost1.81-dev', 'headers (Beast, Asio) compiled into the HTTP servers'],
  ['libcpp-httplib-dev', 'headers of the demo back end on Linux'],
  ['mingw-w64-x86-64-dev', 'Windows runtime linked statically into the Windows programs'],
  ['g++-mingw-w64-x86-64-posix', 'libstdc++, libgcc and winpthreads linked statically into the Windows programs'],
]) {
  debComponents.push(debian(pkg, role));
}

// ---- what the Windows build fetched -------------------------------------------------------------
const deps = path.join(winBuild, '_deps');
const sourceVersion = (dir) => fs.readFileSync(path.join(dir, 'debian', 'changelog'), 'utf8').match(/^\S+ \(([^)]+)\)/)[1];
const brotli = sourceVersion(path.join(deps, 'brotli'));
const httplib = fs.readFileSync(path.join(deps, 'httplib', 'httplib.h'), 'utf8').match(/CPPHTTPLIB_VERSION "([^"]+)"/)[1];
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
    'bom-ref': `pkg:github/yhirose/cpp-httplib@v${httplib}`,
    type: 'library',
    name: 'cpp-httplib',
    version: httplib,
    purl: `pkg:github/yhirose/cpp-httplib@v${httplib}`,
    properties: [{ name: 'ovrin:role', value: "header from Debian's cpp-httplib source package, compiled into ovrin-demo.exe" }],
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
