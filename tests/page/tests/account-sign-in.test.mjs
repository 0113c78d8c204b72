// The sign-in, registration and password-reset views: their checks, the
// commands they call with which arguments, their tips, the count-downs and
// the hand-over to the account tab's refresh. Time is the page's clock.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pageTests } from './support/pages.mjs';
import { SIGNED_OUT_STATUS, pendingStatus, activeStatus, accountView } from './support/account.mjs';

const pages = pageTests();

// Opens the page on the sign-in view (first refresh done, clock held).
async function open(answers) {
  const s = await pages.open({
    holdClock: true,
    answers: { account_status: { ok: SIGNED_OUT_STATUS }, account_apply_api_key: { ok: false }, ...answers },
  });
  await s.advance(800);
  assert.deepEqual((await accountView(s.page)).views, ['login']);
  return s;
}

async function click(s, selector) {
  await s.page.click(selector);
  await s.advance(0);
}

const tip = (s, id) => s.page.$eval('#' + id, (el) => ({ text: el.textContent, cls: el.className }));
const button = (s, id) => s.page.$eval('#' + id, (b) => ({ text: b.textContent.trim(), disabled: b.disabled }));
const args = async (s, name) => (await s.invocations(name)).map((c) => c.args);

async function fillForm(s, fields) {
  for (const [id, value] of Object.entries(fields)) await s.page.fill('#' + id, value);
}

test('the sign-in view: markup texts, and no human-verification script or widget', async () => {
  const s = await open({});
  const texts = await s.page.evaluate(() => ({
    title: document.querySelector('#acct-view-login .acct-title').textContent,
    remember: document.getElementById('login-remember').checked,
    links: [...document.querySelectorAll('#acct-view-login .acct-link-row a')].map((a) => a.textContent),
    scripts: [...document.querySelectorAll('script')].map((e) => e.getAttribute('src')),
    widgets: document.querySelectorAll('iframe').length,
  }));
  assert.deepEqual(texts, {
    title: '登录 Velmora 账户', remember: true, links: ['立即注册', '忘记密码？'],
    scripts: ['vendor/qrcode.min.js', 'app.js'], widgets: 0,
  });
});

test('sign-in: the form checks first, then account_login with the trimmed e-mail', async () => {
  const s = await open({ account_login: { defer: true } });
  await click(s, '#login-submit');
  assert.deepEqual(await args(s, 'account_login'), []);
  await fillForm(s, { 'login-email': '  lin@example.com ', 'login-password': ' pass word ' });
  await click(s, '#login-remember');
  await click(s, '#login-submit');
  assert.deepEqual(await args(s, 'account_login'),
    [{ email: 'lin@example.com', password: ' pass word ', rememberMe: false }]);
  assert.deepEqual(await tip(s, 'login-tip'), { text: '登录中…', cls: 'form-tip' });
  assert.deepEqual(await button(s, 'login-submit'), { text: '登录', disabled: false });
  await s.answerDeferred('account_login', { err: 'HTTP 401: {"detail":"邮箱或密码错误"}' });
  assert.deepEqual(await tip(s, 'login-tip'), { text: '登录失败：邮箱或密码错误', cls: 'form-tip error' });
});

const LOGIN_FAILURES = [
  ['HTTP 401: ', '登录失败：邮箱或密码错误'],
  ['HTTP 403: {"detail":"账户已停用，请联系客服"}', '登录失败：账户已停用，请联系客服'],
  ['http: Connection refused', '登录失败：网络异常，请稍后重试'],
  ['keyring set: the keyring is locked', '登录失败：keyring set: the keyring is locked'],
];
test('sign-in failures are told through friendlyErr', async () => {
  const s = await open({});
  await fillForm(s, { 'login-email': 'lin@example.com', 'login-password': 'password1' });
  for (const [error, text] of LOGIN_FAILURES) {
    await s.setAnswer('account_login', { err: error });
    await click(s, '#login-submit');
    assert.deepEqual(await tip(s, 'login-tip'), { text, cls: 'form-tip error' });
  }
});

