// The page as a person uses it, in headless Chromium against a real halvoren-cloud and a real
// `halvoren --agent` on its own X display: register and sign in, enter the host's code and
// password, see its screen, click and type on it, hang up. Fields are found by their Chinese
// labels and placeholders, as a person finds them.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import puppeteer from 'puppeteer-core';
import { binaryDir, startCloud } from './cloud_process.mjs';

const kWidth = 640;
const kHeight = 480;
const kColour = [255, 128, 0]; // what xsetroot paints the host's screen
const kColour2 = [0, 96, 255]; // the second host's
const kHostEmail = 'web-host@example.com';
const kHostPassword = 'web-host-pass-1';
const kViewerEmail = 'web-viewer@example.com';
const kViewerPassword = 'web-viewer-pass-1';

async function until(what, check, ms = 30000, every = 100) {
  const deadline = Date.now() + ms;
  let last;
  while (Date.now() < deadline) {
    last = await check();
    if (last) return last;
    await new Promise((r) => setTimeout(r, every));
  }
  throw new Error(`timed out waiting for ${what}; last: ${JSON.stringify(last)}`);
}

function startXvfb() {
  const x = spawn('Xvfb', ['-displayfd', '1', '-screen', '0', `${kWidth}x${kHeight}x24`, '-nolisten', 'tcp', '-noreset'], {
    stdio: ['ignore', 'pipe', 'ignore'],
  });
  return new Promise((resolve, reject) => {
    let out = '';
    x.stdout.on('data', (d) => {
      out += d;
      if (out.includes('\n')) resolve({ process: x, display: ':' + out.trim() });
    });
    x.once('exit', (c) => reject(new Error(`Xvfb exited ${c}`)));
  });
}

const x11 = (display, cmd, args) => execFileSync(cmd, args, { env: { ...process.env, DISPLAY: display }, encoding: 'utf8' });

let xvfb;
let xvfb2;
let cloud;
let host;
let host2;
let hostHome;
let browser;
let code;
let devicePassword;

// `halvoren --agent` from a fresh profile on a display; it prints its code, then one status a line.
async function startHost(display) {
  const home = mkdtempSync(join(tmpdir(), 'halvoren-web-host-'));
  const env = { ...process.env };
  delete env.WAYLAND_DISPLAY;
  Object.assign(env, {
    HOME: home,
    XDG_CONFIG_HOME: join(home, 'config'),
    XDG_DATA_HOME: join(home, 'data'),
    DBUS_SESSION_BUS_ADDRESS: 'unix:path=' + join(home, 'no-bus'),
    DISPLAY: display,
    HALVOREN_API_BASE: cloud.base,
    HALVOREN_WEB_BASE: cloud.base,
    HALVOREN_PASSWORD: kHostPassword,
  });
  const child = spawn(join(binaryDir, 'native', 'halvoren'), ['--agent', '--no-lan', '--no-public-stun', '--email', kHostEmail], {
    env,
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  const h = { process: child, out: '', hostHome: home, code: '', devicePassword: '' };
  h.statuses = () => h.out.split('\n').filter((l) => l && !l.startsWith('device_code='));
  child.stdout.on('data', (d) => (h.out += d));
  h.err = '';
  child.stderr.on('data', (d) => (h.err += d));
  const identity = /^device_code=(\d{9}) password=(\S+)$/m;
  await until('the host to be reachable', () => h.statuses().at(-1) === '可被连接' && identity.test(h.out), 60000);
  [, h.code, h.devicePassword] = h.out.match(identity);
  return h;
}

async function stopHost(h) {
  if (!h) return;
  if (h.process.exitCode === null) {
    h.process.kill('SIGTERM');
    await new Promise((r) => h.process.once('exit', r));
  }
  rmSync(h.hostHome, { recursive: true, force: true });
  // A sanitizer finding in the host fails the test that caused it.
  assert.ok(!/runtime error: |ERROR: AddressSanitizer|ERROR: LeakSanitizer/.test(h.err), h.err);
  assert.equal(h.process.exitCode, 0, h.err.slice(-2000));
}

const hostStatuses = () => host.statuses();

before(async () => {
  xvfb = await startXvfb();
  x11(xvfb.display, 'xsetroot', ['-solid', `rgb:${kColour.map((c) => c.toString(16).padStart(2, '0')).join('/')}`]);
  cloud = await startCloud();
  const reply = await fetch(cloud.base + '/api/v1/auth/register', {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ email: kHostEmail, password: kHostPassword, name: 'host' }),
  });
  assert.equal(reply.status, 200, await reply.text());

  xvfb2 = await startXvfb();
  x11(xvfb2.display, 'xsetroot', ['-solid', `rgb:${kColour2.map((c) => c.toString(16).padStart(2, '0')).join('/')}`]);
  host = await startHost(xvfb.display);
  host2 = await startHost(xvfb2.display);
  ({ hostHome, code, devicePassword } = host);

  browser = await puppeteer.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      // Plain host candidates: the host cannot resolve the browser's mDNS names.
      '--disable-features=WebRtcHideLocalIpsWithMdns',
      '--autoplay-policy=no-user-gesture-required',
    ],
    env: { ...process.env, DISPLAY: '' },
  });
});

