// The account tab: the status refresh and the views it picks, the key
// re-application and its warning, the next-action card, the buttons of the
// pending and active views, the shared account modal and the helpers the
// account dialogs share. Time is the page's clock, held from the start.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pageTests } from './support/pages.mjs';
import {
  SIGNED_OUT_STATUS, KEY, KEY_PREFIX, subscription, pendingStatus, activeStatus, accountView,
} from './support/account.mjs';

const pages = pageTests();
let alerts;

// Opens the page with the clock held, then lets the first refresh (800 ms
// after start) run.
async function open(answers, { firstRefresh = true } = {}) {
  const s = await pages.open({ holdClock: true, answers: { account_apply_api_key: { ok: false }, ...answers } });
  alerts = [];
  s.page.on('dialog', async (d) => {
    alerts.push(d.message());
    await d.accept();
  });
  if (firstRefresh) await s.advance(800);
  return s;
}

const statusCalls = async (s) => (await s.invocations('account_status')).length;
const applyCalls = async (s) => (await s.invocations('account_apply_api_key')).map((c) => c.args);

async function click(s, selector) {
  await s.page.click(selector);
  await s.advance(0);
}

function button(s, id) {
  return s.page.$eval('#' + id, (b) => ({ text: b.textContent.trim(), disabled: b.disabled }));
}

test('the loading view shows until 800 ms after start, then one status call decides the view', async () => {
  const s = await open({ account_status: { defer: true } }, { firstRefresh: false });
  assert.deepEqual((await accountView(s.page)).views, ['loading']);
  await s.advance(799);
  assert.equal(await statusCalls(s), 0);
  await s.advance(1);
  assert.equal(await statusCalls(s), 1);
  assert.deepEqual((await accountView(s.page)).views, ['loading']);
  await s.answerDeferred('account_status', { ok: SIGNED_OUT_STATUS });
  assert.deepEqual((await accountView(s.page)).views, ['login']);
});

// Status shape -> what the tab shows. `apply` lists the keys re-applied.
const ACTIVE_SHOWN = {
  views: ['active'], email: 'lin@example.com', plan: 'Ridge 20 共享版',
  // 2025-03-31T16:30Z is already 1 April in the page's zone (UTC+8).
  expires: '2025/4/1', key: 'sk-velmo…pqrstu', warning: false, card: '✓ 一切就绪，开始使用吧',
};
const SHAPES = [
  ['no session', SIGNED_OUT_STATUS, { views: ['login'] }, []],
  ['the session expired', { ...SIGNED_OUT_STATUS, error: '登录已过期' }, { views: ['login'] }, []],
  ['the profile request failed in transport',
    { ...SIGNED_OUT_STATUS, logged_in: true, error: 'http: Could not connect to server' },
    { views: ['pending'], pendingName: '' }, []],
  ['not activated, with an e-mail', pendingStatus(), { views: ['pending'], pendingName: 'lin@example.com' }, []],
  ['not activated, without an e-mail', pendingStatus({ email: null }), { views: ['pending'], pendingName: 'lin' }, []],
  ['not activated, markup in the e-mail', pendingStatus({ email: '<b>lin</b>&co' }),
    { views: ['pending'], pendingName: '<b>lin</b>&co' }, []],
  ['activated, active subscription', activeStatus(), ACTIVE_SHOWN, [KEY]],
  ['activated, expired subscription', activeStatus({ subscription: subscription({ status: 'expired' }) }),
    { ...ACTIVE_SHOWN, plan: 'Ridge 20 共享版（已过期）', card: '⚠ 当前套餐已过期' }, [KEY]],
  ['activated, cancelled subscription', activeStatus({ subscription: subscription({ status: 'cancelled' }) }),
    { ...ACTIVE_SHOWN, card: null }, [KEY]],
  ['activated, no subscription and no key',
    activeStatus({ subscription: null, api_key: null, api_key_prefix: null }),
    { ...ACTIVE_SHOWN, plan: '—', expires: '—', key: '—', card: '👋 开通免费试用' }, []],
  ['activated, subscription without plan name and end date',
    activeStatus({ subscription: subscription({ plan_name: null, end_date: null }) }),
    { ...ACTIVE_SHOWN, plan: '—', expires: '—' }, [KEY]],
  ['activated, a key of 11 characters',
    activeStatus({ api_key: 'sk-abcdefgh', api_key_prefix: 'sk-abcdefgh...', registry_key_prefix: 'sk-abcdefgh' }),
    { ...ACTIVE_SHOWN, key: 'sk-abcdefgh' }, ['sk-abcdefgh']],
  ['activated, markup in the plan name and user name',
    activeStatus({ user: { ...activeStatus().user, email: null, username: '<i>lin</i>' },
      subscription: subscription({ plan_name: '<img src=x>' }) }),
    { ...ACTIVE_SHOWN, email: '<i>lin</i>', plan: '<img src=x>' }, [KEY]],
];