test('a sign-in within 30 s of the last refresh still switches to the account (forced refresh)', async () => {
  const s = await open({ account_login: { ok: activeStatus().user } });
  await s.setAnswer('account_status', { ok: activeStatus() });
  await fillForm(s, { 'login-email': 'lin@example.com', 'login-password': 'password1' });
  await click(s, '#login-submit');
  assert.equal((await tip(s, 'login-tip')).text, '登录成功');
  const view = await accountView(s.page);
  assert.deepEqual([view.views, view.plan], [['active'], 'Ridge 20 共享版']);
  assert.equal((await s.invocations('account_status')).length, 2);
  // The sign-in password stays in its field.
  assert.equal(await s.page.inputValue('#login-password'), 'password1');
});

test('a sign-in while an older refresh runs: the older answer is dropped and a fresh one shows the account', async () => {
  const s = await open({ account_login: { ok: activeStatus().user } });
  await s.setAnswer('account_status', { defer: true });
  await s.advance(31_000);
  await click(s, '.tabs .tab[data-tab="account"]');
  await fillForm(s, { 'login-email': 'lin@example.com', 'login-password': 'password1' });
  await click(s, '#login-submit');
  // The refresh from before the sign-in answers "signed out".
  await s.setAnswer('account_status', { ok: pendingStatus() });
  await s.answerDeferred('account_status', { ok: SIGNED_OUT_STATUS });
  assert.deepEqual((await accountView(s.page)).views, ['pending']);
  assert.equal((await s.invocations('account_status')).length, 3);
});

test('the links between the forms; entering the registration empties the code; forgot takes the e-mail', async () => {
  const s = await open({});
  await fillForm(s, { 'login-email': '  lin@example.com  ' });
  await click(s, '#acct-goto-register');
  assert.deepEqual((await accountView(s.page)).views, ['register']);
  await fillForm(s, { 'reg-email': 'new@example.com', 'reg-code': '123456' });
  assert.deepEqual(await s.page.evaluate(() => ['reg-turnstile', 'reg-turnstile-status']
    .map((id) => getComputedStyle(document.getElementById(id)).display)), ['none', 'none']);
  await click(s, '#acct-goto-login');
  assert.deepEqual((await accountView(s.page)).views, ['login']);
  await click(s, '#acct-goto-register');
  assert.deepEqual([await s.page.inputValue('#reg-code'), await s.page.inputValue('#reg-email')], ['', 'new@example.com']);
  await click(s, '#acct-goto-login');

  await s.page.$eval('#fp-tip', (el) => { el.textContent = 'old tip'; });
  await click(s, '#acct-forgot');
  assert.deepEqual((await accountView(s.page)).views, ['forgot']);
  assert.deepEqual([await s.page.inputValue('#fp-email'), (await tip(s, 'fp-tip')).text], ['lin@example.com', '']);
  await click(s, '#acct-forgot-back');
  // An empty sign-in e-mail leaves the reset e-mail as it is.
  await fillForm(s, { 'login-email': '  ' });
  await click(s, '#acct-forgot');
  assert.equal(await s.page.inputValue('#fp-email'), 'lin@example.com');
  assert.equal(new URL(s.page.url()).hash, '');
});

const CODE_INPUTS = [
  ['typed with letters', 'type', 'a1b2c3d4e5f6g7', '123456'],
  ['pasted with a hyphen', 'paste', '123-456', '123456'],
  ['pasted with blanks and letters', 'paste', ' 12 34 ab 56 ', '123456'],
  ['pasted, more than six digits', 'paste', '1234 5678', '123456'],
  ['typed, a seventh digit', 'type', '1234567', '123456'],
];
for (const [name, how, input, kept] of CODE_INPUTS) {
  test(`the code field keeps six digits: ${name}`, async () => {
    const s = await open({});
    await click(s, '#acct-goto-register');
    await s.page.focus('#reg-code');
    if (how === 'type') {
      await s.page.keyboard.type(input);
    } else {
      await s.context.grantPermissions(['clipboard-read', 'clipboard-write']);
      await s.page.evaluate((t) => navigator.clipboard.writeText(t), input);
      await s.page.keyboard.press('Control+V');
    }
    assert.equal(await s.page.inputValue('#reg-code'), kept);
  });
}

