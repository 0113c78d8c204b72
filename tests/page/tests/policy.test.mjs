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
  assert.match(response.headers()['content-security-policy'], /script-src 'self' 'unsafe-inline' https:\/\/challenges\.cloudflare\.com 'nonce-/);
  // The verification script's tag carries the nonce the server filled in.
  const nonce = await session.page.$eval('head script[src*="turnstile"]', (s) => s.nonce);
  assert.ok(nonce && !nonce.includes('VELMORA'), `nonce ${nonce}`);
  assert.deepEqual(session.consoleErrors, []);
  assert.deepEqual(await session.violations(), []);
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
