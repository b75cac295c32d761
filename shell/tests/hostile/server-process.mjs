// Starts ovrin-serve or ovrin-demo on a free loopback port for the hostile suite (hostile.mjs)
// and the soak (soak.mjs), each in a state folder of its own, and reads its process figures.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** The process's status-file field `field` (VmHWM, VmRSS) in MiB, NaN once it has gone. */
function statusMiB(pid, field) {
  try {
    const status = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
    return Number(new RegExp(`${field}:\\s+(\\d+) kB`).exec(status)[1]) / 1024;
  } catch {
    return NaN;
  }
}

/** Resolves once `exe --port 0` says where it listens; rejects if it does not within 10 s. */
export async function startServer(name, exe) {
  const state = fs.mkdtempSync(path.join(os.tmpdir(), 'ovrin-hostile-'));
  const child = spawn(exe, ['--port', '0'], {
    stdio: ['ignore', 'pipe', 'pipe'],
    env: { ...process.env, XDG_STATE_HOME: state, HOME: state },
  });
  child.stderr.on('data', () => {});
  let out = '';
  let port;
  try {
    port = await new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`${name} did not start`)), 10_000);
      child.stdout.on('data', (d) => {
        if (out.length < 4096) out += d;
        const m = /127\.0\.0\.1:(\d+)/.exec(out);
        if (m) {
          clearTimeout(timer);
          resolve(Number(m[1]));
        }
      });
      child.on('exit', (code) => reject(new Error(`${name} exited ${code} at start`)));
    });
  } catch (e) {
    child.kill('SIGKILL');
    fs.rmSync(state, { recursive: true, force: true });
    throw e;
  }
  const exited = new Promise((r) => child.on('exit', (code, signal) => r(code ?? signal)));
  return {
    name,
    port,
    pid: child.pid,
    /** The peak resident memory so far. */
    peakMiB: () => statusMiB(child.pid, 'VmHWM'),
    /** The resident memory now. */
    rssMiB: () => statusMiB(child.pid, 'VmRSS'),
    /**
     * What the system queues for the server's own connections to send, in MiB: the tx_queue of
     * every socket on its port (the accepted ones share the listening port), as the kernel
     * reports them in /proc/<pid>/net/tcp and tcp6.
     */
    sendQueuesMiB() {
      let bytes = 0;
      for (const file of ['tcp', 'tcp6']) {
        let table;
        try {
          table = fs.readFileSync(`/proc/${child.pid}/net/${file}`, 'utf8');
        } catch {
          continue;
        }
        for (const line of table.split('\n').slice(1)) {
          const f = line.trim().split(/\s+/);
          if (f.length < 5) continue;
          const localPort = parseInt(f[1].split(':')[1], 16);
          if (localPort !== port || f[3] === '0A') continue;  // 0A: the listening socket
          bytes += parseInt(f[4].split(':')[0], 16);
        }
      }
      return bytes / (1024 * 1024);
    },
    /** The open file descriptors now. */
    fds() {
      try {
        return fs.readdirSync(`/proc/${child.pid}/fd`).length;
      } catch {
        return NaN;
      }
    },
    /** The CPU time the process has used so far, in seconds. */
    cpuSeconds() {
      try {
        const fields = fs.readFileSync(`/proc/${child.pid}/stat`, 'utf8').split(') ')[1].split(' ');
        return (Number(fields[11]) + Number(fields[12])) / 100;
      } catch {
        return NaN;
      }
    },
    /** SIGTERM; the exit status (or signal), or "killed" when it did not end within 10 s. */
    async stop() {
      child.kill('SIGTERM');
      const result = await Promise.race([exited, sleep(10_000).then(() => undefined)]);
      if (result === undefined) {
        child.kill('SIGKILL');
        await exited;
      }
      fs.rmSync(state, { recursive: true, force: true });
      return result === undefined ? 'killed' : result;
    },
  };
}
