// The page's bridge at its edges, against the real core: texts with a lone
// UTF-16 surrogate, a message native code refuses, a reload while a request
// is held at the service, the page's own scripts only, and navigations away
// from the page.
import assert from 'node:assert/strict';
import { fullstackTest } from './support/world.mjs';

// What a call of the page's bridge gave: ['ok', value] or ['err', reason].
// In the page, "<D83D>" in the name, in argument names and in text values
// becomes that UTF-16 unit (made there: a lone surrogate would not survive
// the way to the page), and args "deep:N" become a name nested N arrays deep.
const outcome = (page, name, args) => page.evaluate(([n, a]) => {
  const units = (t) => t.replace(/<([0-9A-F]{4})>/g, (m, h) => String.fromCharCode(parseInt(h, 16)));
  let made = a;
  if (typeof a === 'string' && a.startsWith('deep:')) {
    let v = 'x';
    for (let i = 0; i < Number(a.slice(5)); i += 1) v = [v];
    made = { name: v };
  } else {
    made = Object.fromEntries(Object.entries(a).map(([k, v]) => [units(k), typeof v === 'string' ? units(v) : v]));
  }
  return window.__VELMORA__.invoke(units(n), made).then((v) => ['ok', v], (e) => ['err', String(e)]);
}, [name, args]);

fullstackTest('feedback whose text holds a lone surrogate is sent, with U+FFFD in its place', async (w) => {
  const { page } = w;
  await page.click('#open-feedback-top');
  await page.locator('#fb-step-input').waitFor();
  // Half of an emoji, as a broken paste leaves it.
  await page.evaluate(() => { document.getElementById('fb-desc').value = '白屏 \ud83d 了'; });
  await page.click('#fb-submit');
  await page.locator('#fb-step-done').waitFor();
  const uploads = await w.simFeedback();
  assert.equal(uploads.length, 1);
  assert.equal(uploads[0].parts.find((p) => p.name === 'description').content, '白屏 \ufffd 了');
  assert.equal(await page.locator('#fb-ticket-id').textContent(), uploads[0].ticket_id);
});

fullstackTest('lone surrogates in names and arguments reach the commands; a message too deep is rejected', async (w) => {
  assert.deepEqual(await outcome(w.page, 'no<D83D>pe', {}), ['err', 'command no\ufffdpe not found']);
  assert.deepEqual(await outcome(w.page, 'app_get_version', { 'k<DC00>': 'v<D800>' }), ['ok', '0.2.26']);
  // Deeper than native code reads: refused, and the page is told why.
  const deep = await outcome(w.page, 'dismiss_plugin', 'deep:200');
  assert.equal(deep[0], 'err');
  assert.match(deep[1], /^the program refused the call: a message nested too deeply: /);
  await w.waitFor(() => w.hostOutput().includes('"refused":"a message nested too deeply'), 'the refusal noted');
});

// The page host keeps one bridge per document; the program's views hand
// every answer to whatever document they show. Either way an answer for the
// document before the reload must not settle the new one's requests.
fullstackTest('after a reload, a request held before it does not settle the new document\'s requests', async (w) => {
  const { page } = w;
  // The page's own start-up calls are answered first: one still out at the
  // reload would be rejected (and logged) as the connection goes.
  await page.locator('#acct-view-login').waitFor();
  await w.simPost('/__sim/hold', { method: 'GET', path: '/tray/manifest.json', held: true });
  await w.simPost('/__sim/hold', { method: 'GET', path: '/api/v1/subscriptions/plans', held: true });
  await page.evaluate(() => { window.__VELMORA__.invoke('updater_check', {}); });
  await w.waitFor(async () => (await w.simRequests('/tray/manifest.json')).length === 1, 'the held request');
  await page.reload();
  await page.locator('#version-info').filter({ hasText: /^v/ }).waitFor();
  await page.evaluate(() => {
    window.__plans = window.__VELMORA__.invoke('account_plans', {}).then((v) => ['ok', v], (e) => ['err', String(e)]);
  });
  await w.waitFor(async () => (await w.simRequests('/api/v1/subscriptions/plans')).length === 1, 'the plans request');
  await w.simPost('/__sim/hold', { method: 'GET', path: '/tray/manifest.json', held: false });
  await w.simPost('/__sim/hold', { method: 'GET', path: '/api/v1/subscriptions/plans', held: false });
  const [ok, plans] = await page.evaluate(() => window.__plans);
  assert.equal(ok, 'ok');
  assert.ok(Array.isArray(plans) && plans.length > 0 && 'id' in plans[0], JSON.stringify(plans));
});

// The page holds the bridge with this run's key: no script from another
// site may run in it.
fullstackTest('the page runs only its own scripts, and its policy names no other site for scripts or frames',
  { open: false }, async (w) => {
    const scripts = [];
    w.page.on('request', (r) => { if (r.resourceType() === 'script') scripts.push(r.url()); });
    await w.open();
    assert.deepEqual(scripts.filter((u) => new URL(u).origin !== w.hostOrigin), []);
    const tags = await w.page.$$eval('script[src]', (list) => list.map((s) => s.src));
    assert.deepEqual(tags.filter((u) => new URL(u).origin !== w.hostOrigin), []);
    const policy = (await w.page.request.get(w.hostUrl)).headers()['content-security-policy'];
    const directive = (name) => policy.split(';').map((d) => d.trim().split(/\s+/)).find((d) => d[0] === name).slice(1);
    for (const name of ['script-src', 'frame-src', 'default-src']) {
      const sources = directive(name).filter((s) => !s.startsWith("'nonce-"));
      assert.ok(sources.every((s) => ["'self'", "'unsafe-inline'"].includes(s)), `${name}: ${sources.join(' ')}`);
    }
  });

// As in the program's view: a link followed away from the page goes to the
// system's opener through the scope check; a navigation a script makes is
// cancelled; the page and its bridge stay.
fullstackTest('the page does not leave its origin; a followed link goes to the opener', async (w) => {
  const { page } = w;
  const before = page.url();
  await page.evaluate(() => { location.href = 'https://away.example/by-script'; });
  assert.deepEqual(await outcome(page, 'app_get_version', {}), ['ok', '0.2.26']);
  await page.evaluate(() => {
    for (const [id, href] of [['followed', 'https://velmora.example/followed'], ['scope', 'ftp://velmora.example/x']]) {
      const a = document.createElement('a');
      a.id = id;
      a.href = href;
      a.textContent = id;
      document.body.prepend(a);
    }
  });
  await page.click('#scope');
  await page.click('#followed');
  await w.waitFor(async () => (await w.openedUrls()).includes('https://velmora.example/followed'), 'the link opened');
  assert.deepEqual(await w.openedUrls(), ['https://velmora.example/followed']);
  assert.equal(page.url(), before);
  assert.deepEqual(await outcome(page, 'app_get_version', {}), ['ok', '0.2.26']);
});