test('the registration code: an empty e-mail is refused without a count-down', async () => {
  const s = await open({});
  await click(s, '#acct-goto-register');
  await fillForm(s, { 'reg-email': '   ' });
  await click(s, '#reg-send-code');
  assert.deepEqual(await tip(s, 'reg-tip'), { text: '请先填邮箱', cls: 'form-tip error' });
  assert.deepEqual(await button(s, 'reg-send-code'), { text: '获取验证码', disabled: false });
  await s.advance(1000);
  assert.deepEqual(await button(s, 'reg-send-code'), { text: '获取验证码', disabled: false });
  assert.deepEqual(await args(s, 'account_send_register_code'), []);
});

test('the registration code count-down: disabled at once, 60 at 1 s, 1 at 60 s, enabled at 61 s', async () => {
  const s = await open({ account_send_register_code: { defer: true } });
  await click(s, '#acct-goto-register');
  await fillForm(s, { 'reg-email': ' new@example.com ' });
  await click(s, '#reg-send-code');
  assert.deepEqual(await button(s, 'reg-send-code'), { text: '获取验证码', disabled: true });
  assert.deepEqual(await args(s, 'account_send_register_code'), [{ email: 'new@example.com', turnstileToken: '' }]);
  await s.answerDeferred('account_send_register_code', { ok: null });
  assert.deepEqual(await tip(s, 'reg-tip'), { text: '验证码已发送，请查收邮箱', cls: 'form-tip' });
  const steps = [[999, '获取验证码', true], [1, '60s 后重发', true], [1000, '59s 后重发', true],
    [57_000, '2s 后重发', true], [1000, '1s 后重发', true], [999, '1s 后重发', true], [1, '获取验证码', false],
    [5000, '获取验证码', false]];
  for (const [ms, text, disabled] of steps) {
    await s.advance(ms);
    assert.deepEqual(await button(s, 'reg-send-code'), { text, disabled }, `after ${ms} ms more`);
  }
});

test('a failed registration code request stops the count-down and re-enables the button at once', async () => {
  const s = await open({ account_send_register_code: { defer: true } });
  await click(s, '#acct-goto-register');
  await fillForm(s, { 'reg-email': 'new@example.com' });
  await click(s, '#reg-send-code');
  await s.advance(3000);
  assert.deepEqual(await button(s, 'reg-send-code'), { text: '58s 后重发', disabled: true });
  await s.answerDeferred('account_send_register_code', { err: 'HTTP 429: {"detail":"发送过于频繁"}' });
  assert.deepEqual(await button(s, 'reg-send-code'), { text: '获取验证码', disabled: false });
  assert.deepEqual(await tip(s, 'reg-tip'), { text: '发送失败：发送过于频繁', cls: 'form-tip error' });
  await s.advance(65_000);
  assert.deepEqual(await button(s, 'reg-send-code'), { text: '获取验证码', disabled: false });
});

async function fillRegistration(s, password, confirm) {
  await click(s, '#acct-goto-register');
  await fillForm(s, {
    'reg-email': ' new@example.com ', 'reg-code': '654321', 'reg-password': password, 'reg-password-confirm': confirm,
  });
}

test('registration with two different passwords sends nothing', async () => {
  const s = await open({});
  await fillRegistration(s, 'password-one', 'password-two');
  await click(s, '#reg-submit');
  assert.deepEqual(await tip(s, 'reg-tip'), { text: '两次输入的密码不一致', cls: 'form-tip error' });
  assert.deepEqual(await args(s, 'account_register'), []);
});

