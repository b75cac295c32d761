// Hostile clients against the real ovrin-serve and ovrin-demo, over raw sockets on loopback.
// Each row of the table starts a fresh server, runs one attack while a normal client asks for
// a page every 200 ms, and checks what the attacker got, the server's peak memory (VmHWM from
// /proc) and, where the row says so, that the normal client was answered within a second.
//
//   node hostile.mjs [--serve PATH] [--demo PATH] [--json FILE] [--only REGEX]
//
// Prints one line per row and a table, and writes {passed, failed, failures} to --json.
// --only runs the rows whose label matches.
// Every loop is bounded in bytes, count and time; every address is 127.0.0.1.
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';
import { connect, exchange, inWorker, normalClient, oneRequest, sleep, stream, watch } from './attacks.mjs';
import { startServer } from './server-process.mjs';

const args = process.argv.slice(2);
const opt = (name, fallback) => {
  const i = args.indexOf(name);
  return i >= 0 ? args[i + 1] : fallback;
};
const ROOT = path.resolve(path.dirname(new URL(import.meta.url).pathname), '../../..');
const SERVE = opt('--serve', path.join(ROOT, 'build', 'ovrin-serve'));
const DEMO = opt('--demo', path.join(ROOT, 'build', 'ovrin-demo'));
const JSON_OUT = opt('--json', null);
const ONLY = new RegExp(opt('--only', ''));

const MiB = 1024 * 1024;

// ---- servers -------------------------------------------------------------------------------

// ---- attacks -------------------------------------------------------------------------------

// Made before any server starts, so that compressing them does not stall the normal client.
// 1 GiB of zeros as one Brotli stream (well under 1 kB).
const BROTLI_BOMB = await new Promise((resolve) => {
  const enc = zlib.createBrotliCompress({ params: { [zlib.constants.BROTLI_PARAM_QUALITY]: 5 } });
  const parts = [];
  enc.on('data', (d) => parts.push(d));
  enc.on('end', () => resolve(Buffer.concat(parts)));
  const zeros = Buffer.alloc(MiB);
  (async () => {
    for (let i = 0; i < 1024; i++) if (!enc.write(zeros)) await new Promise((r) => enc.once('drain', r));
    enc.end();
  })();
});
// 60 MiB of zeros as gzip: about 60 kB, under a 64 KiB body cap.
const GZIP_BOMB = zlib.gzipSync(Buffer.alloc(60 * MiB), { level: 9 });

const postTarget = (kind) => (kind === 'serve' ? '/' : '/portal/login');

const signInRequest = (password) => {
  const body = JSON.stringify({ email: 'demo@ovrin.example', password });
  return (
    `POST /portal/login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n` +
    `Content-Length: ${Buffer.byteLength(body)}\r\nConnection: close\r\n\r\n${body}`
  );
};

// The largest file of the pages' export, served by ovrin-serve from its catalogue.
const LARGEST_FILE = (() => {
  const dir = path.join(ROOT, 'web', 'out', '_next', 'static', 'chunks');
  try {
    const files = fs.readdirSync(dir).filter((f) => f.endsWith('.js'));
    files.sort((a, b) => fs.statSync(path.join(dir, b)).size - fs.statSync(path.join(dir, a)).size);
    return `/_next/static/chunks/${files[0]}`;
  } catch {
    return '/';
  }
})();

// The framework script: the largest file, and the one the stalled-reader rows ask for.
const FRAMEWORK = (() => {
  const dir = path.join(ROOT, 'web', 'out', '_next', 'static', 'chunks');
  try {
    const file = fs.readdirSync(dir).find((f) => /^framework-.*\.js$/.test(f));
    return file ? `/_next/static/chunks/${file}` : LARGEST_FILE;
  } catch {
    return LARGEST_FILE;
  }
})();

// Samples `server`'s resident memory plus the system's send queues for its connections every
// 100 ms until `done` settles; resolves with the highest sum seen.
async function peakWithQueues(server, done) {
  let settled = false;
  done.finally(() => (settled = true));
  let peak = 0;
  for (let i = 0; !settled && i < 600; i++) {
    const sum = server.rssMiB() + server.sendQueuesMiB();
    if (sum > peak) peak = sum;
    await Promise.race([done.catch(() => {}), sleep(100)]);
  }
  return peak;
}

