// Hostile clients for the soak, each kept up for a given time against a running server and
// then ended: every socket closed, every timer cleared. Each connects from its own loopback
// address (127.0.0.2 and up; Linux answers the whole 127/8 on lo) so that a server's
// per-address bounds see them as the other clients they are, not as the normal browsers at
// 127.0.0.1. Each is bounded in connections, bytes and time.
//
//   const stats = await attack(port, { seconds, from })   // resolves once everything is closed
//
// stats counts what the attacker did and got: connections opened, requests sent, answers by
// status, connections the server closed.
import net from 'node:net';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function tally() {
  return { opened: 0, sent: 0, answers: {}, closedByServer: 0, connectFailed: 0 };
}

// Counts the status lines in what a connection receives (only the start of each chunk is
// looked at, enough for answers that begin a chunk; pipelined answers are counted roughly).
function countAnswers(socket, stats) {
  socket.on('data', (d) => {
    const text = d.toString('latin1', 0, Math.min(d.length, 65536));
    for (const m of text.matchAll(/HTTP\/1\.[01] (\d{3}) /g)) stats.answers[m[1]] = (stats.answers[m[1]] ?? 0) + 1;
  });
}

function open(port, from, stats, { pause = false } = {}) {
  return new Promise((resolve) => {
    const socket = net.connect({ port, host: '127.0.0.1', localAddress: from });
    let settled = false;
    const failed = () => {
      if (settled) return;
      settled = true;
      stats.connectFailed++;
      resolve(null);
    };
    const timer = setTimeout(() => {
      socket.destroy();
      failed();
    }, 3_000);
    socket.once('connect', () => {
      clearTimeout(timer);
      settled = true;
      stats.opened++;
      if (pause) socket.pause();
      resolve(socket);
    });
    socket.on('error', () => {});
    // A connection that fails, or is reset before it is made, ends here.
    socket.once('close', () => {
      clearTimeout(timer);
      failed();
    });
  });
}

// Keeps `count` sockets made by `make()` open until `until`, making a new one whenever one
// closes; `tend(socket)` is called for each new one.
async function keepOpen(count, until, make, stats) {
  const live = new Set();
  const lanes = Array.from({ length: count }, async (_, i) => {
    await sleep((i % 50) * 10);  // spread the first connections over half a second
    while (Date.now() < until) {
      const socket = await make();
      if (!socket) {
        await sleep(50);
        continue;
      }
      live.add(socket);
      await new Promise((r) => {
        const timer = setTimeout(r, Math.max(0, until - Date.now()));
        socket.once('close', () => {
          clearTimeout(timer);
          if (Date.now() < until) stats.closedByServer++;
          r();
        });
      });
      live.delete(socket);
      socket.destroy();
    }
  });
  await Promise.all(lanes);
  for (const s of live) s.destroy();
}

const GET = (path) => `GET ${path} HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept-Encoding: br\r\n\r\n`;
// HEAD: the answer is a header block alone, one 'data' event, so one event is one answer.
const HEAD = (path) => `HEAD ${path} HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n`;

/** 530 keep-alive clients asking for `path` (HEAD) one request after another, reopening
 *  whatever the server closes. */
export async function churn(port, { seconds, from = '127.0.0.2', path = '/', clients = 530 }) {
  const stats = tally();
  const until = Date.now() + seconds * 1000;
  await keepOpen(clients, until, async () => {
    const socket = await open(port, from, stats);
    if (!socket) return null;
    countAnswers(socket, stats);
    // The next request once the previous answer has begun to arrive (a kept-alive client).
    socket.on('data', () => {
      if (Date.now() < until && !socket.destroyed) {
        socket.write(HEAD(path));
        stats.sent++;
      }
    });
    socket.write(HEAD(path));
    stats.sent++;
    return socket;
  }, stats);
  return stats;
}

/** 32 connections that each pipeline 200 requests for a large file and never read: the
 *  server's answers pile up in a receive window that never empties. */
export async function pipelineNoRead(port, { seconds, from = '127.0.0.3', path, connections = 32, depth = 200 }) {
  const stats = tally();
  const until = Date.now() + seconds * 1000;
  await keepOpen(connections, until, async () => {
    const socket = await open(port, from, stats, { pause: true });
    if (!socket) return null;
    socket.write(GET(path).repeat(depth));
    stats.sent += depth;
    return socket;
  }, stats);
  return stats;
}

/** 32 connections each pipelining wrong sign-ins to the demo, 8 at a time, and reading the
 *  answers (so that the work queued, not the window, is what holds the server). */
export async function wrongSignIns(port, { seconds, from = '127.0.0.4', connections = 32, depth = 8 }) {
  const stats = tally();
  const until = Date.now() + seconds * 1000;
  const body = JSON.stringify({ email: 'intruder@example.invalid', password: 'not-the-password' });
  const request = `POST /portal/login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n` +
    `Content-Length: ${Buffer.byteLength(body)}\r\n\r\n${body}`;
  await keepOpen(connections, until, async () => {
    const socket = await open(port, from, stats);
    if (!socket) return null;
    countAnswers(socket, stats);
    socket.on('data', () => {
      if (Date.now() < until && !socket.destroyed) {
        socket.write(request);
        stats.sent++;
      }
    });
    socket.write(request.repeat(depth));
    stats.sent += depth;
    return socket;
  }, stats);
  return stats;
}

/** 600 connections sending a request one byte every 2 s, reopened when closed. */
export async function slowloris(port, { seconds, from = '127.0.0.5', connections = 600 }) {
  const stats = tally();
  const until = Date.now() + seconds * 1000;
  const text = 'GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ' + 'a'.repeat(4096);
  await keepOpen(connections, until, async () => {
    const socket = await open(port, from, stats);
    if (!socket) return null;
    countAnswers(socket, stats);
    let i = 0;
    const drip = setInterval(() => {
      if (socket.destroyed || Date.now() >= until) return clearInterval(drip);
      socket.write(text[i++ % text.length]);
    }, 2_000);
    socket.once('close', () => clearInterval(drip));
    socket.write(text[i++]);
    stats.sent++;
    return socket;
  }, stats);
  return stats;
}

/** 16 connections sending chunked requests with 1,500 trailer fields each, one after another. */
export async function trailerFlood(port, { seconds, from = '127.0.0.6', path = '/', connections = 16, fields = 1500 }) {
  const stats = tally();
  const until = Date.now() + seconds * 1000;
  let trailers = '';
  for (let i = 0; i < fields; i++) trailers += `X-Trailer-${i}: ${'t'.repeat(16)}\r\n`;
  const request = `POST ${path} HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n` +
    `5\r\nhello\r\n0\r\n${trailers}\r\n`;
  await keepOpen(connections, until, async () => {
    const socket = await open(port, from, stats);
    if (!socket) return null;
    countAnswers(socket, stats);
    socket.on('data', () => {
      if (Date.now() < until && !socket.destroyed) {
        socket.write(request);
        stats.sent++;
      }
    });
    socket.write(request);
    stats.sent++;
    return socket;
  }, stats);
  return stats;
}