for (const [name, status, shown, applied] of SHAPES) {
  test(`status shape: ${name}`, async () => {
    const s = await open({ account_status: { ok: status } });
    const view = await accountView(s.page);
    const picked = Object.fromEntries(Object.keys(shown).map((k) => [k, view[k]]));
    assert.deepEqual(picked, shown);
    assert.deepEqual(await applyCalls(s), applied.map((apiKey) => ({ apiKey })));
    // Texts from the server never become elements.
    assert.equal(await s.page.$$eval('#tab-account b, #tab-account i, #tab-account img', (els) => els.length), 0);
  });
}

// api_key_prefix, api_key, whether re-applying succeeds, the policy value's
// prefix -> warning shown.
const WARNINGS = [
  ['prefix with its full stops, key applied', KEY_PREFIX, KEY, true, 'sk-other000', false],
  ['prefix with one full stop, key applied', KEY.slice(0, 11) + '.', KEY, true, null, false],
  ['prefix longer than 11 characters, key applied', KEY.slice(0, 16), KEY, true, null, false],
  ['prefix differing in its 11th character, key applied', 'sk-velmora_...', KEY, true, KEY.slice(0, 11), true],
  ['re-applying fails, the policy holds the key', KEY_PREFIX, KEY, false, KEY.slice(0, 11), false],
  ['re-applying fails, the policy holds another key', KEY_PREFIX, KEY, false, 'sk-other000', true],
  ['re-applying fails, no policy value', KEY_PREFIX, KEY, false, null, true],
  ['no key to apply, the policy holds the prefix', KEY_PREFIX, null, true, KEY.slice(0, 11), false],
  ['no key to apply, the policy holds another key', KEY_PREFIX, null, true, 'sk-other000', true],
  ['no prefix from the web API', null, KEY, false, 'sk-other000', false],
  ['a prefix of full stops only', '...', KEY, false, 'sk-other000', false],
];

for (const [name, prefix, apiKey, applyOk, registry, shown] of WARNINGS) {
  test(`key warning: ${name} -> ${shown ? 'shown' : 'hidden'}`, async () => {
    const s = await open({
      account_status: { ok: activeStatus({ api_key: apiKey, api_key_prefix: prefix, registry_key_prefix: registry }) },
      account_apply_api_key: applyOk ? { ok: true } : { err: 'policy write: UAC declined' },
    });
    assert.equal((await accountView(s.page)).warning, shown);
  });
}

test('the warning and the next-action card follow only once the key is applied', async () => {
  const s = await open({
    account_status: { ok: activeStatus({ registry_key_prefix: 'sk-other000' }) },
    account_apply_api_key: { defer: true },
  });
  let view = await accountView(s.page);
  assert.deepEqual([view.views, view.plan, view.warning, view.card], [['active'], 'Ridge 20 共享版', false, null]);
  await s.answerDeferred('account_apply_api_key', { err: 'policy write: UAC declined' });
  view = await accountView(s.page);
  assert.deepEqual([view.warning, view.card], [true, '✓ 一切就绪，开始使用吧']);
});