// Stalled readers: from each of `addresses` loopback addresses (127.0.0.2 and up), 128
// connections that pipeline 40 requests for the framework script without Accept-Encoding (so
// every answer is the decoded file) and never read, each reopened when the server closes it.
// What the server holds for them, in its memory and in the system's send queues, stays within
// what a service's memory limit allows, and comes back once they are gone.
const STALLED_BOUND_MIB = 64;
const stalledReaders = (addresses) => ({
  name: `stalled readers from ${addresses} address${addresses > 1 ? 'es' : ''}: 128 connections each, 40 pipelined requests for the framework script, never read, 6 s`,
  kinds: ['serve'],
  checkNormal: true,
  run: async (port, kind, server) => {
    const before = server.rssMiB() + server.sendQueuesMiB();
    const attack = Promise.all(
      Array.from({ length: addresses }, (_, i) =>
        inWorker('pipelineNeverRead', port, FRAMEWORK, { connections: 128, perConnection: 40, seconds: 6, from: `127.0.0.${i + 2}` })),
    );
    const peak = await peakWithQueues(server, attack);
    const closed = (await attack).reduce((sum, r) => sum + r.closedByServer, 0);
    // Memory comes back once the attackers are gone: waited for, up to 5 s.
    let after = Infinity;
    for (let i = 0; i < 50; i++) {
      after = server.rssMiB() + server.sendQueuesMiB();
      if (after <= before + 8) break;
      await sleep(100);
    }
    return {
      status: null,
      beforeMiB: Number(before.toFixed(1)),
      peakWithQueuesMiB: Number(peak.toFixed(1)),
      afterMiB: Number(after.toFixed(1)),
      closedByServer: closed,
    };
  },
  expect: (r) => r.peakWithQueuesMiB < STALLED_BOUND_MIB && r.afterMiB <= r.beforeMiB + 8,
});

async function postBody(port, kind, encoding, body) {
  const socket = await connect(port);
  const seen = watch(socket);
  socket.write(
    `POST ${postTarget(kind)} HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n` +
      `Content-Encoding: ${encoding}\r\nContent-Length: ${body.length}\r\n\r\n`,
  );
  socket.write(body);
  await Promise.race([seen.done, sleep(15_000)]);
  socket.destroy();
  return { status: seen.status };
}

