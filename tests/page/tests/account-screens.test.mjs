// Screenshots of the account tab's views at the window size, for people to
// look at: <VELMORA_TEST_OUTPUT or build/test-output>/page/account-<view>.png.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, statSync } from 'node:fs';
import path from 'node:path';
import { pageTests } from './support/pages.mjs';
import { testOutputDir } from './support/paths.mjs';
import { SIGNED_OUT_STATUS, pendingStatus, activeStatus, accountView } from './support/account.mjs';

const pages = pageTests();

const dir = path.join(testOutputDir, 'page');

async function shoot(s, name, view) {
  await s.page.click('.tabs .tab[data-tab="account"]');
  await s.advance(0);
  assert.deepEqual((await accountView(s.page)).views, [view]);
  const file = path.join(dir, `account-${name}.png`);
  await s.page.screenshot({ path: file, animations: 'disabled' });
  assert.ok(statSync(file).size > 0);
}

const STATUSES = [
  ['loading', null, 'loading'],
  ['sign-in', SIGNED_OUT_STATUS, 'login'],
  ['pending', pendingStatus(), 'pending'],
  ['active', activeStatus(), 'active'],
  ['active-warning', activeStatus({ registry_key_prefix: 'sk-other000' }), 'active'],
];

for (const [name, status, view] of STATUSES) {
  test(`screenshot: ${name}`, async () => {
    mkdirSync(dir, { recursive: true });
    const s = await pages.env.open({
      holdClock: true,
      answers: {
        account_status: status ? { ok: status } : { defer: true },
        account_apply_api_key: name === 'active-warning' ? { err: 'policy write: UAC declined' } : { ok: false },
      },
    });
    try {
      await s.advance(800);
      await shoot(s, name, view);
      assert.deepEqual(await s.violations(), []);
    } finally {
      await s.close();
    }
  });
}

test('screenshot: register and reset forms with their tips', async () => {
  mkdirSync(dir, { recursive: true });
  const s = await pages.env.open({
    holdClock: true,
    answers: { account_status: { ok: SIGNED_OUT_STATUS }, account_send_register_code: { ok: null },
      account_request_password_reset: { err: 'HTTP 404: {"detail":"用户不存在"}' } },
  });
  try {
    await s.advance(800);
    await s.page.click('.tabs .tab[data-tab="account"]');
    await s.page.click('#acct-goto-register');
    await s.page.fill('#reg-email', 'new@example.com');
    await s.page.click('#reg-send-code');
    await s.advance(5000);
    await s.page.$eval('#reg-tip', (el) => el.scrollIntoView({ block: 'center' }));
    await s.page.screenshot({ path: path.join(dir, 'account-register.png'), animations: 'disabled' });
    await s.page.click('#acct-goto-login');
    await s.page.fill('#login-email', 'lin@example.com');
    await s.page.click('#acct-forgot');
    await s.page.click('#fp-send-code');
    await s.advance(0);
    await s.page.$eval('#fp-tip', (el) => el.scrollIntoView({ block: 'center' }));
    await s.page.screenshot({ path: path.join(dir, 'account-reset.png'), animations: 'disabled' });
    await s.page.click('#acct-forgot-back');
    await s.page.fill('#login-password', 'short');
    await s.page.evaluate(() => showSaveTipOn('login-tip', '登录失败：邮箱或密码错误', 'error'));
    await s.page.$eval('#login-tip', (el) => el.scrollIntoView({ block: 'center' }));
    await s.page.screenshot({ path: path.join(dir, 'account-sign-in-error.png'), animations: 'disabled' });
    assert.deepEqual(s.consoleErrors, []);
    assert.deepEqual(await s.violations(), []);
  } finally {
    await s.close();
  }
});