test('tab clicks reuse a result for 30 s; a forced refresh asks again; refreshes in flight are shared', async () => {
  const s = await open({ account_status: { ok: activeStatus() } });
  const tab = '.tabs .tab[data-tab="account"]';
  assert.equal(await statusCalls(s), 1);
  await s.advance(10_000);
  await click(s, tab);
  await s.advance(19_999);
  await click(s, tab);
  // A click event given as options counts as no options.
  await s.page.evaluate(() => refreshAcctStatus(new MouseEvent('click')));
  assert.equal(await statusCalls(s), 1);

  await s.page.evaluate(() => { refreshAcctStatus({ force: true }); });
  await s.advance(0);
  assert.equal(await statusCalls(s), 2);

  // 31 s later: a new call, and the active view stays while it runs.
  await s.setAnswer('account_status', { defer: true });
  await s.advance(31_000);
  await click(s, tab);
  assert.equal(await statusCalls(s), 3);
  assert.deepEqual((await accountView(s.page)).views, ['active']);
  await click(s, tab);
  await s.page.evaluate(() => { refreshAcctStatus({ force: true }); });
  assert.equal(await statusCalls(s), 3);
  await s.answerDeferred('account_status', { ok: activeStatus({ subscription: null }) });
  assert.equal((await accountView(s.page)).plan, '—');
  assert.equal(await s.waiting('account_status'), 0);
});

test('the pending view\'s refresh button checks at once and shows the activated account', async () => {
  const s = await open({ account_status: { ok: pendingStatus() } });
  await s.setAnswer('account_status', { defer: true });
  await click(s, '#pending-refresh');
  assert.deepEqual(await button(s, 'pending-refresh'), { text: '检查中…', disabled: true });
  assert.equal(await statusCalls(s), 2);
  await s.answerDeferred('account_status', { ok: activeStatus() });
  assert.deepEqual((await accountView(s.page)).views, ['active']);
  assert.deepEqual(await button(s, 'pending-refresh'), { text: '已经激活了？刷新一下', disabled: false });
});

for (const view of ['pending', 'active']) {
  test(`logout from the ${view} view asks natively; No keeps the account, Yes signs out even when the call fails`, async () => {
    const s = await open({
      account_status: { ok: view === 'pending' ? pendingStatus() : activeStatus() },
      account_logout: { err: 'keyring delete: locked' },
    });
    await click(s, `#${view}-logout`);
    const asks = (await s.calls('ask')).map(({ text, options }) => ({ text, options }));
    assert.deepEqual(asks, [{ text: '确认退出当前账户？', options: { title: 'Velmora 桌面版助手', kind: 'warning' } }]);
    assert.deepEqual(await s.invocations('account_logout'), []);
    assert.deepEqual((await accountView(s.page)).views, [view]);

    await s.setAnswer('dialog.ask', { ok: true });
    await click(s, `#${view}-logout`);
    assert.equal((await s.invocations('account_logout')).length, 1);
    assert.deepEqual((await accountView(s.page)).views, ['login']);
    assert.equal(new URL(s.page.url()).hash, '');
  });
}

test('the open button: "启动中…" while starting, "✓ 已启动" for 1500 ms', async () => {
  const s = await open({ account_status: { ok: activeStatus() }, account_open_claude: { defer: true } });
  await click(s, '#active-open-claude');
  assert.deepEqual(await button(s, 'active-open-claude'), { text: '启动中…', disabled: true });
  await s.answerDeferred('account_open_claude', { ok: null });
  assert.deepEqual(await button(s, 'active-open-claude'), { text: '✓ 已启动', disabled: true });
  await s.advance(1499);
  assert.equal((await button(s, 'active-open-claude')).text, '✓ 已启动');
  await s.advance(1);
  assert.deepEqual(await button(s, 'active-open-claude'), { text: '打开 Claude Desktop', disabled: false });
});

test('the open button: "启动失败" for 2000 ms and the error in the console', async () => {
  pages.allowConsoleErrors(/^open claude: launch claude: not found$/);
  const s = await open({ account_status: { ok: activeStatus() }, account_open_claude: { err: 'launch claude: not found' } });
  await click(s, '#active-open-claude');
  assert.deepEqual(await button(s, 'active-open-claude'), { text: '启动失败', disabled: true });
  await s.advance(1999);
  assert.deepEqual(await button(s, 'active-open-claude'), { text: '启动失败', disabled: true });
  await s.advance(1);
  assert.deepEqual(await button(s, 'active-open-claude'), { text: '打开 Claude Desktop', disabled: false });
  assert.deepEqual(s.consoleErrors, ['open claude: launch claude: not found']);
});