after(async () => {
  await browser?.close();
  await stopHost(host);
  await stopHost(host2);
  if (cloud) assert.equal(await cloud.stop(), 0, cloud.log());
  xvfb?.process.kill();
  xvfb2?.process.kill();
});

// The centre pixel of the remote picture as the page decodes it.
const pictureColour = (page) =>
  page.evaluate(() => {
    const v = document.querySelector('[data-role=viewer]:not([hidden]) video');
    if (!v || v.videoWidth === 0) return null;
    const c = document.createElement('canvas');
    c.width = v.videoWidth;
    c.height = v.videoHeight;
    const g = c.getContext('2d');
    g.drawImage(v, 0, 0);
    const d = g.getImageData(Math.floor(c.width / 2), Math.floor(c.height / 2), 1, 1).data;
    return { rgb: [d[0], d[1], d[2]], width: v.videoWidth, height: v.videoHeight };
  });

// HALVOREN_WEB_SHOTS=DIR keeps a picture of each screen the journey passes, for review.
const shot = async (page, name) => {
  const dir = process.env.HALVOREN_WEB_SHOTS;
  if (dir) await page.screenshot({ path: join(dir, `web-${name}.png`) });
};

const byPlaceholder = (page, text) => page.waitForSelector(`input[placeholder="${text}"]`, { visible: true });
const button = (page, text) => page.waitForSelector(`::-p-xpath(//button[normalize-space(.)="${text}" or @aria-label="${text}"])`, { visible: true });

