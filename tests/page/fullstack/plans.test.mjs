// Buying a plan against the real core and the simulation: the plans dialog,
// the QR code of the order's link, the simulation marking the order paid, the
// account turning active; then the usage and billing dialogs on the
// simulation's data. And an upgrade whose order the simulation lets expire.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { PNG } from 'pngjs';
import jsQR from 'jsqr';
import { fullstackTest, shownLogTime } from './support/world.mjs';
import { testOutputDir } from '../tests/support/paths.mjs';

async function signIn(page) {
  await page.locator('#acct-view-login').waitFor();
  await page.fill('#login-email', 'user@example.com');
  await page.fill('#login-password', 'correct horse');
  await page.click('#login-submit');
}

async function qrText(page) {
  const img = page.locator('#pay-qr img');
  await img.waitFor();
  const png = PNG.sync.read(await img.screenshot());
  const found = jsQR(new Uint8ClampedArray(png.data), png.width, png.height);
  assert.ok(found, 'a QR code is found');
  return Buffer.from(found.binaryData).toString('utf8');
}

const groupTitles = (page) => page.$$eval('#modal-body .plan-group-title', (els) => els.map((e) => e.textContent.trim()));
const text = async (page, selector) => (await page.locator(selector).textContent()).trim();

fullstackTest('a pending account buys a plan by QR code and turns active; usage and billing follow', {
  // The simulation's user, not yet activated, without any plan or order.
  prepare: (w) => w.simPost('/__sim/account', { activation_status: 'pending', subscriptions: [], history: [] }),
  timezoneId: 'Asia/Shanghai',
}, async (w) => {
  const { page } = w;
  await signIn(page);
  await page.locator('#acct-view-pending').waitFor();
  await page.click('#pending-show-plans');
  await page.locator('.plan-card').first().waitFor();
  assert.equal(await text(page, '#modal-title'), '选择套餐');
  // The trial (7 days, free), the monthly plan, the yearly plan in a group of
  // its own; the inactive internal plan is not offered.
  assert.deepEqual(await groupTitles(page), ['周卡', '月卡（30 天）', '365 天']);
  assert.equal(await text(page, '.plan-select-btn[data-plan-id="p1"]'), '激活试用');
  assert.equal(await page.locator('.plan-select-btn[data-plan-id="p9"]').count(), 0);

  await page.click('.plan-select-btn[data-plan-id="p3"]');
  const link = await qrText(page);
  assert.match(link, /^weixin:\/\/wxpay\/bizpayurl\?pr=ORD\d+$/);
  assert.equal(await text(page, '#pay-amount'), '¥128');
  assert.equal(await text(page, '#pay-amount-orig'), '≈ $17.78');
  const created = await w.simRequests('/api/v1/payments/create');
  assert.deepEqual(created.map((r) => JSON.parse(r.body)),
    [{ plan_id: 'p3', payment_method: 'wechat', is_renewal: false, is_upgrade: false }]);
  await page.locator('#pay-status').filter({ hasText: '⏳ 等待扫码支付…' }).waitFor();
  const dir = path.join(testOutputDir, 'page');
  mkdirSync(dir, { recursive: true });
  await page.screenshot({ path: path.join(dir, 'fullstack-payment.png'), animations: 'disabled' });

  // The user pays: the next poll sees it, the account refreshes, the dialog
  // closes on its own.
  await w.simPost('/__sim/pay', { order_id: link.split('pr=')[1] });
  await page.locator('#acct-modal').waitFor({ state: 'hidden' });
  await page.locator('#acct-view-active').waitFor();
  assert.equal(await text(page, '#active-plan'), 'Pro 月卡');
  assert.notEqual(await text(page, '#active-expires'), '—');
  assert.equal(await text(page, '#next-action-title'), '✓ 一切就绪，开始使用吧');
  const polls = await w.simRequests();
  assert.ok(polls.some((r) => r.path.startsWith('/api/v1/payments/status/ORD')));

  // The simulation's week of use and its three log entries, made in the
  // last days, at the times the page's zone shows.
  const logTimes = (await w.simAccount()).logs.map((l) => shownLogTime(l.created_at, 'Asia/Shanghai'));
  await page.click('#active-show-usage');
  await page.locator('.usage-summary').waitFor();
  assert.equal((await page.locator('.usage-summary').innerText()).replace(/\s+/g, ' ').trim(),
    '280 次调用 ↑ 42.0K 输入 ↓ 19.6K 输出');
  assert.deepEqual(await page.$$eval('.usage-log-row', (rows) => rows.map((r) => [
    r.querySelector('.usage-log-time').textContent, r.querySelector('.usage-log-model').textContent,
    r.classList.contains('usage-log-err')])), [
    [logTimes[0], 'claude-sonnet-4', false],
    [logTimes[1], 'claude-haiku-4', true],
    [logTimes[2], '—', false],
  ]);
  await page.click('#modal-close');

  // The paid order, in yuan.
  await page.click('#active-show-billing');
  await page.locator('.bill-row').first().waitFor();
  assert.deepEqual(await page.$$eval('.bill-row', (rows) => rows.map((r) => [
    r.querySelector('.bill-plan').textContent, r.querySelector('.bill-amount').textContent,
    r.querySelector('.bill-status').textContent])), [['Pro 月卡', '¥ 128.00', 'paid']]);
});

fullstackTest('an upgrade shows the amount the simulation asks; an expired order ends the poll', {
  prepare: (w) => w.simPost('/__sim/payment-status', { steps: ['pending', 'expired'] }),
}, async (w) => {
  const { page } = w;
  await signIn(page);
  await page.locator('#acct-view-active').waitFor();
  await page.click('#active-show-plans');
  await page.locator('.plan-card').first().waitFor();
  // On the monthly plan: it is the current one, the yearly plan an upgrade.
  assert.equal(await text(page, '.plan-select-btn[data-plan-id="p3"]'), '✓ 当前套餐');
  await page.click('.plan-select-btn[data-plan-id="p5"]');
  await qrText(page);
  assert.equal(await text(page, '#modal-title'), '升级套餐 · 微信扫码支付');
  // 922 yuan less the running plan's 128.
  assert.equal(await text(page, '#pay-amount'), '¥794.00');
  assert.equal(await text(page, '#pay-amount-orig'), '原价 ¥922');
  await page.locator('#pay-status').filter({ hasText: '❌ 订单已过期' }).waitFor();
  const polls = async () => (await w.simRequests()).filter((r) => r.path.startsWith('/api/v1/payments/status/')).length;
  assert.equal(await polls(), 2);
  // Both timers have stopped.
  assert.deepEqual(await page.evaluate(() => [_payPolling, _payCountdown]), [null, null]);
});