const SWITCH_QUESTION = '将重置当前账号的 API Key 并配置到 Claude Desktop。\n\n注意：原来 Claude Desktop 在用的旧 Key 会立即失效。\n'
  + 'Claude Desktop 会自动重启以生效。\n\n继续？';

test('the switch button: declined does nothing; confirmed switches, refreshes silently, 1500 ms feedback', async () => {
  const s = await open({
    account_status: { ok: activeStatus({ registry_key_prefix: 'sk-other000' }) },
    account_apply_api_key: { err: 'policy write: UAC declined' },
    account_switch_to_my_key: { defer: true },
  });
  assert.equal((await accountView(s.page)).warning, true);
  await click(s, '#acct-key-switch');
  assert.deepEqual((await s.calls('ask')).map((c) => [c.text, c.options]),
    [[SWITCH_QUESTION, { title: 'Velmora 桌面版助手', kind: 'warning' }]]);
  assert.deepEqual(await s.invocations('account_switch_to_my_key'), []);

  await s.setAnswer('dialog.ask', { ok: true });
  await click(s, '#acct-key-switch');
  assert.deepEqual(await button(s, 'acct-key-switch'), { text: '切换中…', disabled: true });
  // After the switch the policy holds the account's key.
  await s.setAnswer('account_status', { ok: activeStatus() });
  await s.answerDeferred('account_switch_to_my_key', { ok: 'sk-velmora-...' });
  assert.deepEqual(await button(s, 'acct-key-switch'), { text: '✓ 已切换', disabled: true });
  assert.equal(await statusCalls(s), 2);
  const view = await accountView(s.page);
  assert.deepEqual([view.views, view.warning], [['active'], false]);
  await s.advance(1500);
  assert.deepEqual(await button(s, 'acct-key-switch'), { text: '切换到此账号 Key', disabled: false });
  assert.deepEqual(alerts, []);
});

test('the switch refused by the policy write: an alert with the error, the warning stays', async () => {
  const s = await open({
    account_status: { ok: activeStatus({ registry_key_prefix: 'sk-other000' }) },
    account_apply_api_key: { err: 'policy write: UAC declined' },
    account_switch_to_my_key: { err: 'policy write: UAC declined' },
    'dialog.ask': { ok: true },
  });
  await click(s, '#acct-key-switch');
  assert.deepEqual(alerts, ['切换失败：policy write: UAC declined']);
  assert.deepEqual(await button(s, 'acct-key-switch'), { text: '切换到此账号 Key', disabled: false });
  assert.equal((await accountView(s.page)).warning, true);
  assert.equal(await statusCalls(s), 1);
});

// The key a switch brings (the web API's regenerated key).
const NEW_KEY = 'sk-renewed-9876543210zyxwvutsrqponmlkjihg';

// A tab-click refresh running while a switch is confirmed: it read the
// account before the regenerate, so its key is the revoked one. Cases: where
// that refresh is when the switch ends (waiting for account_status, or for
// its own account_apply_api_key) and how the switch ends.
const SWITCH_DURING_REFRESH = [
  ['the status answer is still on its way, the switch succeeds', 'account_status', true],
  ['the old key is being applied, the switch succeeds', 'account_apply_api_key', true],
  ['the status answer is still on its way, the switch fails', 'account_status', false],
];