test('sign up, sign in, view and drive a host, hang up', async () => {
  const page = await browser.newPage();
  const consoleErrors = [];
  // Refused calls (the wrong password below) show as failed loads; anything else is a fault.
  page.on('console', (m) => m.type() === 'error' && !m.text().startsWith('Failed to load resource') && consoleErrors.push(m.text()));
  // Nothing the page loads comes from anywhere but its own origin.
  const foreign = [];
  page.on('request', (r) => !r.url().startsWith(cloud.base + '/') && !/^(data|blob):/.test(r.url()) && foreign.push(r.url()));
  page.on('pageerror', (e) => consoleErrors.push(String(e)));
  const loadStart = Date.now();
  await page.goto(cloud.base + '/', { waitUntil: 'load' });
  await shot(page, 'login');

  // Register, then sign out and in again.
  await (await button(page, '没有账号？注册')).click();
  await (await byPlaceholder(page, '昵称')).type('网页');
  await (await byPlaceholder(page, '邮箱')).type(kViewerEmail);
  await (await byPlaceholder(page, '密码')).type(kViewerPassword);
  await (await button(page, '注册')).click();
  await button(page, '立即连接');
  await (await button(page, '退出')).click();
  await (await byPlaceholder(page, '邮箱')).type(kViewerEmail);
  await (await byPlaceholder(page, '密码')).type('wrong-password');
  await (await button(page, '登录')).click();
  await page.waitForFunction(() => document.querySelector('[data-role=login-error]')?.textContent === '邮箱或密码错误');
  const passwordField = await byPlaceholder(page, '密码');
  await passwordField.click({ count: 3 });
  await passwordField.type(kViewerPassword);
  await (await button(page, '登录')).click();

  // The code is grouped as it is typed.
  const codeField = await byPlaceholder(page, '123 456 789');
  await codeField.type(code);
  assert.equal(await codeField.evaluate((e) => e.value), `${code.slice(0, 3)} ${code.slice(3, 6)} ${code.slice(6)}`);
  await (await byPlaceholder(page, '验证码')).type(devicePassword);
  await shot(page, 'home');
  const connectAt = Date.now();
  await (await button(page, '立即连接')).click();

  await page.waitForSelector('[data-role=viewer][data-phase=connected]', { timeout: 60000 });
  // The host's screen shows in the page.
  const seen = await until('the host colour in the picture', async () => {
    const c = await pictureColour(page);
    return c && c.rgb.every((v, i) => Math.abs(v - kColour[i]) <= 24) ? c : null;
  });
  const firstFrameMs = Date.now() - connectAt;
  await shot(page, 'viewer');
  // The code is remembered in the browser, the device password not (it was not asked for).
  const recents = await page.evaluate(() => JSON.parse(localStorage.getItem('halvoren_recent_remotes') ?? '[]'));
  assert.deepEqual(recents.map((r) => [r.code, r.password]), [[code, undefined]]);
  assert.deepEqual([seen.width, seen.height], [kWidth, kHeight]);
  assert.ok(hostStatuses().at(-1) !== '可被连接', host.out);

  // A click lands where it was aimed on the host (the picture is letterboxed in the page).
  // Where host pixel (x, y) is in the page now (the picture moves when the toolbar rows change).
  const aim = async (x, y) => {
    const box = await (await page.$('[data-role=viewer]:not([hidden]) [data-role=stage]')).boundingBox();
    const scale = Math.min(box.width / kWidth, box.height / kHeight);
    return {
      x: box.x + (box.width - kWidth * scale) / 2 + (x + 0.5) * scale,
      y: box.y + (box.height - kHeight * scale) / 2 + (y + 0.5) * scale,
    };
  };
  const clickAt = async (x, y) => {
    const p = await aim(x, y);
    await page.mouse.click(p.x, p.y);
  };
  const target = { x: 160, y: 360 };
  await clickAt(target.x, target.y);
  await until('the host pointer at the click', () => {
    const m = x11(xvfb.display, 'xdotool', ['getmouselocation']).match(/x:(\d+) y:(\d+)/);
    return m && Math.abs(+m[1] - target.x) <= 1 && Math.abs(+m[2] - target.y) <= 1;
  });

  // Typed keys reach a window on the host: letters, a shifted symbol, Enter, Control+A.
  const xev = spawn('xev', ['-geometry', `${kWidth}x${kHeight}+0+0`, '-event', 'keyboard', '-event', 'button'], {
    env: { ...process.env, DISPLAY: xvfb.display },
    stdio: ['ignore', 'pipe', 'ignore'],
  });
  let xevOut = '';
  xev.stdout.on('data', (d) => (xevOut += d));
  try {
    await until('the key window on the host', () => {
      try {
        return x11(xvfb.display, 'xdotool', ['search', '--name', 'Event Tester']).trim().length > 0;
      } catch {
        return false;
      }
    });
    // The window sits under the host pointer, so it has the keyboard.
    // As a person types it: Shift held for the capital and the "!".
    await page.keyboard.down('Shift');
    await page.keyboard.press('KeyH');
    await page.keyboard.up('Shift');
    await page.keyboard.press('KeyI');
    await page.keyboard.down('Shift');
    await page.keyboard.press('Digit1');
    await page.keyboard.up('Shift');
    await page.keyboard.press('Enter');
    await page.keyboard.down('Control');
    await page.keyboard.press('a');
    await page.keyboard.up('Control');
    const pressed = () =>
      [...xevOut.matchAll(/KeyPress event[^]*?state (0x[0-9a-f]+), keycode \d+ \(keysym 0x[0-9a-f]+, (\w+)\)/g)].map((m) =>
        m[2] === 'a' && (parseInt(m[1], 16) & 4) !== 0 ? 'Control+a' : m[2],
      );
    const wanted = ['H', 'i', 'exclam', 'Return', 'Control+a'];
    const typed = () => pressed().filter((k) => !/^(Shift|Control)_[LR]$/.test(k));
    await until('the typed keys on the host', () => JSON.stringify(typed()) === JSON.stringify(wanted), 15000).catch((e) => {
      throw new Error(`${e.message}: got ${JSON.stringify(typed())} from ${xevOut.slice(-3000)}`);
    });

    // View-only: clicks stay in the page. The host window sees only the click made after
    // control came back.
    const presses = () => [...xevOut.matchAll(/ButtonPress event[^]*?root:\((-?\d+),(-?\d+)\)/g)].map((m) => [+m[1], +m[2]]);
    const before = presses().length;
    await (await button(page, '只看不控')).click();
    await page.waitForSelector('[data-role=viewer]:not(.controlling)');
    await clickAt(500, 100);
    await (await button(page, '当前：只看不控（点击恢复控制）')).click();
    await page.waitForSelector('[data-role=viewer].controlling');
    await clickAt(320, 240);
    await until('the click after view-only on the host', () => presses().length > before);
    assert.deepEqual(presses().slice(before), [[320, 240]]);
  } finally {
    xev.kill();
  }

  // Files to the host: one dropped on the picture, one through the picker; both arrive whole.
  const received = join(hostHome, 'Downloads', 'Halvoren');
  const dropped = randomBytes(200000);
  await page.evaluate(async (b64) => {
    const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
    const dt = new DataTransfer();
    dt.items.add(new File([bytes], 'dropped.bin'));
    const stage = document.querySelector('[data-role=stage]');
    stage.dispatchEvent(new DragEvent('dragover', { dataTransfer: dt, bubbles: true, cancelable: true }));
    stage.dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true }));
  }, dropped.toString('base64'));
  await until('the dropped file on the host', () => existsSync(join(received, 'dropped.bin')) && readFileSync(join(received, 'dropped.bin')).equals(dropped), 30000);
  const picked = join(hostHome, '选中的文件.txt');
  writeFileSync(picked, 'from the picker ✓\n'.repeat(5000));
  await (await page.$('[data-role=file-picker]')).uploadFile(picked);
  await until('the picked file on the host', () => existsSync(join(received, '选中的文件.txt')) && readFileSync(join(received, '选中的文件.txt')).equals(readFileSync(picked)), 30000);

  // The host's screens: the menu lists what the host offers and a choice is answered.
  await (await button(page, '切换屏幕源')).click();
  const source = await page.waitForSelector('.source-menu button[role=menuitem]', { visible: true });
  const sourceName = await source.evaluate((e) => e.textContent);
  assert.ok(sourceName);
  assert.equal(await page.$eval('[data-role=viewer]', (e) => e.dataset.source), sourceName);
  await source.click();
  await page.waitForSelector('.source-menu', { hidden: true });

  // Full screen and back.
  await (await button(page, '全屏')).click();
  await page.waitForFunction(() => document.fullscreenElement?.dataset.role === 'viewer');
  await (await button(page, '退出全屏')).click();
  await page.waitForFunction(() => document.fullscreenElement === null);

  // A file the host sends comes to the page as a download with the same bytes. The headless host
  // sends a file on its own when its clipboard holds a text too long for one message.
  const longText = '被控端的长文本 ' + randomBytes(60000).toString('hex');
  const copy = spawn('xclip', ['-i', '-selection', 'clipboard'], { env: { ...process.env, DISPLAY: xvfb.display }, stdio: ['pipe', 'ignore', 'ignore'] });
  copy.stdin.end(longText);
  const downloads = mkdtempSync(join(tmpdir(), 'halvoren-web-downloads-'));
  try {
    const link = await page.waitForSelector('a[data-role=download][download$=".txt"]', { timeout: 30000 });
    const name = await link.evaluate((e) => e.getAttribute('download'));
    const cdp = await page.createCDPSession();
    await cdp.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: downloads });
    await link.click();
    const saved = join(downloads, name);
    await until('the download', () => existsSync(saved) && readFileSync(saved, 'utf8') === longText, 15000);
  } finally {
    copy.kill();
    rmSync(downloads, { recursive: true, force: true });
  }

  // A tap on a touch screen is a click where the finger was.
  const tap = await aim(100, 50);
  await page.touchscreen.tap(tap.x, tap.y);
  await until('the host pointer at the tap', () => {
    const m = x11(xvfb.display, 'xdotool', ['getmouselocation']).match(/x:(\d+) y:(\d+)/);
    return m && Math.abs(+m[1] - 100) <= 1 && Math.abs(+m[2] - 50) <= 1;
  });

  // The clipboard both ways: pushed from the page on the button, taken from the host when it
  // changes there.
  await browser.defaultBrowserContext().overridePermissions(cloud.base, ['clipboard-read', 'clipboard-write', 'clipboard-sanitized-write']);
  await page.evaluate(() => navigator.clipboard.writeText('网页的剪贴板 ✓'));
  await (await button(page, '同步剪贴板（文本/图片）')).click();
  await until('the page clipboard on the host', () => {
    try {
      return x11(xvfb.display, 'xclip', ['-o', '-selection', 'clipboard']) === '网页的剪贴板 ✓';
    } catch {
      return false;
    }
  });
  const xclip = spawn('xclip', ['-i', '-selection', 'clipboard'], { env: { ...process.env, DISPLAY: xvfb.display }, stdio: ['pipe', 'ignore', 'ignore'] });
  xclip.stdin.end('被控端的剪贴板');
  try {
    await until('the host clipboard in the browser', () => page.evaluate(() => navigator.clipboard.readText()).then((t) => t === '被控端的剪贴板'), 15000, 200);
  } finally {
    xclip.kill();
  }

  // A picture on the clipboard, both ways (its size tells the pictures apart).
  const drawPng = (w, h) =>
    page.evaluate(async (w, h) => {
      const c = document.createElement('canvas');
      c.width = w;
      c.height = h;
      const g = c.getContext('2d');
      g.fillStyle = '#c03';
      g.fillRect(0, 0, w, h);
      const blob = await new Promise((r) => c.toBlob(r, 'image/png'));
      const bytes = new Uint8Array(await blob.arrayBuffer());
      return btoa(String.fromCharCode(...bytes));
    }, w, h);
  const pngSize = (buf) => (buf.length > 24 && buf.readUInt32BE(12) === 0x49484452 ? [buf.readUInt32BE(16), buf.readUInt32BE(20)] : null);
  const picture = await drawPng(40, 30);
  await page.evaluate(async (b64) => {
    const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
    await navigator.clipboard.write([new ClipboardItem({ 'image/png': new Blob([bytes], { type: 'image/png' }) })]);
  }, picture);
  await (await button(page, '同步剪贴板（文本/图片）')).click();
  await until('the page picture on the host clipboard', () => {
    try {
      const png = execFileSync('xclip', ['-o', '-selection', 'clipboard', '-t', 'image/png'], { env: { ...process.env, DISPLAY: xvfb.display } });
      return JSON.stringify(pngSize(png)) === '[40,30]';
    } catch {
      return false;
    }
  });
  const hostPicture = spawn('xclip', ['-i', '-selection', 'clipboard', '-t', 'image/png'], { env: { ...process.env, DISPLAY: xvfb.display }, stdio: ['pipe', 'ignore', 'ignore'] });
  hostPicture.stdin.end(Buffer.from(await drawPng(20, 10), 'base64'));
  try {
    await until('the host picture in the browser clipboard', () =>
      page.evaluate(async () => {
        for (const item of await navigator.clipboard.read()) {
          if (!item.types.includes('image/png')) continue;
          const bitmap = await createImageBitmap(await item.getType('image/png'));
          return bitmap.width === 20 && bitmap.height === 10;
        }
        return false;
      }), 15000, 200);
  } finally {
    hostPicture.kill();
  }

  // Reconnect: a new session to the same host, the picture back.
  const firstSession = await page.$eval('[data-role=viewer]', (e) => e.dataset.session);
  assert.ok(firstSession);
  await (await button(page, '重新连接')).click();
  await page.waitForSelector(`[data-role=viewer][data-phase=connected]:not([data-session="${firstSession}"])`, { timeout: 60000 });
  await until('the host colour after reconnecting', async () => {
    const c = await pictureColour(page);
    return c && c.rgb.every((v, i) => Math.abs(v - kColour[i]) <= 24);
  });

  // A second tab to a second host, while the first stays connected.
  await (await button(page, '返回主页（保持连接）')).click();
  const code2 = await byPlaceholder(page, '123 456 789');
  await code2.type(host2.code);
  await (await byPlaceholder(page, '验证码')).type(host2.devicePassword);
  await (await button(page, '立即连接')).click();
  await page.waitForSelector(`[data-role=viewer][data-code="${host2.code}"][data-phase=connected]`, { timeout: 60000 });
  await until('the second host colour in the picture', async () => {
    const c = await pictureColour(page);
    return c && c.rgb.every((v, i) => Math.abs(v - kColour2[i]) <= 24);
  });
  assert.equal(await page.$eval(`[data-role=viewer][data-code="${code}"]`, (e) => e.dataset.phase), 'connected');
  assert.equal((await page.$$('.tab-strip .tab-label')).length, 2);
  await shot(page, 'two-tabs');

  // Hang up each: the hosts are reachable again and the page is back home.
  await (await page.waitForSelector('[data-role=viewer]:not([hidden]) button[aria-label="断开"]', { visible: true })).click();
  await until('the second host reachable again', () => host2.statuses().at(-1) === '可被连接', 30000);
  await page.waitForSelector(`[data-role=viewer][data-code="${code}"]:not([hidden])`);
  await until('the first host colour back in the picture', async () => {
    const c = await pictureColour(page);
    return c && c.rgb.every((v, i) => Math.abs(v - kColour[i]) <= 24);
  });
  await (await page.waitForSelector('[data-role=viewer]:not([hidden]) button[aria-label="断开"]', { visible: true })).click();
  await until('the host reachable again', () => hostStatuses().at(-1) === '可被连接', 30000);
  await button(page, '立即连接');
  assert.deepEqual(consoleErrors, []);
  assert.deepEqual(foreign, []);
  console.log(`web_first_frame_ms=${firstFrameMs} (page load to connect: ${connectAt - loadStart} ms)`);
});
