// Raw loopback clients, well-behaved and hostile, for the hostile suite (hostile.mjs) and for
// longer runs that reuse them. Every loop is bounded in bytes, count and time; every address is
// on 127.0.0.0/8 (an attacker may take another loopback address than the normal client, so that
// the server sees two peers).
import net from 'node:net';
import { isMainThread, parentPort, Worker, workerData } from 'node:worker_threads';

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Opens a connection (from `from`, a loopback address) and resolves with the socket once
// connected, or null after 3 s or on an error.
export function connect(port, from = undefined) {
  return new Promise((resolve) => {
    const s = net.connect({ port, host: '127.0.0.1', ...(from ? { localAddress: from } : {}) });
    const timer = setTimeout(() => {
      s.destroy();
      resolve(null);
    }, 3_000);
    s.once('connect', () => {
      clearTimeout(timer);
      resolve(s);
    });
    s.once('error', () => {
      clearTimeout(timer);
      resolve(null);
    });
  });
}

// Collects what the server sends on a socket: the first status line seen, every status seen
// (in the first 64 KiB), and when it closed.
export function watch(socket) {
  const seen = { data: '', status: null, closed: false };
  seen.done = new Promise((resolve) => {
    socket.on('data', (d) => {
      if (seen.data.length < 65536) seen.data += d.toString('latin1');
      const m = /^HTTP\/1\.[01] (\d{3})/.exec(seen.data);
      if (m && seen.status === null) seen.status = Number(m[1]);
    });
    const end = () => {
      seen.closed = true;
      resolve();
    };
    socket.on('close', end);
    socket.on('error', () => {});
  });
  seen.statuses = () => [...seen.data.matchAll(/HTTP\/1\.[01] (\d{3})/g)].map((m) => Number(m[1]));
  return seen;
}

// Writes `total` bytes made by `piece(i)` (each call one piece), stopping early when the server
// closes or answers, or after `seconds`. Waits for the socket to drain between pieces, and
// yields to the event loop after every piece: on a fast machine the kernel takes piece after
// piece at once, and a loop that never yields would not see the server's answer or its close
// until it had pushed everything. Resolves with the bytes written and how many had been written
// when the answer (or the close) arrived: less than `total` means the server answered without
// waiting for the end of what the client had to send.
export async function stream(socket, seen, total, piece, seconds = 20) {
  const until = Date.now() + seconds * 1000;
  let sent = 0;
  for (let i = 0; sent < total && !seen.closed && seen.status === null && Date.now() < until; i++) {
    const chunk = piece(i);
    sent += chunk.length;
    if (!socket.write(chunk)) {
      await Promise.race([new Promise((r) => socket.once('drain', r)), seen.done, sleep(2_000)]);
    } else {
      await new Promise((r) => setImmediate(r));
    }
  }
  return sent;
}

// One request on a fresh connection; resolves with {status, ms, data} ({status: null} when no
// answer came within `limitMs`).
export async function oneRequest(port, text, limitMs = 5_000, from = undefined) {
  const start = performance.now();
  const socket = await connect(port, from);
  if (!socket) return { status: null, ms: performance.now() - start };
  const seen = watch(socket);
  socket.write(text);
  await Promise.race([seen.done, sleep(limitMs), (async () => {
    while (seen.status === null && !seen.closed) await sleep(5);
  })()]);
  socket.destroy();
  return { status: seen.status, ms: performance.now() - start, data: seen.data };
}

// Sends `text` and waits for the server to close (or `limitMs`); resolves with every status
// answered on the connection and whether it was closed.
export async function exchange(port, text, limitMs = 5_000) {
  const socket = await connect(port);
  if (!socket) return { statuses: [], closed: false };
  const seen = watch(socket);
  socket.write(text);
  await Promise.race([seen.done, sleep(limitMs)]);
  socket.destroy();
  return { statuses: seen.statuses(), closed: seen.closed };
}

// The normal client: `request` (a GET of `path` by default) every 200 ms on a fresh connection
// from 127.0.0.1, each given 5 s; reports the slowest answer and how many got none or another
// status than `status`.
export function normalClient(port, path, { request, status = 200 } = {}) {
  let running = true;
  const times = [];
  let unanswered = 0;
  const text = request ?? `GET ${path} HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n`;
  const done = (async () => {
    while (running) {
      const r = await oneRequest(port, text);
      if (r.status === status) times.push(r.ms);
      else unanswered++;
      await sleep(200);
    }
  })();
  return {
    async stop() {
      running = false;
      await done;
      return { worstMs: times.length ? Math.max(...times) : Infinity, answered: times.length, unanswered };
    },
  };
}

// Keep-alive clients that ask again `thinkMs` after an answer is whole (so that their
// connections are mostly idle, the first to be shed for a newcomer) and reopen whatever the
// server closes: `clients` of them for `seconds`. HEAD, so that an answer ends at its blank
// line. Resolves with the number of answers and reopened connections.
export async function keepAliveChurn(port, { clients = 530, seconds = 6, thinkMs = 50, from = '127.0.0.2' } = {}) {
  const until = Date.now() + seconds * 1000;
  const request = 'HEAD / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n';
  let answers = 0;
  let reopened = 0;
  const one = async () => {
    while (Date.now() < until) {
      const s = await connect(port, from);
      if (!s) {
        await sleep(50);
        continue;
      }
      reopened++;
      await new Promise((resolve) => {
        let pending = '';
        const stopAt = setTimeout(() => s.destroy(), Math.max(0, until - Date.now()));
        s.on('data', (d) => {
          pending += d.toString('latin1');
          let end;
          while ((end = pending.indexOf('\r\n\r\n')) >= 0) {
            pending = pending.slice(end + 4);
            answers++;
            setTimeout(() => Date.now() < until && !s.destroyed && s.write(request), thinkMs);
          }
        });
        s.on('error', () => {});
        s.on('close', () => {
          clearTimeout(stopAt);
          resolve();
        });
        s.write(request);
      });
    }
  };
  await Promise.all(Array.from({ length: clients }, one));
  return { answers, reopened: reopened - clients };
}