for (const [name, heldCommand, switched] of SWITCH_DURING_REFRESH) {
  test(`a key switch during a running refresh: ${name}`, async () => {
    const s = await open({
      account_status: { ok: activeStatus({ registry_key_prefix: 'sk-other000' }) },
      account_apply_api_key: { err: 'policy write: UAC declined' },
      'dialog.ask': { ok: true },
      account_switch_to_my_key: switched ? { ok: NEW_KEY.slice(0, 11) + '...' } : { err: 'policy write: UAC declined' },
    });
    assert.equal((await accountView(s.page)).warning, true);
    await s.setAnswer('account_apply_api_key', { ok: true });
    await s.setAnswer(heldCommand, { defer: true });
    // A tab click 31 s later starts a refresh that reads the old key.
    await s.advance(31_000);
    await click(s, '.tabs .tab[data-tab="account"]');
    assert.equal(await statusCalls(s), 2);
    if (heldCommand === 'account_apply_api_key') {
      assert.deepEqual((await applyCalls(s)).at(-1), { apiKey: KEY });
    }
    const appliedBefore = (await applyCalls(s)).length;

    await click(s, '#acct-key-switch');
    assert.deepEqual(alerts, switched ? [] : ['切换失败：policy write: UAC declined']);
    // Once the running refresh ends, only a fresh read may apply a key.
    await s.setAnswer('account_status', { ok: activeStatus({ api_key: NEW_KEY,
      api_key_prefix: NEW_KEY.slice(0, 11) + '...', registry_key_prefix: NEW_KEY.slice(0, 11) }) });
    await s.setAnswer('account_apply_api_key', { ok: true });
    if (heldCommand === 'account_status') {
      await s.answerDeferred('account_status', { ok: activeStatus({ registry_key_prefix: NEW_KEY.slice(0, 11) }) });
    } else {
      await s.answerDeferred('account_apply_api_key', { ok: true });
    }
    await s.advance(0);
    const applied = (await applyCalls(s)).slice(appliedBefore).map((c) => c.apiKey);
    assert.ok(!applied.includes(KEY), `the revoked key is not applied again: ${applied}`);
    if (switched) {
      assert.equal(await statusCalls(s), 3);
      assert.deepEqual(applied, [NEW_KEY]);
      const view = await accountView(s.page);
      assert.deepEqual([view.key, view.warning], ['sk-renew…lkjihg', false]);
    } else {
      // No refresh follows a failed switch: the warning stays.
      assert.equal(await statusCalls(s), 2);
      assert.equal((await accountView(s.page)).warning, true);
    }
  });
}

test('the copy button copies the full key and says so for 1500 ms', async () => {
  const s = await open({ account_status: { ok: activeStatus() } });
  await s.context.grantPermissions(['clipboard-read', 'clipboard-write']);
  await click(s, '#active-copy-key');
  assert.equal(await s.page.evaluate(() => navigator.clipboard.readText()), KEY);
  assert.equal((await button(s, 'active-copy-key')).text, '已复制 ✓');
  await s.advance(1000);
  await click(s, '#active-copy-key');
  await s.advance(1499);
  assert.equal((await button(s, 'active-copy-key')).text, '已复制 ✓');
  await s.advance(1);
  assert.equal((await button(s, 'active-copy-key')).text, '复制');
  assert.deepEqual(alerts, []);
});

test('the copy button without a key, and when copying fails', async () => {
  const s = await open({ account_status: { ok: activeStatus({ api_key: null }) } });
  await click(s, '#active-copy-key');
  assert.deepEqual(alerts, ['完整 API Key 还没加载，请稍后再试']);
  await s.setAnswer('account_status', { ok: activeStatus() });
  await s.page.evaluate(() => refreshAcctStatus({ force: true }));
  await s.page.evaluate(() => {
    navigator.clipboard.writeText = () => Promise.reject(new Error('denied'));
    document.execCommand = () => false;
  });
  await click(s, '#active-copy-key');
  assert.deepEqual(alerts, ['完整 API Key 还没加载，请稍后再试', '复制失败，请手动复制：\n' + KEY]);
  assert.equal((await button(s, 'active-copy-key')).text, '复制');
});

