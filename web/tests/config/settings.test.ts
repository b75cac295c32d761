// @vitest-environment node
// The build settings check: every value the builds derive the policy, the pages' back ends
// and the profile folder from is refused, with a message naming its key, when it is malformed.
import { execFileSync } from 'child_process';
import fs from 'fs';
import os from 'os';
import path from 'path';
import { describe, expect, it } from 'vitest';

// eslint-disable-next-line @typescript-eslint/no-var-requires
const { checkSettings } = require('../../../config/load-settings');
const SCRIPT = path.resolve(__dirname, '../../../config/load-settings.js');

const good = {
  makerDomain: 'ovrin.cn',
  identifier: 'cn.ovrin.om.console',
  authBaseUrl: 'https://auth.ovrin.cn',
  vipBaseUrl: 'https://vip.ovrin.cn/api/',
  productSiteUrl: 'https://www.ovrin.cn/',
  servePort: 47810,
};

describe('checkSettings', () => {
  it.each([
    ['the release values', {}],
    ['loopback back ends over http, as the demo has them', {
      authBaseUrl: 'http://127.0.0.1:47811', vipBaseUrl: 'http://localhost:47811', productSiteUrl: 'http://[::1]:8080/' }],
    ['a port and a path on an https back end', { vipBaseUrl: 'https://vip.ovrin.cn:8443/om' }],
    ['a domain with more labels', { makerDomain: 'ops.ovrin-iot.com.cn', identifier: 'cn.com.ovrin-iot.ops.om.console' }],
  ])('accepts %s', (_, change) => {
    expect(() => checkSettings('p', { ...good, ...change })).not.toThrow();
  });

  it.each([
    ['authBaseUrl', { authBaseUrl: 'auth.ovrin.cn' }, 'must be an absolute URL'],
    ['authBaseUrl', { authBaseUrl: 'https:// auth.ovrin.cn' }, 'must be an absolute URL'],
    ['authBaseUrl', { authBaseUrl: 'https:///portal' }, 'must be an absolute URL'],
    ['authBaseUrl', { authBaseUrl: '' }, 'must be an absolute URL'],
    ['authBaseUrl', { authBaseUrl: 42 }, 'must be an absolute URL'],
    ['vipBaseUrl', { vipBaseUrl: 'http://vip.ovrin.cn' }, 'must use https'],
    ['vipBaseUrl', { vipBaseUrl: 'http://128.0.0.1:80' }, 'must use https'],
    ['vipBaseUrl', { vipBaseUrl: 'ftp://vip.ovrin.cn' }, 'must use https'],
    ['vipBaseUrl', { vipBaseUrl: 'wss://vip.ovrin.cn' }, 'must use https'],
    ['vipBaseUrl', { vipBaseUrl: 'https://user:pw@vip.ovrin.cn' }, 'must not carry a user name'],
    ['vipBaseUrl', { vipBaseUrl: 'https://vip.ovrin.cn/?a=1' }, 'must not carry a query'],
    ['productSiteUrl', { productSiteUrl: 'javascript:alert(1)' }, 'must'],
    ['productSiteUrl', { productSiteUrl: undefined }, 'must be an absolute URL'],
    ['makerDomain', { makerDomain: '' }, 'plain lower-case host name'],
    ['makerDomain', { makerDomain: 'cn' }, 'plain lower-case host name'],
    ['makerDomain', { makerDomain: '*.ovrin.cn' }, 'plain lower-case host name'],
    ['makerDomain', { makerDomain: 'https://ovrin.cn' }, 'plain lower-case host name'],
    ['makerDomain', { makerDomain: 'ovrin.cn:443' }, 'plain lower-case host name'],
    ['makerDomain', { makerDomain: 'ovrin.cn.' }, 'plain lower-case host name'],
    ['makerDomain', { makerDomain: 'Ovrin.CN' }, 'plain lower-case host name'],
    ['makerDomain', { makerDomain: 'ovrin..cn' }, 'plain lower-case host name'],
    ['makerDomain', { makerDomain: '-ovrin.cn' }, 'plain lower-case host name'],
    ['identifier', { identifier: 'cn.ovrin.console' }, 'must be "cn.ovrin.om.console"'],
    ['identifier', { identifier: 'ovrin.cn.om.console' }, 'must be "cn.ovrin.om.console"'],
    ['servePort', { servePort: '47810' }, 'port number'],
    ['servePort', { servePort: 0 }, 'port number'],
    ['servePort', { servePort: 65536 }, 'port number'],
  ])('refuses a bad %s: %j', (key, change, why) => {
    let message = '';
    try {
      checkSettings('release', { ...good, ...change });
    } catch (e) {
      message = (e as Error).message;
    }
    expect(message.startsWith(`config/settings.json: profile "release": ${key} `)).toBe(true);
    expect(message).toContain(why);
  });

  it('checks the profiles the repository ships', () => {
    const all = JSON.parse(fs.readFileSync(path.resolve(__dirname, '../../../config/settings.json'), 'utf8'));
    for (const [name, settings] of Object.entries(all.profiles)) expect(() => checkSettings(name, settings)).not.toThrow();
  });
});

describe('load-settings.js as the shell build runs it', () => {
  const run = (file: string, profile: string) => {
    try {
      execFileSync(process.execPath, [SCRIPT, profile, file], { stdio: 'pipe' });
      return { status: 0, stderr: '' };
    } catch (e: any) {
      return { status: e.status as number, stderr: String(e.stderr) };
    }
  };

  it('exits 0 for a good profile and 1 with one line naming the key for a bad one', () => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'ovrin-settings-'));
    try {
      const file = path.join(dir, 'settings.json');
      fs.writeFileSync(file, JSON.stringify({ defaultProfile: 'ok', profiles: { ok: good, bad: { ...good, authBaseUrl: 'http://auth.ovrin.cn' } } }));
      expect(run(file, 'ok')).toEqual({ status: 0, stderr: '' });
      const bad = run(file, 'bad');
      expect(bad.status).toBe(1);
      expect(bad.stderr).toBe(
        'config/settings.json: profile "bad": authBaseUrl must use https (plain http only for a loopback host), got "http://auth.ovrin.cn"\n',
      );
    } finally {
      fs.rmSync(dir, { recursive: true, force: true });
    }
  });
});