// Connections that pipeline `perConnection` requests for `path` and never read the answers
// (the socket paused, so the client's receive window closes), opened one every `everyMs` and
// held for `seconds` in all; each one the server closes is opened again. Resolves with how many
// the server closed.
export async function pipelineNeverRead(port, path, { connections = 200, perConnection = 50, seconds = 8, everyMs = 0, from = '127.0.0.2' } = {}) {
  const until = Date.now() + seconds * 1000;
  const request = `GET ${path} HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n`.repeat(perConnection);
  let closedByServer = 0;
  const open = new Set();
  const holders = [];
  const hold = async (s) => {
    while (s && Date.now() < until) {
      await new Promise((resolve) => {
        s.on('close', () => {
          open.delete(s);
          if (Date.now() < until) closedByServer++;
          resolve();
        });
        setTimeout(resolve, Math.max(0, until - Date.now()));
      });
      if (Date.now() >= until) break;
      s = await openOne();
    }
  };
  const openOne = async () => {
    const s = await connect(port, from);
    if (!s) return null;
    open.add(s);
    s.pause();
    s.on('error', () => {});
    s.write(request);
    return s;
  };
  for (let i = 0; i < connections && Date.now() < until; i++) {
    holders.push(hold(await openOne()));
    if (everyMs) await sleep(everyMs);
  }
  await Promise.all(holders);
  for (const s of open) s.destroy();
  return { closedByServer };
}

// Sign-in attempts with a wrong password from `connections` keep-alive connections of one
// address for `seconds`, each asking again as soon as an answer comes. Resolves with the
// answers counted by status and the first 429's body and Retry-After.
export async function signInFlood(port, { connections = 32, seconds = 8, from = '127.0.0.2', email = 'demo@ovrin.example' } = {}) {
  const until = Date.now() + seconds * 1000;
  const body = JSON.stringify({ email, password: 'wrong' });
  const request = `POST /portal/login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: ${Buffer.byteLength(body)}\r\n\r\n${body}`;
  const byStatus = {};
  let first429 = null;
  const one = async () => {
    while (Date.now() < until) {
      const s = await connect(port, from);
      if (!s) {
        await sleep(100);
        continue;
      }
      await new Promise((resolve) => {
        let pending = Buffer.alloc(0);
        const stopAt = setTimeout(() => s.destroy(), Math.max(0, until - Date.now()));
        s.on('data', (d) => {
          pending = Buffer.concat([pending, d]);
          // Whole answers: a head, then Content-Length bytes.
          for (;;) {
            const headEnd = pending.indexOf('\r\n\r\n');
            if (headEnd < 0) break;
            const head = pending.subarray(0, headEnd).toString('latin1');
            const length = Number(/content-length:\s*(\d+)/i.exec(head)?.[1] ?? 0);
            if (pending.length < headEnd + 4 + length) break;
            const status = Number(/^HTTP\/1\.1 (\d{3})/.exec(head)?.[1]);
            byStatus[status] = (byStatus[status] ?? 0) + 1;
            if (status === 429 && !first429) {
              first429 = {
                retryAfter: /retry-after:\s*(\S+)/i.exec(head)?.[1] ?? null,
                body: pending.subarray(headEnd + 4, headEnd + 4 + length).toString('utf8'),
              };
            }
            pending = pending.subarray(headEnd + 4 + length);
            if (Date.now() < until) s.write(request);
          }
        });
        s.on('error', () => {});
        s.on('close', () => {
          clearTimeout(stopAt);
          resolve();
        });
        s.write(request);
      });
    }
  };
  await Promise.all(Array.from({ length: connections }, one));
  return { byStatus, first429 };
}

// `connections` clients of one address that each send `perConnection` pipelined requests and
// close at once, without waiting for any answer.
export async function askAndLeave(port, request, { connections = 400, perConnection = 4, from = '127.0.0.2' } = {}) {
  let sent = 0;
  await Promise.all(
    Array.from({ length: connections }, async () => {
      const s = await connect(port, from);
      if (!s) return;
      s.on('error', () => {});
      s.end(request.repeat(perConnection));
      sent++;
      await new Promise((r) => {
        s.on('close', r);
        setTimeout(() => {
          s.destroy();
          r();
        }, 2_000);
      });
    }),
  );
  return { sent };
}

const HEAVY = { keepAliveChurn, pipelineNeverRead, signInFlood, askAndLeave };

// Runs one of the attacks above on a worker thread of its own, so that hundreds of attacking
// sockets do not slow the event loop that times the normal client.
export function inWorker(name, ...args) {
  return new Promise((resolve, reject) => {
    const worker = new Worker(new URL(import.meta.url), { workerData: { name, args } });
    worker.once('message', resolve);
    worker.once('error', reject);
    worker.once('exit', (code) => reject(new Error(`the ${name} worker ended (${code}) without a result`)));
  });
}

if (!isMainThread && workerData?.name in HEAVY) {
  parentPort.postMessage(await HEAVY[workerData.name](...workerData.args));
  process.exit(0);
}