test('the plans, trial, usage and billing buttons open their dialogs', async () => {
  const s = await open({ account_status: { ok: pendingStatus() } });
  await s.page.evaluate(() => {
    window.opened = [];
    for (const name of ['showPlansModal', 'showActivationGuideModal', 'showUsageModal', 'showBillingModal']) {
      window[name] = () => window.opened.push(name);
    }
  });
  await click(s, '#pending-start-trial');
  await click(s, '#pending-show-plans');
  await s.setAnswer('account_status', { ok: activeStatus() });
  await s.page.evaluate(() => refreshAcctStatus({ force: true }));
  await click(s, '#active-show-plans');
  await click(s, '#active-show-usage');
  await click(s, '#active-show-billing');
  assert.deepEqual(await s.page.evaluate(() => window.opened),
    ['showActivationGuideModal', 'showPlansModal', 'showPlansModal', 'showUsageModal', 'showBillingModal']);
});

test('a refresh answered after a logout writes nothing', async () => {
  const s = await open({ account_status: { ok: activeStatus() }, account_logout: { ok: null }, 'dialog.ask': { ok: true } });
  await s.setAnswer('account_status', { defer: true });
  await s.page.evaluate(() => { refreshAcctStatus({ force: true }); });
  await click(s, '#active-logout');
  assert.deepEqual((await accountView(s.page)).views, ['login']);
  await s.answerDeferred('account_status', { ok: activeStatus() });
  assert.deepEqual((await accountView(s.page)).views, ['login']);
});

test('a refresh answered after the user moved to another form writes nothing', async () => {
  const s = await open({ account_status: { ok: SIGNED_OUT_STATUS } });
  await s.setAnswer('account_status', { defer: true });
  await s.advance(31_000);
  await click(s, '.tabs .tab[data-tab="account"]');
  await click(s, '#acct-goto-register');
  await s.answerDeferred('account_status', { ok: SIGNED_OUT_STATUS });
  assert.deepEqual((await accountView(s.page)).views, ['register']);
  // The dropped answer did not count as a fresh result.
  await click(s, '#acct-goto-login');
  await s.setAnswer('account_status', { ok: pendingStatus() });
  await click(s, '.tabs .tab[data-tab="account"]');
  assert.deepEqual((await accountView(s.page)).views, ['pending']);
});

test('the modal: title and loading body on open; the close button and the overlay close it', async () => {
  const s = await open({});
  const modal = () => s.page.evaluate(() => ({
    shown: getComputedStyle(document.getElementById('acct-modal')).display !== 'none',
    title: document.getElementById('modal-title').textContent,
    body: document.getElementById('modal-body').textContent.trim(),
    spinner: document.querySelectorAll('#modal-body .spinner').length,
    closeLabel: document.getElementById('modal-close').getAttribute('aria-label'),
  }));
  assert.deepEqual(await modal(), { shown: false, title: '—', body: '加载中…', spinner: 1, closeLabel: '关闭' });
  await s.page.evaluate(() => {
    openModal('选择套餐');
    document.getElementById('modal-body').textContent = 'filled';
  });
  assert.deepEqual(await modal(), { shown: true, title: '选择套餐', body: 'filled', spinner: 0, closeLabel: '关闭' });
  await click(s, '#modal-close');
  assert.equal((await modal()).shown, false);
  await s.page.evaluate(() => openModal('<b>账单</b>'));
  assert.deepEqual(await modal(), { shown: true, title: '<b>账单</b>', body: '加载中…', spinner: 1, closeLabel: '关闭' });
  await s.page.mouse.click(10, 10);
  await s.advance(0);
  assert.equal((await modal()).shown, false);
});

test('closing the modal stops the payment poll and countdown', async () => {
  const s = await open({});
  // The payment section's timer handles, as that section keeps them.
  await s.page.evaluate(`
    window.payTicks = 0;
    openModal('微信扫码支付');
    _payPolling = setInterval(() => { window.payTicks += 1; }, 3000);
    _payCountdown = setInterval(() => { window.payTicks += 1; }, 1000);
  `);
  await s.advance(3000);
  assert.equal(await s.page.evaluate(() => window.payTicks), 4);
  await s.page.mouse.click(10, 10);
  await s.advance(10_000);
  assert.deepEqual(await s.page.evaluate('[window.payTicks, _payPolling, _payCountdown]'), [4, null, null]);
});