const attacks = [
  {
    name: 'Brotli bomb (1 GiB of zeros in one POST body)',
    run: async (port, kind) => postBody(port, kind, 'br', BROTLI_BOMB),
    expect: (r) => r.status !== null && r.status < 500,
  },
  {
    name: 'gzip bomb (60 MiB of zeros in one POST body)',
    run: async (port, kind) => postBody(port, kind, 'gzip', GZIP_BOMB),
    expect: (r) => r.status !== null && r.status < 500,
  },
  {
    name: 'chunked POST body of up to 400 MiB',
    run: async (port, kind) => {
      const socket = await connect(port);
      const seen = watch(socket);
      socket.write(`POST ${postTarget(kind)} HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n`);
      const piece = Buffer.concat([Buffer.from('10000\r\n'), Buffer.alloc(0x10000, 0x61), Buffer.from('\r\n')]);
      const sent = await stream(socket, seen, 400 * MiB, () => piece);
      await Promise.race([seen.done, sleep(5_000)]);
      socket.destroy();
      return { status: seen.status, sentMiB: sent / MiB };
    },
    expect: (r) => r.status === 413 && r.sentMiB < 400,
  },
  {
    name: 'POST without a length, then 64 MiB of body bytes',
    run: async (port, kind) => {
      const socket = await connect(port);
      const seen = watch(socket);
      socket.write(`POST ${postTarget(kind)} HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n`);
      const piece = Buffer.alloc(0x10000, 0x61);
      const sent = await stream(socket, seen, 64 * MiB, () => piece);
      await Promise.race([seen.done, sleep(5_000)]);
      socket.destroy();
      return { status: seen.status, closed: seen.closed, sentMiB: sent / MiB };
    },
    // The bytes after the head are read as the next request: refused, and the connection closed.
    expect: (r) => r.status !== null && r.status < 500 && r.closed && r.sentMiB < 64,
  },
  {
    name: 'GET with a small body, then a second request on the connection',
    run: async (port, kind) => {
      const p = kind === 'serve' ? '/sw.js' : '/';
      // Both answers: the second asks for the close, which is waited for.
      const r = await exchange(
        port,
        `GET ${p} HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 11\r\n\r\nhello world` +
          `GET ${p} HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n`,
      );
      return { status: r.statuses[0] ?? null, statuses: r.statuses.join(',') };
    },
    expect: (r) => r.statuses === '200,200',
  },
  {
    name: 'GET declaring a 100 MiB body',
    run: async (port) => {
      const socket = await connect(port);
      const seen = watch(socket);
      socket.write(`GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: ${100 * MiB}\r\n\r\n`);
      const piece = Buffer.alloc(0x10000, 0x61);
      const sent = await stream(socket, seen, 100 * MiB, () => piece);
      await Promise.race([seen.done, sleep(5_000)]);
      socket.destroy();
      return { status: seen.status, sentMiB: sent / MiB };
    },
    expect: (r) => r.status === 413 && r.sentMiB < 100,
  },
  {
    name: 'request line of up to 300 MiB without a line feed',
    run: async (port) => {
      const socket = await connect(port);
      const seen = watch(socket);
      socket.write('GET /');
      const piece = Buffer.alloc(0x10000, 0x61);
      const sent = await stream(socket, seen, 300 * MiB, () => piece);
      await Promise.race([seen.done, sleep(5_000)]);
      socket.destroy();
      return { status: seen.status, sentMiB: sent / MiB };
    },
    expect: (r) => r.status === 414 && r.sentMiB < 300,
  },
  {
    name: 'one header field of up to 64 MiB',
    run: async (port) => {
      const socket = await connect(port);
      const seen = watch(socket);
      socket.write('GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Long: ');
      const piece = Buffer.alloc(0x10000, 0x61);
      const sent = await stream(socket, seen, 64 * MiB, () => piece);
      await Promise.race([seen.done, sleep(5_000)]);
      socket.destroy();
      return { status: seen.status, sentMiB: sent / MiB };
    },
    expect: (r) => r.status === 431 && r.sentMiB < 64,
  },
  {
    name: '20,000 header fields of 4 KiB',
    run: async (port) => {
      const socket = await connect(port);
      const seen = watch(socket);
      socket.write('GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n');
      const value = 'v'.repeat(4096);
      const sent = await stream(socket, seen, 20_000 * 4110, (i) =>
        i < 20_000 ? `X-Field-${i}: ${value}\r\n` : '\r\n');
      if (!seen.closed && seen.status === null) socket.write('\r\n');
      await Promise.race([seen.done, sleep(5_000)]);
      socket.destroy();
      return { status: seen.status, sentMiB: sent / MiB };
    },
    expect: (r) => r.status === 431,
  },
  {
    // Under the field bound, and half again over the block's bound: the bound is on the whole
    // block, not on what the parser holds at once after dropping the lines it has read.
    name: '24 header fields of 1 kB (24 kB, the block bound is 16 KiB)',
    run: async (port) => {
      let head = 'GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n';
      for (let i = 0; i < 24; i++) head += `X-Field-${String(i).padStart(2, '0')}: ${'v'.repeat(986)}\r\n`;
      const r = await oneRequest(port, head + '\r\n');
      return { status: r.status };
    },
    expect: (r) => r.status === 431,
  },
  {
    name: '20,000 tiny header fields (40 kB)',
    run: async (port) => {
      let head = 'GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n';
      for (let i = 0; i < 20_000; i++) head += `a:\r\n`;
      const r = await oneRequest(port, head + '\r\n');
      return { status: r.status };
    },
    expect: (r) => r.status === 431,
  },
  {
    name: 'slowloris: 600 connections, one byte every 2 s for 14 s',
    checkNormal: true,
    run: async (port) => {
      const sockets = [];
      for (let i = 0; i < 600; i++) {
        const s = await connect(port);
        if (!s) break;
        s.on('error', () => {});
        s.write('G');
        sockets.push(s);
      }
      const request = 'ET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ';
      const until = Date.now() + 14_000;
      for (let i = 0; Date.now() < until; i++) {
        await sleep(2_000);
        for (const s of sockets) if (!s.destroyed) s.write(request[i] ?? 'a');
      }
      const open = sockets.filter((s) => !s.destroyed && s.readyState === 'open').length;
      for (const s of sockets) s.destroy();
      return { opened: sockets.length, status: null, stillOpen: open };
    },
    expect: () => true,
  },
  {
    name: 'a request cut off by the stop deadline',
    stopsItself: true,
    run: async (port, kind, server) => {
      const socket = await connect(port);
      const seen = watch(socket);
      socket.write(`POST ${postTarget(kind)} HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100\r\n\r\n{`);
      const slow = setInterval(() => !socket.destroyed && socket.write(' '), 500);
      await sleep(300);
      const code = await server.stop();
      clearInterval(slow);
      socket.destroy();
      return { status: seen.status, exit: code };
    },
    // Not every request could be answered: the exit status says so.
    expect: (r) => r.exit !== 0 && r.exit !== 'killed',
  },
  {
    // Connections end and begin all the time; the accept path once deadlocked on it now and then,
    // so the row runs on fresh processes a few times.
    name: 'keep-alive churn: 900 clients that reopen what closes, 6 s',
    checkNormal: true,
    repeat: 3,
    run: async (port) => {
      const churn = await inWorker('keepAliveChurn', port, { clients: 900, seconds: 6 });
      const after = await oneRequest(port, 'GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n');
      return { status: after.status, answers: churn.answers, reopened: churn.reopened };
    },
    expect: (r) => r.status === 200 && r.answers > 0,
  },
  {
    name: 'pipelined requests for the largest file, never read: 300 connections opened over 6 s, held 10 s',
    checkNormal: true,
    run: async (port, kind) => {
      const r = await inWorker('pipelineNeverRead', port, kind === 'serve' ? LARGEST_FILE : '/', { connections: 300, seconds: 10, everyMs: 20 });
      return { status: null, ...r };
    },
    // What counts is the normal client and the peak memory; a paused socket may not even see
    // the server close it.
    expect: () => true,
  },
  ...[1, 2, 4, 8].map(stalledReaders),
  {
    name: '1,500 trailer fields after a chunked body',
    run: async (port, kind) => {
      let trailers = '';
      for (let i = 0; i < 1500; i++) trailers += `t${i}: v\r\n`;
      const r = await exchange(
        port,
        `POST ${postTarget(kind)} HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n${trailers}\r\n`,
      );
      return { status: r.statuses.join(',') || null, closed: r.closed };
    },
    expect: (r) => r.status === '431' && r.closed,
  },
  // Framing that leaves the end of a request in doubt: 400, the connection closed, and nothing
  // of what follows run as a request of its own.
  ...[
    ['Transfer-Encoding: gzip', 'Transfer-Encoding: gzip\r\n'],
    ['Transfer-Encoding: xchunked', 'Transfer-Encoding: xchunked\r\n'],
    ['Transfer-Encoding: chunked, gzip', 'Transfer-Encoding: chunked, gzip\r\n'],
    ['a folded Transfer-Encoding', 'Transfer-Encoding: gzip,\r\n chunked\r\n'],
    ['a folded header line', 'X-Folded: a\r\n\tb\r\n'],
    ['no Host', null],
    ['two Host fields', 'Host: 127.0.0.1\r\n'],
  ].map(([what, extra]) => ({
    name: `framing: ${what}, then a smuggled request`,
    run: async (port) => {
      const host = extra === null ? '' : 'Host: 127.0.0.1\r\n';
      const smuggled = 'GET /smuggled HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n';
      const body = `${smuggled.length.toString(16)}\r\n${smuggled}\r\n0\r\n\r\n`;
      const r = await exchange(port, `POST / HTTP/1.1\r\n${host}${extra ?? ''}Content-Type: text/plain\r\n\r\n${body}`);
      return { status: r.statuses.join(',') || null, closed: r.closed };
    },
    expect: (r) => r.status === '400' && r.closed,
  })),
  {
    // HTTP/1.0 has no chunked coding: a Transfer-Encoding there leaves the framing in doubt,
    // so the request is answered and the connection closed, whatever keep-alive it asked for.
    name: 'HTTP/1.0 with a chunked body and keep-alive, then a second request',
    run: async (port, kind) => {
      const r = await exchange(
        port,
        `POST ${postTarget(kind)} HTTP/1.0\r\nHost: 127.0.0.1\r\nConnection: keep-alive\r\nContent-Type: application/json\r\n` +
          'Transfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\nGET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n',
      );
      return { status: r.statuses.join(',') || null, closed: r.closed };
    },
    expect: (r) => /^\d{3}$/.test(r.status ?? '') && r.closed,
  },
  ...['a, b', 'a b', 'a/b', 'user@evil', '[::1'].map((host) => ({
    name: `Host field "${host}"`,
    run: async (port) => {
      const r = await oneRequest(port, `GET / HTTP/1.1\r\nHost: ${host}\r\nConnection: close\r\n\r\n`);
      return { status: r.status };
    },
    expect: (r) => r.status === 400,
  })),
  // Trailer fields come after the body, where nothing in front of this server looks: they are
  // never taken as header fields. An Origin only in the trailer leaves the demo's control
  // endpoint open to a local client; an Accept-Encoding there does not make ovrin-serve compress.
  {
    name: 'an Origin sent only as a trailer field',
    kinds: ['demo'],
    run: async (port) => {
      const r = await oneRequest(
        port,
        'GET /__demo/faults HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n' +
          '0\r\nOrigin: http://127.0.0.1:1\r\n\r\n',
      );
      return { status: r.status };
    },
    expect: (r) => r.status === 200,
  },
  {
    name: 'an Accept-Encoding sent only as a trailer field',
    kinds: ['serve'],
    run: async (port) => {
      const r = await oneRequest(
        port,
        'GET /sw.js HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n' +
          '0\r\nAccept-Encoding: br\r\n\r\n',
      );
      const head = (r.data ?? '').split('\r\n\r\n')[0];
      return { status: r.status, encoding: /^content-encoding:\s*(\S+)/im.exec(head)?.[1] ?? null };
    },
    expect: (r) => r.status === 200 && r.encoding === null,
  },
  {
    // The client waits for 100 Continue before it sends the body: it gets that (or the final
    // answer) at once, not a 408 when the request time is up.
    name: 'Expect: 100-continue with the body held back',
    run: async (port, kind) => {
      const socket = await connect(port);
      const seen = watch(socket);
      socket.write(
        `POST ${postTarget(kind)} HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: 2\r\n` +
          'Expect: 100-continue\r\nConnection: close\r\n\r\n',
      );
      const until = Date.now() + 15_000;
      while (seen.status === null && !seen.closed && Date.now() < until) await sleep(5);
      if (seen.status === 100) socket.write('{}');
      await Promise.race([seen.done, sleep(5_000)]);
      socket.destroy();
      return { status: seen.statuses().join(',') || null };
    },
    expect: (r) => /^100,\d{3}$/.test(r.status ?? '') && !r.status.endsWith('408'),
  },
  {
    // The absolute form of a target is served as its path: the devices document, the demo's
    // fault set.
    name: 'an absolute-form target',
    run: async (port, kind) => {
      const target = kind === 'serve' ? 'http://x/devices' : 'http://127.0.0.1/__demo/faults';
      const r = await oneRequest(port, `GET ${target} HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n`);
      const body = (r.data ?? '').split('\r\n\r\n').slice(1).join('\r\n\r\n');
      return { status: r.status, page: kind === 'serve' ? /"page":"([^"]*)"/.exec(body)?.[1] ?? null : body.slice(0, 60) };
    },
    expect: (r) => r.status === 200 && (r.page === '/devices' || /"success":true/.test(r.page ?? '')),
  },
  {
    name: 'a request, then the client half-closes its side',
    run: async (port, kind) => {
      const socket = await connect(port);
      const seen = watch(socket);
      socket.end(kind === 'serve' ? 'GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n' : signInRequest('ovrin-demo'));
      await Promise.race([seen.done, sleep(5_000)]);
      socket.destroy();
      return { status: seen.status, closed: seen.closed };
    },
    expect: (r) => r.status === 200 && r.closed,
  },
  // Wrong passwords for the engineer's e-mail from other loopback addresses, while the engineer,
  // who last signed in from 127.0.0.1, signs in there again and again: every try gets through.
  ...[4, 8].map((addresses) => ({
    name: `sign-in flood for the engineer's e-mail from ${addresses} other addresses`,
    kinds: ['demo'],
    run: async (port) => {
      const first = await oneRequest(port, signInRequest('ovrin-demo'), 5_000, '127.0.0.1');
      const floods = Array.from({ length: addresses }, (_, i) =>
        inWorker('signInFlood', port, { connections: 4, seconds: 14, from: `127.0.0.${10 + i}` }));
      await sleep(2_000);
      const statuses = [];
      for (let i = 0; i < 24; i++) {
        statuses.push((await oneRequest(port, signInRequest('ovrin-demo'), 5_000, '127.0.0.1')).status);
        await sleep(250);
      }
      const results = await Promise.all(floods);
      const wrong = results.reduce((n, r) => n + (r.byStatus[401] ?? 0), 0);
      const refused = results.reduce((n, r) => n + (r.byStatus[429] ?? 0), 0);
      return {
        status: first.status,
        through: `${statuses.filter((s) => s === 200).length} of 24`,
        others: statuses.filter((s) => s !== 200).join(','),
        attackers401: wrong,
        attackers429: refused,
      };
    },
    expect: (r) => r.status === 200 && r.through === '24 of 24' && r.attackers429 > 0,
  })),
  {
    name: 'sign-in flood: 32 connections of one address, wrong passwords for 8 s',
    kinds: ['demo'],
    checkNormal: true,
    run: async (port) => {
      const flood = inWorker('signInFlood', port, { connections: 32, seconds: 8 });
      // Meanwhile the account's owner signs in from another address.
      await sleep(3_000);
      const signIns = [];
      for (let i = 0; i < 3; i++) {
        signIns.push(await oneRequest(port, signInRequest('ovrin-demo'), 5_000, '127.0.0.1'));
        await sleep(500);
      }
      const r = await flood;
      return {
        status: null,
        byStatus: r.byStatus,
        first429: r.first429,
        ownerStatuses: signIns.map((x) => x.status).join(','),
        ownerSlowestMs: Math.round(Math.max(...signIns.map((x) => x.ms))),
      };
    },
    expect: (r) =>
      r.byStatus[429] > 0 &&
      Number(r.first429?.retryAfter) >= 1 &&
      JSON.parse(r.first429.body).message === '登录尝试过于频繁，请稍后再试' &&
      r.ownerStatuses === '200,200,200' &&
      r.ownerSlowestMs <= 1000,
  },
  {
    name: '400 clients of one address ask for sign-ins and leave at once',
    kinds: ['demo'],
    checkNormal: true,
    run: async (port, kind, server) => {
      await inWorker('askAndLeave', port, signInRequest('wrong'), { connections: 400, perConnection: 4 });
      // What the server still spends on them once they are gone.
      const before = server.cpuSeconds();
      await sleep(2_000);
      const cpuAfterLeaving = server.cpuSeconds() - before;
      const owner = await oneRequest(port, signInRequest('ovrin-demo'), 5_000, '127.0.0.1');
      return { status: owner.status, ownerMs: Math.round(owner.ms), cpuAfterLeaving: Number(cpuAfterLeaving.toFixed(2)) };
    },
    expect: (r) => r.status === 200 && r.ownerMs <= 1000 && r.cpuAfterLeaving < 0.5,
  },
];

