// The page host's bridge refuses what the program's refuses: calls without
// this run's key, from a page of another origin, or addressed to another
// host name. None of them reaches a command.
import assert from 'node:assert/strict';
import http from 'node:http';
import { fullstackTest } from './support/world.mjs';

// One raw request to the page host, headers exactly as given.
function request(url, { method = 'GET', headers = {}, body } = {}) {
  return new Promise((resolve, reject) => {
    const req = http.request(url, { method, headers, setHost: !('Host' in headers) }, (res) => {
      let text = '';
      res.setEncoding('utf8');
      res.on('data', (d) => { text += d; });
      res.on('end', () => resolve({ status: res.statusCode, text }));
      // An event stream that was let through would not end by itself.
      if (res.headers['content-type']?.startsWith('text/event-stream')) {
        res.destroy();
        resolve({ status: res.statusCode, text: 'an event stream' });
      }
    });
    req.on('error', reject);
    req.end(body);
  });
}

async function runKey(w) {
  const html = (await request(w.hostUrl)).text;
  return html.match(/\("([0-9a-f]{64})", function \(bridge\)/)[1];
}

const telemetryValue = (w) => w.registryValue('HKCU\\SOFTWARE\\Velmora', 'TelemetryEnabled');

fullstackTest('calls without the key, from another origin or for another host are refused', async (w) => {
  const key = await runKey(w);
  const port = new URL(w.hostUrl).port;
  const call = (over) => JSON.stringify({ kind: 'invoke', id: 1, name: 'telemetry_set_enabled',
    args: { enabled: false }, key, ...over });
  const json = { 'Content-Type': 'application/json' };
  const own = { ...json, Origin: w.hostOrigin };
  const cases = [
    { what: 'a wrong key', headers: own, body: call({ key: 'f'.repeat(64) }), status: 403, says: 'without this run\'s key' },
    { what: 'no key', headers: own, body: call({ key: undefined }), status: 403, says: 'without this run\'s key' },
    { what: 'another origin', headers: { ...json, Origin: 'http://127.0.0.1:1' }, body: call(), status: 403,
      says: 'from another origin' },
    { what: 'no origin', headers: json, body: call(), status: 403, says: 'from another origin' },
    { what: 'another host name', headers: { ...own, Host: `velmora.example:${port}` }, body: call(), status: 403,
      says: 'not addressed to this page host' },
    { what: 'not JSON', headers: { 'Content-Type': 'text/plain', Origin: w.hostOrigin }, body: call(), status: 415,
      says: 'not JSON' },
  ];
  for (const c of cases) {
    // The page's own event stream is the first one opened.
    const res = await request(`${w.hostUrl}__velmora/call?stream=1`, { method: 'POST', headers: c.headers,
      body: c.body });
    assert.equal(res.status, c.status, c.what);
    assert.match(res.text, new RegExp(c.says), c.what);
  }
  const streams = [
    { what: 'a wrong key', path: `__velmora/events?key=${'0'.repeat(64)}`, headers: {} },
    { what: 'another site', path: `__velmora/events?key=${key}`, headers: { 'Sec-Fetch-Site': 'cross-site' } },
    { what: 'another origin', path: `__velmora/events?key=${key}`, headers: { Origin: 'http://127.0.0.1:1' } },
  ];
  for (const s of streams) {
    const res = await request(w.hostUrl + s.path, { headers: s.headers });
    assert.equal(res.status, 403, `event stream with ${s.what}`);
  }
  // The page's own calls still go through.
  await w.page.click('#open-feedback-top');
  await w.page.locator('#fb-telemetry-toggle').uncheck();
  await w.waitFor(async () => (await telemetryValue(w))?.data === 0, 'TelemetryEnabled 0 from the page');
});

fullstackTest('a page of another origin holding the key cannot call', async (w) => {
  const key = await runKey(w);
  // Another origin on this machine: a port of its own.
  const server = http.createServer((req, res) => {
    res.writeHead(200, { 'Content-Type': 'text/html' });
    res.end('<!DOCTYPE html><title>other</title>');
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const other = `http://127.0.0.1:${server.address().port}`;
  await w.context.route(`${other}/**`, (route) => route.continue());
  const page = await w.context.newPage();
  await page.goto(`${other}/`);
  const outcome = await page.evaluate(async ({ host, key: k }) => {
    const body = JSON.stringify({ kind: 'invoke', id: 1, name: 'telemetry_set_enabled',
      args: { enabled: false }, key: k });
    const out = {};
    // A simple request is sent without asking first; its answer is opaque.
    await fetch(`${host}__velmora/call?stream=1`, { method: 'POST', mode: 'no-cors', body });
    // A JSON call needs the host's consent first, which it never gives.
    out.json = await fetch(`${host}__velmora/call?stream=1`, {
      method: 'POST', headers: { 'Content-Type': 'application/json' }, body,
    }).then(() => 'answered', (e) => `failed: ${e.message}`);
    out.stream = await new Promise((resolve) => {
      const source = new EventSource(`${host}__velmora/events?key=${k}`);
      source.onopen = () => { source.close(); resolve('open'); };
      source.onerror = () => { source.close(); resolve('refused'); };
    });
    return out;
  }, { host: w.hostUrl, key });
  assert.deepEqual(outcome, { json: 'failed: Failed to fetch', stream: 'refused' });
  await w.waitFor(() => w.hostOutput().includes('refused: a call from another origin'), 'the refusal noted');
  assert.match(w.hostOutput(), /refused: an event stream for another (origin|site)/);
  assert.equal(await telemetryValue(w), null, 'no command ran');
  await page.close();
  await new Promise((resolve) => server.close(resolve));
});