test('a registered account that is not activated sees the plans dialog 300 ms after the view switch', async () => {
  const s = await open({ account_register: { defer: true } });
  await s.page.evaluate(() => {
    window.plansOpenedAt = [];
    window.showPlansModal = () => window.plansOpenedAt.push(Date.now());
  });
  await fillRegistration(s, 'password1', 'password1');
  await click(s, '#reg-submit');
  assert.deepEqual(await args(s, 'account_register'),
    [{ email: 'new@example.com', password: 'password1', code: '654321', turnstileToken: '' }]);
  assert.deepEqual(await tip(s, 'reg-tip'), { text: '注册中…', cls: 'form-tip' });
  await s.setAnswer('account_status', { ok: pendingStatus({ email: 'new@example.com' }) });
  await s.answerDeferred('account_register', { ok: pendingStatus().user });
  const switchedAt = await s.page.evaluate(() => Date.now());
  assert.deepEqual(await accountView(s.page).then((v) => [v.views, v.pendingName]), [['pending'], 'new@example.com']);
  assert.equal((await tip(s, 'reg-tip')).text, '注册成功，正在加载套餐…');
  await s.advance(299);
  assert.deepEqual(await s.page.evaluate(() => window.plansOpenedAt), []);
  await s.advance(1);
  assert.deepEqual(await s.page.evaluate(() => window.plansOpenedAt), [switchedAt + 300]);
});

test('a registered account that is already activated gets no plans dialog', async () => {
  const s = await open({ account_register: { ok: activeStatus().user } });
  await s.page.evaluate(() => {
    window.plansOpened = 0;
    window.showPlansModal = () => { window.plansOpened += 1; };
  });
  await s.setAnswer('account_status', { ok: activeStatus() });
  await fillRegistration(s, 'password1', 'password1');
  await click(s, '#reg-submit');
  await s.advance(1000);
  assert.deepEqual((await accountView(s.page)).views, ['active']);
  assert.equal(await s.page.evaluate(() => window.plansOpened), 0);
});

test('a failed registration tells why through friendlyErr', async () => {
  const s = await open({ account_register: { err: 'HTTP 400: {"detail":"验证码错误"}' } });
  await fillRegistration(s, 'password1', 'password1');
  await click(s, '#reg-submit');
  assert.deepEqual(await tip(s, 'reg-tip'), { text: '注册失败：验证码错误', cls: 'form-tip error' });
  assert.deepEqual((await accountView(s.page)).views, ['register']);
});

test('the reset code: "发送中…", then 60 s counted down from the answer', async () => {
  const s = await open({ account_request_password_reset: { defer: true } });
  await click(s, '#acct-forgot');
  await click(s, '#fp-send-code');
  assert.equal((await tip(s, 'fp-tip')).text, '请先填邮箱');
  assert.deepEqual(await args(s, 'account_request_password_reset'), []);
  await fillForm(s, { 'fp-email': ' lin@example.com ' });
  await click(s, '#fp-send-code');
  assert.deepEqual([await button(s, 'fp-send-code'), (await tip(s, 'fp-tip')).text],
    [{ text: '发送中…', disabled: true }, '']);
  assert.deepEqual(await args(s, 'account_request_password_reset'), [{ email: 'lin@example.com' }]);
  await s.advance(5000);
  await s.answerDeferred('account_request_password_reset', { ok: null });
  assert.deepEqual(await tip(s, 'fp-tip'), { text: '✓ 验证码已发送，10 分钟内有效', cls: 'form-tip' });
  const steps = [[0, '60s 后重发', true], [1000, '59s 后重发', true], [58_000, '1s 后重发', true],
    [1000, '发送验证码', false], [3000, '发送验证码', false]];
  for (const [ms, text, disabled] of steps) {
    await s.advance(ms);
    assert.deepEqual(await button(s, 'fp-send-code'), { text, disabled });
  }
});