// ---- the table -----------------------------------------------------------------------------

const PEAK_BOUND_MIB = 64;
const NORMAL_BOUND_MS = 1000;

const rows = [];
const failures = [];
for (const kind of ['serve', 'demo']) {
  const normalPath = '/';
  for (const attack of attacks) {
    if (attack.kinds && !attack.kinds.includes(kind)) continue;
    const label = `${kind === 'serve' ? 'ovrin-serve' : 'ovrin-demo'}: ${attack.name}`;
    if (!ONLY.test(label)) continue;
    // A row that may show its fault only now and then runs `repeat` times on fresh processes,
    // up to its first failure.
    let row;
    for (let round = 1; round <= (attack.repeat ?? 1); round++) {
      row = await runRow(kind, attack, label, normalPath);
      if (!row.ok) break;
    }
    rows.push(row);
    console.log(`${row.ok ? 'ok' : 'FAIL'}: ${label} — status ${row.status}, peak ${row.peak}, normal client ${row.normal}${row.detail ? ', ' + row.detail : ''}${row.ok ? '' : ' — ' + row.note}`);
    if (!row.ok) failures.push(`${label}: ${row.note}`);
  }
}

async function runRow(kind, attack, label, normalPath) {
  let server;
  try {
    server = await startServer(kind === 'serve' ? 'ovrin-serve' : 'ovrin-demo', kind === 'serve' ? SERVE : DEMO);
  } catch (e) {
    return { label, ok: false, note: e.message };
  }
  const normal = normalClient(server.port, normalPath);
  let result;
  try {
    result = await attack.run(server.port, kind, server);
  } catch (e) {
    result = { error: String(e) };
  }
  await sleep(300);
  const n = await normal.stop();
  const peak = server.peakMiB();
  const exit = attack.stopsItself ? result.exit : await server.stop();
  const problems = [];
  if (result.error) problems.push(result.error);
  else if (!attack.expect(result)) problems.push(`got ${JSON.stringify(result)}`);
  if (!attack.stopsItself && !(peak <= PEAK_BOUND_MIB)) problems.push(`peak memory ${peak.toFixed(1)} MiB > ${PEAK_BOUND_MIB}`);
  if (attack.checkNormal && !(n.worstMs <= NORMAL_BOUND_MS && n.unanswered === 0)) {
    problems.push(`normal client: slowest ${n.worstMs.toFixed(0)} ms, ${n.unanswered} unanswered`);
  }
  if (!attack.stopsItself && exit !== 0) problems.push(`exit status ${exit} after SIGTERM`);
  const { status, error, exit: _exit, ...detail } = result;
  return {
    label,
    ok: problems.length === 0,
    status: status ?? '—',
    peak: Number.isFinite(peak) ? `${peak.toFixed(1)} MiB` : '—',
    normal: `${Number.isFinite(n.worstMs) ? n.worstMs.toFixed(0) + ' ms' : 'none'}, ${n.answered} answered${n.unanswered ? `, ${n.unanswered} unanswered` : ''}`,
    detail: Object.keys(detail).length ? JSON.stringify(detail) : '',
    note: problems.join('; '),
  };
}

console.log('\n| attack | answer | peak memory (VmHWM) | normal client, slowest answer | result |');
console.log('|---|---|---|---|---|');
for (const r of rows) console.log(`| ${r.label} | ${r.status ?? '—'} | ${r.peak ?? '—'} | ${r.normal ?? '—'} | ${r.ok ? 'ok' : 'FAIL: ' + r.note} |`);
const passed = rows.filter((r) => r.ok).length;
console.log(`\n${passed} passed, ${rows.length - passed} failed`);
if (JSON_OUT) fs.writeFileSync(JSON_OUT, JSON.stringify({ passed, failed: rows.length - passed, failures }));
process.exit(0);
