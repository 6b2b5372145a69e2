// halvoren-cloud serves the viewer at its root: the page and every asset it names, with their
// types, gzip where it pays, caching by content hash, the strict policy, and nothing with --no-web.
import assert from 'node:assert/strict';
import http from 'node:http';
import { after, before, describe, test } from 'node:test';
import { gunzipSync } from 'node:zlib';
import { startCloud } from './cloud_process.mjs';

function get(base, path, headers = {}) {
  return new Promise((resolve, reject) => {
    http
      .get(base + path, { headers }, (res) => {
        const chunks = [];
        res.on('data', (c) => chunks.push(c));
        res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body: Buffer.concat(chunks) }));
      })
      .on('error', reject);
  });
}

const decoded = (r) => (r.headers['content-encoding'] === 'gzip' ? gunzipSync(r.body) : r.body);

describe('the cloud serves the viewer', () => {
  let cloud;
  before(async () => (cloud = await startCloud()));
  after(async () => assert.equal(await cloud.stop(), 0, cloud.log()));

  test('the page, its assets and their headers', async () => {
    const page = await get(cloud.base, '/', { 'Accept-Encoding': 'gzip, deflate, br' });
    assert.equal(page.status, 200);
    assert.equal(page.headers['content-type'], 'text/html; charset=utf-8');
    assert.equal(page.headers['content-encoding'], 'gzip');
    assert.equal(page.headers['vary'], 'Accept-Encoding');
    assert.equal(page.headers['cache-control'], 'no-cache');
    assert.equal(page.headers['x-content-type-options'], 'nosniff');
    const csp = page.headers['content-security-policy'];
    for (const directive of ["default-src 'none'", "script-src 'self'", "style-src 'self'", "font-src 'self'", "connect-src 'self'", "frame-ancestors 'none'"])
      assert.ok(csp.includes(directive), `${directive} in ${csp}`);
    assert.ok(!/unsafe-inline|unsafe-eval|https?:/.test(csp), csp);
    const html = decoded(page).toString();
    assert.match(html, /lang="zh-CN"/);
    // Nothing from another origin, nothing inline.
    assert.ok(!/(src|href)="(https?:)?\/\//.test(html), html);
    assert.ok(!/<script>|<style>|style=/.test(html), html);

    const assets = [...html.matchAll(/(?:src|href)="(\/assets\/[^"]+)"/g)].map((m) => m[1]);
    assert.equal(assets.length, 3, html);
    const css = assets.find((a) => a.endsWith('.css'));
    const cssText = decoded(await get(cloud.base, css, { 'Accept-Encoding': 'gzip' })).toString();
    const fonts = [...cssText.matchAll(/url\("?([^)"]+)"?\)/g)].map((m) => new URL(m[1], 'http://x' + css).pathname);
    assert.ok(fonts.length >= 1 && fonts.every((f) => f.endsWith('.woff')), cssText);

    const types = { '.js': 'text/javascript; charset=utf-8', '.css': 'text/css; charset=utf-8', '.svg': 'image/svg+xml', '.woff': 'font/woff' };
    for (const path of [...assets, ...fonts]) {
      const ext = path.slice(path.lastIndexOf('.'));
      const r = await get(cloud.base, path, { 'Accept-Encoding': 'gzip' });
      assert.equal(r.status, 200, path);
      assert.equal(r.headers['content-type'], types[ext], path);
      assert.equal(r.headers['cache-control'], 'public, max-age=31536000, immutable', path);
      assert.ok(r.headers['content-security-policy'], path);
      // Fonts are compressed already; text goes out gzipped.
      assert.equal(r.headers['content-encoding'], ext === '.woff' ? undefined : 'gzip', path);
      // Without gzip the same bytes come plain.
      const plain = await get(cloud.base, path);
      assert.equal(plain.headers['content-encoding'], undefined, path);
      assert.deepEqual(decoded(r), plain.body, path);

      // A cached copy is confirmed without its body.
      const again = await get(cloud.base, path, { 'If-None-Match': r.headers['etag'] });
      assert.equal(again.status, 304, path);
      assert.equal(again.body.length, 0, path);
    }
  });

  test('gzip refused with q=0 is not used; the API and unknown paths are untouched', async () => {
    const page = await get(cloud.base, '/index.html', { 'Accept-Encoding': 'gzip;q=0, identity' });
    assert.equal(page.status, 200);
    assert.equal(page.headers['content-encoding'], undefined);
    assert.match(page.body.toString(), /<main id="app">/);

    const missing = await get(cloud.base, '/assets/nothing-here.js');
    assert.equal(missing.status, 404);
    assert.equal(missing.headers['content-type'], 'application/json');
    const health = await get(cloud.base, '/healthz');
    assert.equal(health.status, 200);
    assert.deepEqual(JSON.parse(health.body), { ok: true });
  });
});

test('--no-web serves no page, the API still answers', async () => {
  const cloud = await startCloud(['--no-web']);
  try {
    const page = await get(cloud.base, '/');
    assert.equal(page.status, 404);
    assert.equal(page.headers['content-security-policy'], undefined);
    assert.equal((await get(cloud.base, '/healthz')).status, 200);
  } finally {
    assert.equal(await cloud.stop(), 0, cloud.log());
  }
});
