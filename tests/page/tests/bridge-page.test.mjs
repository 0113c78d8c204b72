// The program's own page half of the bridge (native/src/main/bridge_page.js,
// the script the program and the page host run), read from its source and
// run in Chromium over a scripted transport: it keeps the promises that the
// bridge mock of the other tests keeps (support/bridge-mock.mjs), so what
// those tests find of the page holds with the real bridge.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { launchBrowser } from './support/session.mjs';
import { repoRoot } from './support/paths.mjs';

const PAGE_HALF = path.join(repoRoot, 'native', 'src', 'main', 'bridge_page.js');
const ORIGIN = 'http://bridge.test';

// A transport that keeps every message in window.__sent and lets the test
// deliver, lose the connection, and make sends fail; with dialogs: true it
// shows dialogs itself (as the page host's does) and answers window.__dialogAnswer.
const TRANSPORT = `function (bridge) {
  window.__sent = [];
  window.__bridge = bridge;
  window.__failSends = null;
  window.__texts = [];
  var t = {
    send: function (text) {
      window.__texts.push(text);
      window.__sent.push(JSON.parse(text));
      if (window.__failSends === 'throw') throw new Error('no way to native code');
      if (window.__failSends === 'reject') return Promise.reject('page host answered 409');
    }
  };
  if (window.__dialogs) {
    t.ask = function (text, o) { window.__sent.push({ dialog: 'ask', text: text, options: o }); return Promise.resolve(true); };
    t.message = function (text, o) { window.__sent.push({ dialog: 'message', text: text, options: o }); return Promise.resolve(null); };
  }
  return t;
}`;

let browser;
let half;
before(async () => {
  browser = await launchBrowser();
  half = (await readFile(PAGE_HALF, 'utf8')).trimEnd();
});
after(async () => {
  await browser.close();
});

async function open({ dialogs = false } = {}) {
  const page = await browser.newPage();
  await page.route(`${ORIGIN}/**`, (route) =>
    route.fulfill({ status: 200, contentType: 'text/html', body: '<!DOCTYPE html><title>bridge</title>' }));
  const flag = dialogs ? 'window.__dialogs = true;\n' : '';
  await page.addInitScript({ content: `${flag}${half}('k3y', ${TRANSPORT});` });
  await page.goto(`${ORIGIN}/`);
  return page;
}

// What was sent, each request's id given as its distance from the first
// request's (ids start anywhere; a log message has id 0).
async function sent(page) {
  const all = await page.evaluate(() => window.__sent);
  const first = all.find((m) => m.id)?.id;
  return all.map((m) => (m.id ? { ...m, id: m.id - first } : m));
}
const firstId = (page) => page.evaluate(() => window.__sent.find((m) => m.id).id);
const deliver = (page, m) => page.evaluate((x) => window.__VELMORA_NATIVE__.deliver(x), m);