test('a dialog\'s late answer can tell that its modal was closed or reopened', async () => {
  const s = await open({});
  assert.deepEqual(await s.page.evaluate(() => {
    const first = openModal('使用日志');
    const openNow = modalIsCurrent(first);
    closeModal();
    const afterClose = modalIsCurrent(first);
    const second = openModal('账单');
    return [openNow, afterClose, modalIsCurrent(first), modalIsCurrent(second)];
  }), [true, false, false, true]);
});

test('friendlyErr', async () => {
  const s = await open({});
  const cases = [
    ['HTTP 401: {"detail":"邮箱或密码错误，请重新输入"}', '邮箱或密码错误，请重新输入'],
    ['HTTP 400: {"detail" : "验证码已过期"}', '验证码已过期'],
    ['HTTP 400: {"detail":"caf\\u00e9"}', 'caf\\u00e9'],
    ['HTTP 401: ', '邮箱或密码错误'],
    ['HTTP 403: {"detail":""}', '账户被禁用'],
    ['HTTP 422: {"detail":[{"loc":["body","email"]}]}', '输入格式不正确'],
    ['http: Could not connect to server', '网络异常，请稍后重试'],
    ['HTTP 500: Internal Server Error', 'HTTP 500: Internal Server Error'],
    ['x'.repeat(100), 'x'.repeat(80)],
    ['', ''],
  ];
  const got = await s.page.evaluate((texts) => texts.map((t) => friendlyErr(t)), cases.map((c) => c[0]));
  assert.deepEqual(got, cases.map((c) => c[1]));
  assert.deepEqual(await s.page.evaluate(() => [friendlyErr(null), friendlyErr(undefined), friendlyErr(new Error('http: reset'))]),
    ['', '', '网络异常，请稍后重试']);
});

test('escHtml', async () => {
  const s = await open({});
  assert.deepEqual(await s.page.evaluate(() => [
    escHtml('<a href="x">Tom & Jerry\'s</a>'), escHtml(null), escHtml(undefined), escHtml(0), escHtml(''), escHtml('&amp;'),
  ]), ['&lt;a href=&quot;x&quot;&gt;Tom &amp; Jerry&#39;s&lt;/a&gt;', '', '', '0', '', '&amp;amp;']);
});

test('maskApiKey', async () => {
  const s = await open({});
  const cases = [
    [null, '—'], ['', '—'], ['sk-abcdefgh', 'sk-abcdefgh'], ['sk-abcdefghi', 'sk-abcde…defghi'],
    [KEY, 'sk-velmo…pqrstu'],
  ];
  assert.deepEqual(await s.page.evaluate((keys) => keys.map((k) => maskApiKey(k)), cases.map((c) => c[0])),
    cases.map((c) => c[1]));
});

test('formatDate: the local calendar date in the zh-CN short form', async () => {
  const s = await open({});
  const cases = [
    [null, '—'], ['', '—'],
    ['2026-01-05T10:00:00Z', '2026/1/5'],
    ['2026-01-04T16:00:00Z', '2026/1/5'],        // midnight in UTC+8
    ['2026-01-04T15:59:59Z', '2026/1/4'],
    ['2026-12-31T23:30:00+08:00', '2026/12/31'],
    ['2026-03-07', '2026/3/7'],
    ['不是日期', '不是日期'],
  ];
  assert.deepEqual(await s.page.evaluate((texts) => texts.map((t) => formatDate(t)), cases.map((c) => c[0])),
    cases.map((c) => c[1]));
});

test('showSaveTipOn and copyToClipboard', async () => {
  const s = await open({});
  assert.deepEqual(await s.page.evaluate(async () => {
    const out = [];
    for (const kind of ['error', 'success', 'info', undefined]) {
      showSaveTipOn('login-tip', '<b>' + kind + '</b>', kind);
      const tip = document.getElementById('login-tip');
      out.push([tip.className, tip.textContent, tip.children.length]);
    }
    showSaveTipOn('no-such-tip', 'x', 'error');
    out.push(await copyToClipboard(''));
    return out;
  }), [
    ['form-tip error', '<b>error</b>', 0], ['form-tip', '<b>success</b>', 0], ['form-tip', '<b>info</b>', 0],
    ['form-tip', '<b>undefined</b>', 0], false,
  ]);
});
