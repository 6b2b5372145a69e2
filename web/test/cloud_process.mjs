// A real halvoren-cloud on a free loopback port, for the page's tests.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

export const binaryDir = process.env.HALVOREN_BINARY_DIR ?? join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'build', 'test');

export function waitForLine(child, pattern, ms, what) {
  return new Promise((resolve, reject) => {
    let seen = '';
    const timer = setTimeout(() => reject(new Error(`${what}: no ${pattern} within ${ms} ms; output: ${seen}`)), ms);
    const onData = (chunk) => {
      seen += chunk.toString();
      const m = seen.match(pattern);
      if (m) {
        clearTimeout(timer);
        child.stdout.off('data', onData);
        resolve(m);
      }
    };
    child.stdout.on('data', onData);
    child.once('exit', (code) => reject(new Error(`${what} exited with ${code}: ${seen}`)));
  });
}

export async function startCloud(extraArgs = []) {
  const dataDir = mkdtempSync(join(tmpdir(), 'halvoren-web-cloud-'));
  const child = spawn(
    join(binaryDir, 'server', 'halvoren-cloud'),
    ['--listen', '127.0.0.1:0', '--data-dir', dataDir, '--hash-mem-kib', '8', '--hash-ops', '1', ...extraArgs],
    { stdio: ['ignore', 'pipe', 'pipe'] },
  );
  let log = '';
  child.stderr.on('data', (d) => (log += d.toString()));
  const m = await waitForLine(child, /listening on [^\s]+:(\d+)/, 20000, 'halvoren-cloud');
  child.stdout.on('data', () => {});
  return {
    base: `http://127.0.0.1:${m[1]}`,
    log: () => log,
    async stop() {
      if (child.exitCode === null) {
        child.kill('SIGTERM');
        await new Promise((r) => child.once('exit', r));
      }
      rmSync(dataDir, { recursive: true, force: true });
      if (/runtime error: |ERROR: AddressSanitizer|ERROR: LeakSanitizer/.test(log)) throw new Error(`halvoren-cloud reported a sanitizer finding:\n${log}`);
      return child.exitCode;
    },
  };
}