test('calls are numbered messages with the key; deliveries settle them, in any order', async () => {
  const page = await open();
  await page.evaluate(() => {
    const b = window.__VELMORA__;
    window.__out = [];
    const keep = (p) => p.then((v) => window.__out.push(['ok', v]), (e) => window.__out.push(['err', e]));
    keep(b.invoke('app_get_version'));
    keep(b.invoke('dismiss_plugin', { name: 'x' }));
    keep(b.shell.open('https://velmora.example/'));
  });
  assert.deepEqual(await sent(page), [
    { kind: 'invoke', name: 'app_get_version', args: {}, id: 0, key: 'k3y' },
    { kind: 'invoke', name: 'dismiss_plugin', args: { name: 'x' }, id: 1, key: 'k3y' },
    { kind: 'open', url: 'https://velmora.example/', id: 2, key: 'k3y' },
  ]);
  // The key and the id lead every message, so that native code can answer
  // one it cannot read whole.
  for (const text of await page.evaluate(() => window.__texts)) assert.match(text, /^\{"key":"k3y","id":\d+,/);
  const id = await firstId(page);
  assert.ok(Number.isSafeInteger(id + 1e6) && id >= 1, `first id ${id}`);
  await deliver(page, ['settle', id + 1, false, 'invalid args']);
  await deliver(page, ['settle', id, true, '0.2.26']);
  await deliver(page, ['settle', id, true, 'again']);  // settled once only
  await deliver(page, ['settle', id + 2, true, null]);
  await deliver(page, ['settle', id + 99, true, 'nobody']);
  await deliver(page, ['settle', 1, true, 'nobody']);
  assert.deepEqual(await page.evaluate(() => window.__out),
    [['err', 'invalid args'], ['ok', '0.2.26'], ['ok', null]]);
  await page.close();
});

test('listeners get event payloads until they stop listening', async () => {
  const page = await open();
  await page.evaluate(async () => {
    window.__got = [];
    const b = window.__VELMORA__;
    window.__stop = await b.listen('tray-menu-show-tab', (p) => window.__got.push(['a', p]));
    await b.listen('tray-menu-show-tab', (p) => window.__got.push(['b', p]));
  });
  await deliver(page, ['emit', 'tray-menu-show-tab', 'plugins']);
  await deliver(page, ['emit', 'other', 1]);
  await page.evaluate(() => window.__stop());
  await deliver(page, ['emit', 'tray-menu-show-tab', 'feishu']);
  assert.deepEqual(await page.evaluate(() => window.__got), [['a', 'plugins'], ['b', 'plugins'], ['b', 'feishu']]);
  // Listening sends nothing to native code.
  assert.deepEqual(await sent(page), []);
  await page.close();
});

test('dialogs go to native code with their title and kind, or to the host\'s own dialogs', async () => {
  const native = await open();
  await native.evaluate(() => {
    window.__asked = window.__VELMORA__.dialog.ask('确定？', { title: '上帝模式', kind: 'warning' });
    window.__VELMORA__.dialog.message('好', {});
  });
  assert.deepEqual(await sent(native), [
    { kind: 'ask', text: '确定？', title: '上帝模式', dialogKind: 'warning', id: 0, key: 'k3y' },
    { kind: 'message', text: '好', title: '', dialogKind: '', id: 1, key: 'k3y' },
  ]);
  await deliver(native, ['settle', await firstId(native), true, true]);
  assert.equal(await native.evaluate(() => window.__asked), true);
  await native.close();

  const own = await open({ dialogs: true });
  assert.equal(await own.evaluate(() => window.__VELMORA__.dialog.ask('确定？', { title: 't', kind: 'info' })), true);
  assert.deepEqual(await sent(own), [{ dialog: 'ask', text: '确定？', options: { title: 't', kind: 'info' } }]);
  await own.close();
});

test('a message that cannot be sent rejects its call; a lost connection rejects what waits', async () => {
  const page = await open();
  const outcome = await page.evaluate(async () => {
    const b = window.__VELMORA__;
    const text = (p) => p.then((v) => `ok ${v}`, (e) => `err ${e}`);
    window.__failSends = 'throw';
    const thrown = await text(b.invoke('a'));
    window.__failSends = 'reject';
    const rejected = await text(b.invoke('b'));
    window.__failSends = null;
    const waiting = text(b.invoke('c'));
    window.__bridge.lost('native bridge connection lost');
    return [thrown, rejected, await waiting];
  });
  assert.deepEqual(outcome, ['err no way to native code', 'err page host answered 409', 'err native bridge connection lost']);
  await page.close();
});

test('the bridge cannot be replaced, and the page\'s unhandled errors go to native code\'s log', async () => {
  const page = await open();
  const replaced = await page.evaluate(() => {
    try { window.__VELMORA__ = {}; } catch (e) { /* strict callers throw */ }
    try { window.__VELMORA__.invoke = null; } catch (e) { /* frozen */ }
    return typeof window.__VELMORA__.invoke;
  });
  assert.equal(replaced, 'function');
  await page.evaluate(() => { Promise.reject(new Error('boom')); });
  await page.waitForFunction(() => window.__sent.some((m) => m.kind === 'log'));
  assert.deepEqual((await sent(page)).filter((m) => m.kind === 'log'),
    [{ kind: 'log', id: 0, text: 'unhandled rejection: boom', key: 'k3y' }]);
  await page.close();
});

// A reload while a request is out: the new document's requests are numbered
// apart from the old one's, so an answer that native code made for the old
// document (and hands to whatever document is shown) settles nothing.
test('after a reload, an answer for the document before settles nothing', async () => {
  const page = await open();
  await page.evaluate(() => { window.__VELMORA__.invoke('account_status'); });
  const old = await firstId(page);
  await page.reload();
  await page.evaluate(() => {
    window.__out = [];
    window.__VELMORA__.invoke('account_usage_logs', { days: 7 }).then((v) => window.__out.push(['ok', v]),
      (e) => window.__out.push(['err', e]));
  });
  const now = await firstId(page);
  assert.notEqual(now, old);
  await deliver(page, ['settle', old, true, { logged_in: true }]);
  assert.deepEqual(await page.evaluate(() => window.__out), []);
  await deliver(page, ['settle', now, true, []]);
  assert.deepEqual(await page.evaluate(() => window.__out), [['ok', []]]);
  // Each document draws its own start: many loads, no two alike.
  const starts = new Set([old, now]);
  for (let i = 0; i < 8; i += 1) {
    await page.reload();
    await page.evaluate(() => { window.__VELMORA__.invoke('app_get_version'); });
    starts.add(await firstId(page));
  }
  assert.equal(starts.size, 10);
  await page.close();
});

// A lone UTF-16 surrogate (half of an emoji) cannot be read as UTF-8 text by
// native code; the page half sends U+FFFD in its place, in values and in
// member names alike, and leaves whole emoji alone.
test('texts with a lone surrogate are sent as well-formed text', async () => {
  const page = await open();
  await page.evaluate(() => {
    window.__VELMORA__.invoke('submit_feedback', {
      description: 'a\ud83d b \ude00c 😀 \ud83d\ud83d', userId: null,
      nested: [{ ['k\udbff']: ['\udfff'] }],
    });
    window.__VELMORA__.dialog.message('x\ud800', { title: 't\udc00' });
  });
  const texts = await page.evaluate(() => window.__texts);
  for (const text of texts) {
    assert.equal(/\\ud[89a-f]/i.test(text), false, text);
    assert.equal(text.isWellFormed(), true);
  }
  const [call, dialog] = await sent(page);
  assert.deepEqual(call.args, {
    description: 'a\ufffd b \ufffdc 😀 \ufffd\ufffd', userId: null, nested: [{ 'k\ufffd': ['\ufffd'] }],
  });
  assert.deepEqual([dialog.text, dialog.title], ['x\ufffd', 't\ufffd']);
  await page.close();
});
