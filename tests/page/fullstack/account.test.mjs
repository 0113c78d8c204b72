// The account tab against the real core: signing in with the simulation's
// account brings its key into Claude Desktop's stand-in, logging out ends the
// stored session, registration and password reset complete with the codes
// the simulation e-mails.
import assert from 'node:assert/strict';
import { readFile, rm, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { fullstackTest, shownDate } from './support/world.mjs';

// The simulation's account (native/tests/support/maker_sim.hpp).
const EMAIL = 'user@example.com';
const PASSWORD = 'correct horse';
const API_KEY = 'sk-vel-1001-4f9a2c';
const CONFIG_ENTRY_ID = '06987d69-f5e6-47dd-ac67-e4b7c9a20001';
const CLAUDE_APP = 'shell:AppsFolder\\Claude_pzs8sxrjxfjjc!Claude';
const POLICY_KEY = 'HKCU\\SOFTWARE\\Policies\\Claude';
const SUBSCRIPTIONS = '/api/v1/subscriptions/me';

const view = (w, name) => w.page.locator('#acct-view-' + name).waitFor();
const text = (w, id) => w.page.locator('#' + id).textContent();
const mails = async (w) => (await fetch(w.simUrl + '/__sim/mails')).json();

async function signIn(w, email, password) {
  await w.page.fill('#login-email', email);
  await w.page.fill('#login-password', password);
  await w.page.click('#login-submit');
}

async function launches(w) {
  try {
    return (await readFile(path.join(w.home, 'claude-launches.log'), 'utf8')).split('\n').filter(Boolean);
  } catch {
    return [];
  }
}

fullstackTest('signing in shows the active view; Claude Desktop gets the key and is started', async (w) => {
  await view(w, 'login');
  await signIn(w, EMAIL, PASSWORD);
  await view(w, 'active');
  assert.equal(await text(w, 'login-tip'), '登录成功');
  assert.equal(await text(w, 'active-email'), EMAIL);
  assert.equal(await text(w, 'active-plan'), 'Pro 月卡');
  // The running plan ends ahead of today, on the day the page's clock says.
  const running = (await w.simAccount()).subscriptions.find((s) => s.status === 'active');
  assert.ok(Date.parse(running.end_date) > Date.now(), running.end_date);
  assert.equal(await text(w, 'active-expires'), shownDate(running.end_date, await w.pageTimeZone()));
  assert.equal(await text(w, 'active-apikey'), 'sk-vel-1…4f9a2c');
  await w.page.locator('#next-action-card').filter({ hasText: '✓ 一切就绪，开始使用吧' }).waitFor();
  assert.equal(await w.page.locator('#acct-key-warning').isVisible(), false);

  assert.deepEqual(await w.registryValue('HKCU\\SOFTWARE\\Policies\\Claude', 'inferenceGatewayApiKey'),
    { type: 'REG_SZ', data: API_KEY });
  const entry = JSON.parse(await readFile(
    path.join(w.env.APPDATA, 'Claude-3p', 'configLibrary', CONFIG_ENTRY_ID + '.json'), 'utf8'));
  assert.equal(entry.inferenceGatewayApiKey, API_KEY);
  assert.equal(entry.inferenceProvider, 'gateway');
  assert.deepEqual(await launches(w), [CLAUDE_APP]);
});

fullstackTest('logging out through the confirmation returns to sign-in and ends the stored session', async (w) => {
  await view(w, 'login');
  await signIn(w, EMAIL, PASSWORD);
  await view(w, 'active');

  // Declined: nothing changes.
  const before = w.dialogs.length;
  w.answerDialog(false);
  await w.page.click('#active-logout');
  const asked = await w.waitForDialog((d) => d.text === '确认退出当前账户？', before);
  assert.equal(asked.title, 'Velmora 桌面版助手');
  assert.equal(await w.page.locator('#acct-view-active').isVisible(), true);

  w.answerDialog(true);
  await w.page.click('#active-logout');
  await view(w, 'login');

  // A new start of the page finds no session: no profile request is sent.
  const profileRequests = (await w.simRequests('/api/v1/users/me')).length;
  await w.page.reload();
  await view(w, 'login');
  assert.equal((await w.simRequests('/api/v1/users/me')).length, profileRequests);
});

fullstackTest('registration with the e-mailed code signs the new account in to the pending view', async (w) => {
  await view(w, 'login');
  await w.page.click('#acct-goto-register');
  await w.page.fill('#reg-email', ' new@example.com ');
  await w.page.click('#reg-send-code');
  await w.page.locator('#reg-tip').filter({ hasText: '验证码已发送，请查收邮箱' }).waitFor();
  const sent = await mails(w);
  assert.deepEqual(sent.map((m) => [m.kind, m.email]), [['register', 'new@example.com']]);

  await w.page.fill('#reg-code', sent[0].code);
  await w.page.fill('#reg-password', 'new password 1');
  await w.page.fill('#reg-password-confirm', 'new password 1');
  await w.page.click('#reg-submit');
  await view(w, 'pending');
  assert.equal(await text(w, 'pending-email'), 'new@example.com');
  const [register] = await w.simRequests('/api/v1/auth/register');
  assert.deepEqual(JSON.parse(register.body), {
    email: 'new@example.com', password: 'new password 1', email_code: sent[0].code, username: 'new@example.com',
    register_source: 'tray', turnstile_token: '',
  });
});

fullstackTest('a password reset with the e-mailed code; the new password signs in', async (w) => {
  await view(w, 'login');
  await w.page.fill('#login-email', EMAIL);
  await w.page.click('#acct-forgot');
  await view(w, 'forgot');
  assert.equal(await w.page.inputValue('#fp-email'), EMAIL);
  await w.page.click('#fp-send-code');
  await w.page.locator('#fp-tip').filter({ hasText: '✓ 验证码已发送，10 分钟内有效' }).waitFor();
  const sent = await mails(w);
  assert.deepEqual(sent.map((m) => [m.kind, m.email]), [['password_reset', EMAIL]]);

  await w.page.fill('#fp-code', sent[0].code);
  await w.page.fill('#fp-password', 'a new password');
  await w.page.fill('#fp-password-confirm', 'a new password');
  await w.page.click('#fp-submit');
  await w.page.locator('#fp-tip').filter({ hasText: '✓ 密码已重置，请用新密码登录' }).waitFor();
  await view(w, 'login');
  assert.equal(await w.page.inputValue('#login-email'), EMAIL);
  assert.equal(await w.page.evaluate(() => document.activeElement.id), 'login-password');

  await signIn(w, EMAIL, PASSWORD);
  await w.page.locator('#login-tip').filter({ hasText: '登录失败：Incorrect email or password' }).waitFor();
  await signIn(w, EMAIL, 'a new password');
  await view(w, 'active');
});

// A refresh that read the account before a key switch must not write the
// key that the switch revoked back into Claude Desktop. The refresh is held
// at the simulation after reading the key (its subscription request waits)
// while the switch regenerates the key and writes the new one.
fullstackTest('a key switch during a running refresh leaves Claude Desktop with the new key', {
  clock: true,
  // Until the switch, writing the policy value needs elevation and the prompt
  // is declined: Claude Desktop holds no key and the warning shows.
  env: { VELMORA_WINHOST_UAC: 'deny' },
  prepare: (w) => writeFile(path.join(w.home, 'policies-need-admin'), ''),
}, async (w) => {
  await view(w, 'login');
  await signIn(w, EMAIL, PASSWORD);
  await view(w, 'active');
  await w.page.locator('#acct-key-warning').waitFor();
  assert.equal(await w.registryValue(POLICY_KEY, 'inferenceGatewayApiKey'), null);
  await rm(path.join(w.home, 'policies-need-admin'));

  // A tab click 31 s later refreshes; the refresh reads the key, then waits.
  await w.simPost('/__sim/hold', { method: 'GET', path: SUBSCRIPTIONS, held: true });
  const held = (await w.simRequests(SUBSCRIPTIONS)).length;
  const keyReads = (await w.simRequests('/api/v1/apikeys/desktop/active')).length;
  await w.page.clock.fastForward(31_000);
  await w.page.click('.tabs .tab[data-tab="account"]');
  await w.waitFor(async () => (await w.simRequests(SUBSCRIPTIONS)).length > held, 'the refresh waiting at the simulation');
  assert.equal((await w.simRequests('/api/v1/apikeys/desktop/active')).length, keyReads + 1);

  w.answerDialog(true);
  await w.page.click('#acct-key-switch');
  const written = await w.waitFor(() => w.registryValue(POLICY_KEY, 'inferenceGatewayApiKey'), 'the new key written');
  const newKey = written.data;
  assert.notEqual(newKey, API_KEY);
  await w.page.locator('#acct-key-switch').filter({ hasText: /^(✓ 已切换|切换到此账号 Key)$/ }).waitFor();

  await w.simPost('/__sim/hold', { method: 'GET', path: SUBSCRIPTIONS, held: false });
  // The switch's refresh reads the account afresh once the held one has
  // ended; the held one writes nothing (a revoked key written back would
  // show here first).
  const policyKey = async () => (await w.registryValue(POLICY_KEY, 'inferenceGatewayApiKey'))?.data;
  await w.waitFor(async () => (await policyKey()) !== newKey
    || (await w.simRequests('/api/v1/apikeys/desktop/active')).length > keyReads + 1, 'a fresh read of the key');
  assert.equal(await policyKey(), newKey);
  await w.waitFor(() => w.page.evaluate(() => _acctRefreshInflight === null), 'the refreshes ended');
  assert.equal(await text(w, 'active-apikey'), newKey.slice(0, 8) + '…' + newKey.slice(-6));
  assert.deepEqual(await w.registryValue(POLICY_KEY, 'inferenceGatewayApiKey'), { type: 'REG_SZ', data: newKey });
  const entry = JSON.parse(await readFile(
    path.join(w.env.APPDATA, 'Claude-3p', 'configLibrary', CONFIG_ENTRY_ID + '.json'), 'utf8'));
  assert.equal(entry.inferenceGatewayApiKey, newKey);
  assert.equal(await w.page.locator('#acct-key-warning').isVisible(), false);
});
