// The browser viewer's figures on loopback, against a real halvoren-cloud and `halvoren --agent`
// on its own X display, in headless Chromium:
//   web_first_frame_ms  "立即连接" to the first decoded frame of the host's screen
//   web_input_p50_ms    a pointer move handed to the page (the browser's input event, then the
//                       page's one move per frame) to the host's X event; both ends on
//                       CLOCK_MONOTONIC, which the X server stamps its events with (in ms)
//   web_page_kb         what the browser transferred to load the page, compressed
// Prints one line with the three; the goals are 1000 ms, 5 ms and 300 KB.
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import puppeteer from 'puppeteer-core';
import { binaryDir, startCloud } from '../test/cloud_process.mjs';

const kSamples = 60;
const width = 1280;
const height = 720;

async function until(what, check, ms = 30000, every = 2) {
  const deadline = Date.now() + ms;
  while (Date.now() < deadline) {
    const v = await check();
    if (v) return v;
    await new Promise((r) => setTimeout(r, every));
  }
  throw new Error(`timed out waiting for ${what}`);
}

const monotonicMs = () => Number(process.hrtime.bigint()) / 1e6;

const xvfb = spawn('Xvfb', ['-displayfd', '1', '-screen', '0', `${width}x${height}x24`, '-nolisten', 'tcp', '-noreset'], {
  stdio: ['ignore', 'pipe', 'ignore'],
});
const display = await new Promise((resolve) => {
  let out = '';
  xvfb.stdout.on('data', (d) => {
    out += d;
    if (out.includes('\n')) resolve(':' + out.trim());
  });
});
const xenv = { ...process.env, DISPLAY: display };
execFileSync('xsetroot', ['-solid', 'rgb:20/80/c0'], { env: xenv });
const cloud = await startCloud();
const home = mkdtempSync(join(tmpdir(), 'halvoren-web-bench-'));
let host;
let browser;
let xev;
try {
  await fetch(cloud.base + '/api/v1/auth/register', {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ email: 'bench@example.com', password: 'bench-pass-1', name: 'bench' }),
  });
  host = spawn(join(binaryDir, 'native', 'halvoren'), ['--agent', '--no-lan', '--no-public-stun', '--email', 'bench@example.com'], {
    env: {
      ...xenv,
      HOME: home,
      XDG_CONFIG_HOME: join(home, 'config'),
      XDG_DATA_HOME: join(home, 'data'),
      DBUS_SESSION_BUS_ADDRESS: 'unix:path=' + join(home, 'no-bus'),
      HALVOREN_API_BASE: cloud.base,
      HALVOREN_WEB_BASE: cloud.base,
      HALVOREN_PASSWORD: 'bench-pass-1',
    },
    stdio: ['ignore', 'pipe', 'ignore'],
  });
  let hostOut = '';
  host.stdout.on('data', (d) => (hostOut += d));
  const identity = /^device_code=(\d{9}) password=(\S+)$/m;
  await until('the host', () => identity.test(hostOut) && hostOut.trimEnd().endsWith('可被连接'), 60000, 50);
  const [, code, password] = hostOut.match(identity);

  browser = await puppeteer.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-features=WebRtcHideLocalIpsWithMdns', `--window-size=${width},${height + 120}`],
    defaultViewport: { width, height: height + 120 },
    env: { ...process.env, DISPLAY: '' },
  });
  const page = await browser.newPage();
  const cdp = await page.createCDPSession();
  await cdp.send('Network.enable');
  let pageBytes = 0;
  cdp.on('Network.loadingFinished', (e) => (pageBytes += e.encodedDataLength));
  await page.goto(cloud.base + '/', { waitUntil: 'networkidle0' });
  const pageKb = pageBytes / 1024;

  const field = (p) => page.waitForSelector(`input[placeholder="${p}"]`, { visible: true });
  const button = (t) => page.waitForSelector(`::-p-xpath(//button[normalize-space(.)="${t}"])`, { visible: true });
  await (await button('没有账号？注册')).click();
  await (await field('邮箱')).type('bench-viewer@example.com');
  await (await field('密码')).type('bench-pass-1');
  await (await button('注册')).click();
  await (await field('123 456 789')).type(code);
  await (await field('验证码')).type(password);
  await page.evaluate(() => {
    // The first frame the page decodes, timed in the page.
    window.__firstFrame = new Promise((resolve) => {
      const watch = () => {
        const v = document.querySelector('video');
        if (v && 'requestVideoFrameCallback' in v) v.requestVideoFrameCallback(() => resolve(performance.now()));
        else requestAnimationFrame(watch);
      };
      watch();
    });
  });
  const connect = await button('立即连接');
  const clickedAt = await page.evaluate(() => performance.now());
  await connect.click();
  const firstFrameAt = await page.evaluate(() => window.__firstFrame);
  const firstFrameMs = firstFrameAt - clickedAt;
  await page.waitForSelector('[data-role=viewer][data-phase=connected]');

  // The host's pointer events, with the X server's monotonic time stamps.
  xev = spawn('xev', ['-geometry', `${width}x${height}+0+0`, '-event', 'mouse'], { env: xenv, stdio: ['ignore', 'pipe', 'ignore'] });
  let xevOut = '';
  xev.stdout.on('data', (d) => (xevOut += d));
  await until('the host window', () => {
    try {
      return execFileSync('xdotool', ['search', '--name', 'Event Tester'], { env: xenv }).length > 0;
    } catch {
      return false;
    }
  }, 10000, 50);
  const motions = () => [...xevOut.matchAll(/MotionNotify event[^]*?time (\d+),/g)].map((m) => +m[1]);
  const box = await (await page.$('[data-role=stage]')).boundingBox();
  const latencies = [];
  for (let i = 0; i < kSamples; i++) {
    const seen = motions().length;
    const movedAt = monotonicMs();
    await page.mouse.move(box.x + box.width * (0.2 + 0.6 * ((i * 37) % 100) / 100), box.y + box.height * (0.3 + 0.4 * (i % 2)));
    const at = await until('the move on the host', () => {
      const m = motions();
      return m.length > seen ? m[m.length - 1] : 0;
    }, 5000);
    // X time is CLOCK_MONOTONIC in whole ms, cut to 32 bits.
    latencies.push(at - (Math.floor(movedAt) % 2 ** 32));
  }
  latencies.sort((a, b) => a - b);
  const p50 = latencies[Math.floor(latencies.length / 2)];
  console.log(`web_first_frame_ms=${Math.round(firstFrameMs)} web_input_p50_ms=${p50.toFixed(1)} web_page_kb=${pageKb.toFixed(1)}`);
} finally {
  xev?.kill();
  await browser?.close();
  if (host && host.exitCode === null) {
    host.kill('SIGTERM');
    await new Promise((r) => host.once('exit', r));
  }
  await cloud.stop();
  xvfb.kill();
  rmSync(home, { recursive: true, force: true });
}