const RESET_CODE_FAILURES = [
  ['HTTP 404: {"detail":"用户不存在"}', '未找到该邮箱对应的账号'],
  ['HTTP 400: {"detail":"邮箱与用户名不匹配"}', '邮箱与账号不匹配'],
  ['http: Connection refused', '发送失败：http: Connection refused'],
];
test('reset code failures: its own phrases, else the raw text, in the plain tip style', async () => {
  const s = await open({});
  await click(s, '#acct-forgot');
  await fillForm(s, { 'fp-email': 'lin@example.com' });
  for (const [error, text] of RESET_CODE_FAILURES) {
    await s.setAnswer('account_request_password_reset', { err: error });
    await click(s, '#fp-send-code');
    assert.deepEqual(await tip(s, 'fp-tip'), { text, cls: 'form-tip' });
    assert.deepEqual(await button(s, 'fp-send-code'), { text: '发送验证码', disabled: false });
  }
});

async function fillReset(s, password, confirm) {
  await click(s, '#acct-forgot');
  await fillForm(s, {
    'fp-email': ' lin@example.com ', 'fp-code': ' 112233 ', 'fp-password': password, 'fp-password-confirm': confirm,
  });
}

test('password reset: texts, the e-mail handed to the sign-in view and the return 1200 ms later', async () => {
  const s = await open({ account_reset_password: { defer: true } });
  await fillReset(s, 'new-password-1', 'new-password-2');
  await click(s, '#fp-submit');
  assert.equal((await tip(s, 'fp-tip')).text, '两次输入的密码不一致');
  assert.deepEqual(await args(s, 'account_reset_password'), []);

  await fillForm(s, { 'fp-password-confirm': 'new-password-1' });
  await click(s, '#fp-submit');
  assert.deepEqual(await args(s, 'account_reset_password'),
    [{ email: 'lin@example.com', code: '112233', newPassword: 'new-password-1' }]);
  assert.deepEqual([await button(s, 'fp-submit'), (await tip(s, 'fp-tip')).text], [{ text: '重置中…', disabled: true }, '']);
  await s.answerDeferred('account_reset_password', { ok: null });
  assert.deepEqual(await tip(s, 'fp-tip'), { text: '✓ 密码已重置，请用新密码登录', cls: 'form-tip' });
  assert.equal(await s.page.inputValue('#login-email'), 'lin@example.com');
  await s.advance(1199);
  assert.deepEqual((await accountView(s.page)).views, ['forgot']);
  await s.advance(1);
  assert.deepEqual((await accountView(s.page)).views, ['login']);
  assert.equal(await s.page.evaluate(() => document.activeElement.id), 'login-password');
  // The reset form is usable again for a later reset.
  assert.deepEqual(await button(s, 'fp-submit'), { text: '重置密码', disabled: false });
  await s.setAnswer('account_reset_password', { ok: null });
  await fillReset(s, 'new-password-3', 'new-password-3');
  await click(s, '#fp-submit');
  assert.equal((await args(s, 'account_reset_password')).length, 2);
});

const RESET_FAILURES = [
  ['HTTP 400: {"detail":"验证码错误或已过期"}', '验证码无效或已过期'],
  ['HTTP 400: {"detail":"密码太简单"}', '密码格式不符合要求'],
  ['HTTP 500: Internal Server Error', '重置失败：HTTP 500: Internal Server Error'],
];
test('password reset failures: its own phrases, else the raw text; the button is usable again', async () => {
  const s = await open({});
  await fillReset(s, 'new-password-1', 'new-password-1');
  for (const [error, text] of RESET_FAILURES) {
    await s.setAnswer('account_reset_password', { err: error });
    await click(s, '#fp-submit');
    assert.deepEqual(await tip(s, 'fp-tip'), { text, cls: 'form-tip' });
    assert.deepEqual(await button(s, 'fp-submit'), { text: '重置密码', disabled: false });
  }
  assert.deepEqual((await accountView(s.page)).views, ['forgot']);
});
