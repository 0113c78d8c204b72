// The page under its content security policy, and the vendored QR-code
// library that the payment dialog draws with.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pageTests } from './support/pages.mjs';

// Each test looks at the errors and violations itself.
const { open } = pageTests({ consoleErrors: false, violations: false });

test('the page loads under its policy without errors or violations', async () => {
  const session = await open();
  const response = await session.page.request.get(session.page.url());
  assert.match(response.headers()['content-security-policy'], /script-src 'self' 'unsafe-inline' 'nonce-[^']+';/);
  assert.deepEqual(session.consoleErrors, []);
  assert.deepEqual(await session.violations(), []);
});

// The page holds the bridge to the program: a script from another site
// would run with all of its powers.
test('the page runs only its own scripts: every script comes from its own origin', async () => {
  const scripts = [];
  const session = await open({
    beforeLoad: (page) => page.on('request', (r) => { if (r.resourceType() === 'script') scripts.push(r.url()); }),
  });
  const origin = new URL(session.page.url()).origin;
  const tags = await session.page.$$eval('script', (list) => list.map((s) => ({ src: s.src, inline: !s.src })));
  assert.ok(tags.length > 0);
  for (const tag of tags) {
    assert.equal(tag.inline, false, 'no inline script');
    assert.equal(new URL(tag.src).origin, origin, tag.src);
  }
  assert.deepEqual(scripts.map((u) => new URL(u).origin).filter((o) => o !== origin), []);
  assert.deepEqual(scripts.map((u) => new URL(u).pathname).sort(), ['/app.js', '/vendor/qrcode.min.js']);
  assert.equal(await session.page.evaluate(() => document.querySelectorAll('iframe').length), 0);
  assert.deepEqual(session.consoleErrors, []);
});

test('a script the policy forbids shows up as a violation', async () => {
  // Guards the checks of the other tests: an inline script is refused.
  const session = await open();
  await session.page.evaluate(() => {
    const s = document.createElement('script');
    s.textContent = 'window.inlineRan = true;';
    document.body.append(s);
  });
  assert.equal(await session.page.evaluate(() => window.inlineRan === true), false);
  assert.equal((await session.violations()).length, 1);
  session.consoleErrors.length = 0;
});

test('the QR-code library draws a payment link as an image under the policy', async () => {
  const session = await open({ clock: false });
  const image = await session.page.evaluate(async () => {
    const qr = qrcode(0, 'M');
    qr.addData('weixin://wxpay/bizpayurl?pr=Abc123xyz');
    qr.make();
    const holder = document.createElement('div');
    holder.innerHTML = qr.createImgTag(6, 8);
    document.body.append(holder);
    const img = holder.querySelector('img');
    await img.decode();
    return { src: img.src.slice(0, 22), width: img.naturalWidth, modules: qr.getModuleCount() };
  });
  assert.equal(image.src, 'data:image/gif;base64,');
  assert.equal(image.width, image.modules * 6 + 2 * 8);
  assert.deepEqual(session.consoleErrors, []);
  assert.deepEqual(await session.violations(), []);
});
