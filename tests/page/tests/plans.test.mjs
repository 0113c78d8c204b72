// The plans dialog, the activation guide and the QR payment view: which
// plans are offered and how, prices in yuan, order creation and its errors,
// the status poll and countdown with their ends, and the QR code itself.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { PNG } from 'pngjs';
import jsQR from 'jsqr';
import { settle } from './support/session.mjs';
import { pageTests } from './support/pages.mjs';
import { modalState, run, click, holdCommand, held, release } from './support/account-modal.mjs';
import { testOutputDir } from './support/paths.mjs';

const pages = pageTests();

const plan = (id, name, price, days, extra = {}) => ({
  id, name, description: null, price_usd: price, duration_days: days, tier: 'pro',
  is_visible: true, is_active: true, max_requests_per_day: null, ...extra,
});

const CATALOGUE = [
  plan('trial', '免费试用', '0.00', 3, { tier: 'trial' }),
  plan('day', '日卡', 2.5, 1),
  plan('week-starter', 'Ridge 入门版 周卡', 9, 7),
  plan('starter', ' Ridge 入门版 ', 17.5, 30, { description: '适合刚开始用 Claude 的你'.repeat(5) }),
  plan('r5', 'Ridge 5', '65', 30),
  plan('r5s', 'Ridge 5 共享版', 40, 30),
  plan('r20', 'Ridge 20 共享版', '128.00', 30),
  plan('nodays', '灵活版', 30, null),
  plan('fortnight', '双周卡', 20, 14),
  plan('team', 'Ridge 团队版', 300, 30),
  plan('off', '停售版', 10, 30, { is_active: false }),
  plan('unlisted', '内部价', 12, 7, { is_visible: false }),
  plan('r5b', 'Ridge 5 共享版 B', 40, 30),
];

const ACTIVE_USER = { id: 'u-1001', email: 'user@example.com', username: 'user' };

function accountStatus(subscription) {
  return {
    logged_in: true, user: ACTIVE_USER, activated: true, api_key: null, api_key_prefix: null,
    registry_key_prefix: null, subscription, error: null,
  };
}

// The account tab logs a failed status call to the console; where a test
// makes account_status fail on purpose, that line is expected.
function dropStatusFailures(s) {
  const rest = s.consoleErrors.filter((e) => !e.startsWith('account_status failed'));
  s.consoleErrors.length = 0;
  s.consoleErrors.push(...rest);
}

async function open(answers, options = {}) {
  return pages.open({
    timezoneId: 'Asia/Shanghai',
    ...options,
    answers: {
      account_plans: { ok: CATALOGUE },
      account_has_used_trial: { ok: false },
      account_status: { ok: accountStatus(null) },
      ...answers,
    },
  });
}

// The plans dialog as groups of cards: [title, ["name | button | flags"]].
function offered(s) {
  return s.page.evaluate(() => Array.from(document.querySelectorAll('#modal-body .plan-group')).map((g) => [
    g.querySelector('.plan-group-title').textContent.trim(),
    Array.from(g.querySelectorAll('.plan-card')).map((c) => {
      const b = c.querySelector('.plan-select-btn');
      const flags = ['recommended', 'tray-only', 'current'].filter((k) => c.classList.contains(k));
      if (b.disabled) flags.push('disabled');
      if (b.dataset.isUpgrade === '1') flags.push('upgrade');
      return [c.querySelector('.plan-name').textContent.trim(), b.textContent.trim(), ...flags].join(' | ');
    }),
  ]));
}

test('which plans are offered, in which groups, with which button', async () => {
  const cases = [
    {
      name: 'no subscription, trial not used',
      answers: {},
      groups: [
        ['推荐套餐', ['Ridge 入门版 | 立即订阅 | recommended | tray-only', 'Ridge 5 | 立即订阅 | recommended',
          'Ridge 20 共享版 | 立即订阅 | recommended']],
        ['免费试用', ['免费试用 | 激活试用']],
        ['日卡', ['日卡 | 立即订阅']],
        ['周卡', ['Ridge 入门版 周卡 | 立即订阅 | tray-only', '内部价 | 立即订阅']],
        ['月卡（30 天）', ['灵活版 | 立即订阅', 'Ridge 5 共享版 | 立即订阅', 'Ridge 5 共享版 B | 立即订阅']],
        ['14 天', ['双周卡 | 立即订阅']],
      ],
    },
    {
      name: 'trial used: no free plan',
      answers: { account_has_used_trial: { ok: true } },
      titles: ['推荐套餐', '日卡', '周卡', '月卡（30 天）', '14 天'],
    },
    {
      name: 'active subscription on the 65-dollar plan: no downgrade, no same price, upgrades above',
      answers: { account_status: { ok: accountStatus({ plan_id: 'r5', plan_name: 'Ridge 5', status: 'active' }) } },
      groups: [
        ['推荐套餐', ['Ridge 5 | ✓ 当前套餐 | recommended | current | disabled',
          'Ridge 20 共享版 | 升级到此套餐 | recommended | upgrade']],
        ['免费试用', ['免费试用 | 订阅到期后可激活 | disabled']],
      ],
    },
    {
      name: 'active subscription on a plan not in the list: every paid plan is an upgrade',
      answers: {
        account_has_used_trial: { ok: true },
        account_plans: { ok: [plan('day', '日卡', 2.5, 1), plan('r5', 'Ridge 5', 65, 30)] },
        account_status: { ok: accountStatus({ plan_id: 'legacy', status: 'active' }) },
      },
      groups: [
        ['推荐套餐', ['Ridge 5 | 升级到此套餐 | recommended | upgrade']],
        ['日卡', ['日卡 | 升级到此套餐 | upgrade']],
      ],
    },
    {
      name: 'an expired subscription counts as none',
      answers: {
        account_plans: { ok: [plan('r5', 'Ridge 5', 65, 30), plan('day', '日卡', 2.5, 1)] },
        account_status: { ok: accountStatus({ plan_id: 'r5', status: 'expired' }) },
      },
      groups: [['推荐套餐', ['Ridge 5 | 立即订阅 | recommended']], ['日卡', ['日卡 | 立即订阅']]],
    },
    {
      name: 'one recommendation only: listed once, the same name at 7 days is not recommended',
      answers: { account_plans: { ok: [plan('r5w', 'Ridge 5', 20, 7), plan('r5', 'Ridge 5', 65, 30),
        plan('r5x', 'Ridge 5', 0, 30), plan('m', '标准月卡', 33, 30)] } },
      groups: [
        ['推荐套餐', ['Ridge 5 | 立即订阅 | recommended']],
        ['周卡', ['Ridge 5 | 立即订阅']],
        ['月卡（30 天）', ['Ridge 5 | 激活试用', '标准月卡 | 立即订阅']],
      ],
    },
    {
      name: 'trial and status failing count as not used and no subscription',
      answers: {
        account_plans: { ok: [plan('trial', '免费试用', 0, 3), plan('r20', 'Ridge 20 共享版', 128, 30)] },
        account_has_used_trial: { err: 'HTTP 500: x' },
        account_status: { err: 'http: timeout' },
      },
      groups: [['推荐套餐', ['Ridge 20 共享版 | 立即订阅 | recommended']], ['免费试用', ['免费试用 | 激活试用']]],
    },
  ];
  for (const c of cases) {
    const s = await open(c.answers);
    await run(s, 'showPlansModal');
    const got = await offered(s);
    if (c.groups) assert.deepEqual(got, c.groups, c.name);
    else assert.deepEqual(got.map((g) => g[0]), c.titles, c.name);
    assert.equal((await modalState(s)).title, '选择套餐', c.name);
    dropStatusFailures(s);
    assert.deepEqual(s.consoleErrors, [], c.name);
    await s.close();
  }
});

test('plan list failure and an empty offer', async () => {
  let s = await open({ account_plans: { err: 'HTTP 502: <bad gateway>' } });
  await run(s, 'showPlansModal');
  assert.equal((await modalState(s)).body, '加载失败：HTTP 502: <bad gateway>');
  await s.close();
  s = await open({ account_plans: { ok: [plan('team', '团队版', 99, 30), plan('off', 'x', 5, 30, { is_active: false })] } });
  await run(s, 'showPlansModal');
  assert.equal((await modalState(s)).body, '暂无可用套餐');
});

test('a card: yuan at 7.2 rounded to whole yuan, badges, features, audience line and button data', async () => {
  const s = await open({ account_plans: { ok: [
    plan('starter', 'Ridge 入门版', 17.5, 30, { tier: 'plus', description: '一二三四五六七八九十'.repeat(7) }),
    plan('half', '半价', '0.625', 1),      // 4.5 yuan: halves go up
    plan('edge', '边界', '1.875', 1),      // 13.5 yuan
    plan('floaty', '浮点', 0.35, 1),       // 2.52 yuan
    plan('trial', '试用', null, 3, { duration_days: 3 }),
  ] } });
  await run(s, 'showPlansModal');
  const cards = await s.page.evaluate(() => Array.from(document.querySelectorAll('.plan-card')).map((c) => ({
    price: c.querySelector('.plan-price').textContent.trim(),
    badge: c.querySelector('.plan-model-badge').textContent.trim(),
    badgeTip: c.querySelector('.plan-model-badge').title,
    target: c.querySelector('.plan-target')?.textContent.trim() ?? null,
    features: Array.from(c.querySelectorAll('.plan-features li')).map((l) => l.textContent),
    data: { ...c.querySelector('.plan-select-btn').dataset },
  })));
  const starter = cards[0];
  assert.equal(starter.price, '¥126≈ $17.5');
  assert.equal(starter.badge, 'Anthropic Claude · Sonnet 4 + Opus 4.6/4.7');
  assert.equal(starter.badgeTip, 'Anthropic 官方 Claude 模型，非任何国产模型');
  assert.ok(starter.target && starter.target.length > 0);
  assert.deepEqual(starter.features.slice(0, 2), ['30 天有效期', 'PLUS 账号']);
  assert.equal(starter.features[2], '一二三四五六七八九十'.repeat(6));
  assert.deepEqual(starter.data, { planId: 'starter', planName: 'Ridge 入门版', planCny: '126', planUsd: '17.5', isUpgrade: '0' });
  const prices = Object.fromEntries(cards.slice(1).map((c) => [c.data.planId, [c.price, c.data.planCny, c.data.planUsd]]));
  assert.deepEqual(prices, {
    trial: ['免费', '0', '0'],
    half: ['¥5≈ $0.625', '5', '0.625'],
    edge: ['¥14≈ $1.875', '14', '1.875'],
    floaty: ['¥3≈ $0.35', '3', '0.35'],
  });
});

test('exact rounding: whole yuan and upgrade cents without binary fractions', async () => {
  const s = await open({});
  const got = await s.page.evaluate(() => {
    const yuan = [17.5, '128.00', 17.78, '0.625', 0.0625, '1e2', 'abc', '', null]
      .map((v) => priceDisplay({ price_usd: v }).cnyText);
    const cents = ['52.8', 1.005, '2.675', '0.125', 8.345].map((v) => roundDecimal(readDecimal(v), 2));
    return { yuan, cents };
  });
  assert.deepEqual(got.yuan, ['126', '922', '128', '5', '0', '720', '', '0', '0']);
  assert.deepEqual(got.cents, ['52.80', '1.01', '2.68', '0.13', '8.35']);
});

// ---- activation guide --------------------------------------------------------

const LONG_UID = '3f2a9c1e-7b44-4d2a-9e61-0c5b8a7d2f10';

test('a free plan opens the guide: short UID, whole UID copied, the not-yet tip, then activation', async () => {
  const s = await open({
    account_plans: { ok: [plan('trial', '免费试用', 0, 3)] },
    account_status: { ok: { ...accountStatus(null), activated: false, user: { id: LONG_UID } } },
  });
  await run(s, 'showPlansModal');
  await s.page.evaluate(() => {
    window.copied = [];
    window.copyToClipboard = (text) => { window.copied.push(text); return Promise.resolve(true); };
  });
  await click(s, '.plan-select-btn');
  assert.deepEqual(await s.invocations('account_create_payment'), []);
  let m = await modalState(s);
  assert.equal(m.title, '激活试用');
  await s.page.waitForFunction(() => document.querySelector('.qr-box img').complete);
  const uid = await s.page.evaluate(() => ({
    text: document.getElementById('ag-uid').textContent, tip: document.getElementById('ag-uid').title,
    img: document.querySelector('.qr-box img').getAttribute('src'),
    loaded: document.querySelector('.qr-box img').naturalWidth,
  }));
  assert.deepEqual(uid, { text: '3f2a9c', tip: LONG_UID, img: 'assets/qrcode-group.png', loaded: 184 });
  for (const line of ['你的 UID（请复制后发到群里）', '免费试用 3 天 · 每日 130 次', '微信扫描下方二维码加入 Velmora 用户群',
    '把上方的 UID 发到群里', '工作人员激活后，点【刷新激活状态】', '扫码加入 Velmora 用户群']) {
    assert.ok(m.body.includes(line), line);
  }

  await click(s, '#ag-copy-uid');
  assert.deepEqual(await s.page.evaluate(() => window.copied), [LONG_UID]);
  assert.equal(await s.page.textContent('#ag-copy-uid'), '✓ 已复制');
  await s.advance(1500);
  assert.equal(await s.page.textContent('#ag-copy-uid'), '复制');

  await click(s, '#ag-refresh');
  assert.equal((await s.page.textContent('#ag-refresh')).trim(), '尚未激活，稍后再试');
  assert.equal(await s.page.isDisabled('#ag-refresh'), true);
  await s.advance(1799);
  assert.equal((await s.page.textContent('#ag-refresh')).trim(), '尚未激活，稍后再试');
  await s.advance(1);
  assert.equal((await s.page.textContent('#ag-refresh')).trim(), '刷新激活状态');
  assert.equal(await s.page.isDisabled('#ag-refresh'), false);

  await s.setAnswer('account_status', { ok: accountStatus(null) });
  const before = (await s.invocations('account_status')).length;
  await click(s, '#ag-refresh');
  await settle(s.page);
  m = await modalState(s);
  assert.equal(m.open, false);
  // The guide's own check, then the account tab's forced refresh.
  assert.ok((await s.invocations('account_status')).length >= before + 2);
});

test('the guide without a UID shows "—"; a failed check returns the button at once', async () => {
  const s = await open({ account_status: { err: 'not logged in' } });
  await run(s, 'showActivationGuideModal');
  assert.equal(await s.page.textContent('#ag-uid'), '—');
  await click(s, '#ag-refresh');
  assert.equal((await s.page.textContent('#ag-refresh')).trim(), '刷新激活状态');
  assert.equal((await modalState(s)).open, true);
  dropStatusFailures(s);
});

// ---- payment view ------------------------------------------------------------

const ORDER = (id, extra = {}) => ({
  order_id: id, qr_code: `weixin://wxpay/bizpayurl?pr=${id}`, status: 'pending', amount: '126.00',
  currency: 'CNY', original_amount_usd: 17.5, ...extra,
});

async function openPayment(answers, planId = 'starter') {
  const s = await open({
    account_plans: { ok: [plan('starter', 'Ridge 入门版', 17.5, 30), plan('r20', 'Ridge 20 共享版', 128, 30)] },
    account_create_payment: { ok: ORDER('ORD1') },
    account_payment_status: { ok: { status: 'pending', paid_at: null, subscription_id: null } },
    ...answers,
  });
  await run(s, 'showPlansModal');
  await click(s, `.plan-select-btn[data-plan-id="${planId}"]`);
  return s;
}

test('the payment view: order request, QR code, waiting line and countdown', async () => {
  const s = await openPayment({});
  const m = await modalState(s);
  assert.equal(m.title, '微信扫码支付');
  assert.equal(m.amount, '¥126');
  assert.equal(m.amountOrig, '≈ $17.5');
  assert.equal(m.upgradeHint, null);
  assert.equal(m.payStatus, '⏳ 等待扫码支付…');
  assert.equal(m.countdown, '订单有效期：30:00');
  assert.equal(m.qrImages, 1);
  assert.ok(m.body.includes('Ridge 入门版'));
  assert.ok(m.body.includes('微信支付'));
  assert.ok(m.body.includes('用微信/支付宝扫上方二维码完成支付，付款成功后这页会自动跳转'));
  assert.deepEqual((await s.invocations('account_create_payment')).map((c) => c.args),
    [{ planId: 'starter', paymentMethod: 'wechat', isUpgrade: false }]);
  await s.advance(1000);
  assert.equal((await modalState(s)).countdown, '订单有效期：29:59');
  await s.advance(2000);
  assert.deepEqual((await s.invocations('account_payment_status')).map((c) => c.args), [{ orderId: 'ORD1' }]);
  await s.advance(3000);
  assert.equal((await s.invocations('account_payment_status')).length, 2);
});

// The modal's body keeps its scroll position while its content is
// replaced: a plan picked low in a long list must not open the payment view
// scrolled past its amount.
test('the payment view opens at its top after a plan picked low in the list', async () => {
  const s = await open({ account_create_payment: { ok: ORDER('ORD6') } });
  await run(s, 'showPlansModal');
  await s.page.locator('#modal-body .plan-select-btn').last().scrollIntoViewIfNeeded();
  assert.ok(await s.page.evaluate(() => document.getElementById('modal-body').scrollTop) > 100);
  await s.page.locator('#modal-body .plan-select-btn').last().click();
  await settle(s.page);
  assert.equal((await modalState(s)).title, '微信扫码支付');
  assert.equal(await s.page.evaluate(() => document.getElementById('modal-body').scrollTop), 0);
});

test('order creation errors: one message per kind of refusal', async () => {
  const table = [
    ['HTTP 429: {"detail":"Too Many Requests"}', '操作太频繁，请等 1 分钟后再试'],
    ['HTTP 400: {"detail":"请求过于频繁"}', '操作太频繁，请等 1 分钟后再试'],
    ['HTTP 400: {"detail":"订单过多"}', '操作太频繁，请等 1 分钟后再试'],
    ['HTTP 400: {"detail":"已有活跃订阅"}', '你当前已有有效套餐，到期后才能订阅新套餐'],
    ['HTTP 400: {"detail":"支付宝未配置"}', '支付宝通道暂未开通，请使用微信支付'],
    ['HTTP 400: {"detail":"alipay disabled"}', '支付宝通道暂未开通，请使用微信支付'],
    ['HTTP 500: {"detail":"boom"}', '该支付方式暂时不可用，请稍后再试或换一种方式'],
    ["json: invalid utf-8 sequence", '该支付方式暂时不可用，请稍后再试或换一种方式'],
    ['HTTP 400: {"detail":"不支持降级"}', '不能降级到价格更低的套餐'],
    ['HTTP 400: {"detail":"已经是该套餐"}', '已经是该套餐了，无需升级'],
    ['HTTP 400: {"detail":"没有活跃订阅"}', '你还没有有效订阅，请先订阅一个套餐'],
    ['http: connection refused', '网络异常，请检查后重试'],
    ['网络不可达', '网络异常，请检查后重试'],
    ['not logged in', '创建订单失败，请稍后再试'],
    ['HTTP 404: {"detail":"Plan not found"}', '创建订单失败，请稍后再试'],
  ];
  const s = await openPayment({ account_create_payment: { err: 'x' } });
  for (const [error, message] of table) {
    await s.setAnswer('account_create_payment', { err: error });
    await click(s, '.pay-method-tab');
    const m = await modalState(s);
    assert.equal(m.payStatus, '❌ ' + message, error);
    assert.equal(m.qrImages, 0);
  }
  // No order, no timers.
  await s.advance(10000);
  assert.deepEqual(await s.invocations('account_payment_status'), []);
  assert.equal((await modalState(s)).countdown, '');
});

test('an upgrade shows the amount due to the cent, the struck list price and the hint', async () => {
  const answers = {
    account_status: { ok: accountStatus({ plan_id: 'starter', status: 'active' }) },
    account_create_payment: { ok: ORDER('ORD7', { amount: 52.8 }) },
  };
  let s = await openPayment(answers, 'r20');
  let m = await modalState(s);
  assert.equal(m.title, '升级套餐 · 微信扫码支付');
  assert.ok(m.body.startsWith('升级到 Ridge 20 共享版'));
  assert.equal(m.amount, '¥52.80');
  assert.equal(m.amountOrig, '原价 ¥922');
  assert.equal(await s.page.evaluate(() => getComputedStyle(document.getElementById('pay-amount-orig')).textDecorationLine),
    'line-through');
  assert.equal(m.upgradeHint, '已抵扣剩余天数价值，需补差价 ¥52.80');
  assert.deepEqual((await s.invocations('account_create_payment')).map((c) => c.args),
    [{ planId: 'r20', paymentMethod: 'wechat', isUpgrade: true }]);
  await s.close();

  s = await openPayment({ ...answers, account_create_payment: { ok: ORDER('ORD8', { amount: 'n/a' }) } }, 'r20');
  m = await modalState(s);
  assert.deepEqual([m.amount, m.amountOrig, m.upgradeHint], ['¥922', '≈ $128', '实际付款金额按剩余天数自动抵扣']);
});

test('an order without a payment link: no QR code, no poll, no countdown', async () => {
  const s = await openPayment({ account_create_payment: { ok: ORDER('ORD2', { qr_code: null }) } });
  const m = await modalState(s);
  assert.equal(m.qrImages, 0);
  assert.ok(m.body.includes('未拿到支付链接'));
  await s.advance(9000);
  assert.deepEqual(await s.invocations('account_payment_status'), []);
  assert.equal((await modalState(s)).countdown, '');
});

// The account refresh that "paid" starts is held: the dialog closes 1500 ms
// after that refresh has finished, not 1500 ms after the paid answer.
test('a paid answer: timers stop, the account refreshes, the dialog closes 1500 ms after the refresh', async () => {
  const s = await openPayment({});
  await s.advance(3000);
  await s.setAnswer('account_payment_status', { ok: { status: 'paid', paid_at: 't', subscription_id: 's' } });
  await s.setAnswer('account_status', { defer: true });
  const statusCalls = (await s.invocations('account_status')).length;
  await s.advance(3000);
  let m = await modalState(s);
  assert.equal(m.payStatus, '✅ 支付成功！正在激活…');
  assert.match(m.payStatusClass, /\bpaid\b/);
  assert.equal((await s.invocations('account_status')).length, statusCalls + 1);
  const countdown = m.countdown;
  // The refresh takes 10 s: the dialog waits for it.
  await s.advance(10000);
  m = await modalState(s);
  assert.equal(m.open, true);
  assert.equal(m.countdown, countdown);
  await s.answerDeferred('account_status', { ok: accountStatus({ plan_id: 'starter', plan_name: 'Ridge 入门版', status: 'active' }) });
  await s.advance(1499);
  assert.equal((await modalState(s)).open, true);
  await s.advance(1);
  assert.equal((await modalState(s)).open, false);
  await s.advance(10000);
  assert.equal((await s.invocations('account_payment_status')).length, 2);
});

// Once paid, the payment-method tab is no way to a second order: a click
// creates none and leaves the automatic close as it was.
test('after "paid" the payment-method tab takes no click', async () => {
  const s = await openPayment({});
  await s.setAnswer('account_payment_status', { ok: { status: 'paid', paid_at: 't', subscription_id: 's' } });
  await s.setAnswer('account_status', { defer: true });
  await s.advance(3000);
  assert.equal((await modalState(s)).payStatus, '✅ 支付成功！正在激活…');
  const orders = (await s.invocations('account_create_payment')).length;

  // During the account refresh, and in the 1500 ms before the close.
  await s.page.click('.pay-method-tab', { force: true });
  await settle(s.page);
  await s.answerDeferred('account_status', { ok: accountStatus({ plan_id: 'starter', plan_name: 'Ridge 入门版', status: 'active' }) });
  await s.advance(700);
  await s.page.click('.pay-method-tab', { force: true });
  await settle(s.page);
  assert.equal((await s.invocations('account_create_payment')).length, orders);
  const m = await modalState(s);
  assert.equal(m.payStatus, '✅ 支付成功！正在激活…');
  assert.equal(m.qrImages, 1);
  await s.advance(800);
  assert.equal((await modalState(s)).open, false);
});

test('expired and cancelled end the poll; the countdown at zero leaves the poll running', async () => {
  for (const [status, text] of [['expired', '❌ 订单已过期'], ['cancelled', '❌ 订单已取消']]) {
    const s = await openPayment({ account_payment_status: { ok: { status } } });
    await s.advance(3000);
    assert.equal((await modalState(s)).payStatus, text);
    await s.advance(9000);
    assert.equal((await s.invocations('account_payment_status')).length, 1);
    await s.close();
  }
  const s = await openPayment({});
  await s.advance(1799 * 1000);
  assert.equal((await modalState(s)).countdown, '订单有效期：00:01');
  await s.advance(1000);
  assert.equal((await modalState(s)).countdown, '订单已过期，请重新选择套餐');
  const polls = (await s.invocations('account_payment_status')).length;
  await s.advance(6000);
  assert.equal((await s.invocations('account_payment_status')).length, polls + 2);
  assert.equal((await modalState(s)).countdown, '订单已过期，请重新选择套餐');
});

test('closing during a payment stops both timers: no status call after', async () => {
  for (const close of ['#modal-close', '.acct-modal-overlay']) {
    const s = await openPayment({});
    await s.advance(4000);
    const polls = (await s.invocations('account_payment_status')).length;
    const countdown = (await modalState(s)).countdown;
    if (close === '.acct-modal-overlay') await s.page.mouse.click(5, 5);
    else await click(s, close);
    assert.equal((await modalState(s)).open, false, close);
    await s.advance(30000);
    assert.equal((await s.invocations('account_payment_status')).length, polls, close);
    assert.equal((await modalState(s)).countdown, countdown, close);
    assert.deepEqual(await s.page.evaluate(() => [_payPolling, _payCountdown]), [null, null]);
    await s.close();
  }
});

test('answers for an old order, or after the close, change nothing; paid is acted on once', async () => {
  const s = await openPayment({});
  await holdCommand(s, 'account_payment_status');
  await s.advance(3000);                               // ORD1's first poll, unanswered
  await s.setAnswer('account_create_payment', { ok: ORDER('ORD2') });
  await click(s, '.pay-method-tab');                   // a new order
  await s.advance(3000);                               // ORD2's first poll, unanswered
  assert.deepEqual(await held(s, 'account_payment_status'), [{ orderId: 'ORD1' }, { orderId: 'ORD2' }]);
  const statusCalls = (await s.invocations('account_status')).length;

  await release(s, 'account_payment_status', 0, { ok: { status: 'paid' } });
  let m = await modalState(s);
  assert.equal(m.payStatus, '⏳ 等待扫码支付…');
  assert.equal((await s.invocations('account_status')).length, statusCalls);

  // Two answers for ORD2 saying paid: one refresh, one close.
  await s.advance(3000);
  await release(s, 'account_payment_status', 1, { ok: { status: 'paid' } });
  await release(s, 'account_payment_status', 2, { ok: { status: 'paid' } });
  assert.equal((await s.invocations('account_status')).length, statusCalls + 1);
  assert.equal((await modalState(s)).payStatus, '✅ 支付成功！正在激活…');

  // Closed and reopened on the plans dialog before the delayed close: it
  // stays open.
  await click(s, '#modal-close');
  await run(s, 'showPlansModal');
  await s.advance(1500);
  m = await modalState(s);
  assert.equal(m.open, true);
  assert.equal(m.title, '选择套餐');
});

test('a status answer that arrives after the close changes nothing', async () => {
  const s = await openPayment({});
  await holdCommand(s, 'account_payment_status');
  await s.advance(3000);
  await click(s, '#modal-close');
  const statusCalls = (await s.invocations('account_status')).length;
  await release(s, 'account_payment_status', 0, { ok: { status: 'paid' } });
  await s.advance(2000);
  assert.equal((await s.invocations('account_status')).length, statusCalls);
  assert.equal((await modalState(s)).open, false);
  assert.equal((await modalState(s)).payStatus, '⏳ 等待扫码支付…');
});

// ---- QR code -----------------------------------------------------------------

async function decodeQr(s, selector) {
  const png = PNG.sync.read(await s.page.locator(selector).screenshot());
  const found = jsQR(new Uint8ClampedArray(png.data), png.width, png.height);
  assert.ok(found, 'a QR code is found');
  return Buffer.from(found.binaryData).toString('utf8');
}

test('the QR code gives back the payment link exactly, non-ASCII text included', async () => {
  const links = [
    'weixin://wxpay/bizpayurl?pr=Abc123xyz',
    'https://pay.velmora.example/订单/ORD-9?备注=Ridge 入门版&x=ü€😀',
  ];
  for (const link of links) {
    const s = await openPayment({ account_create_payment: { ok: ORDER('ORD3', { qr_code: link }) } });
    assert.equal(await decodeQr(s, '#pay-qr img'), link);
    const size = await s.page.evaluate(() => {
      const img = document.querySelector('#pay-qr img');
      return { w: img.naturalWidth, h: img.naturalHeight };
    });
    // 6-pixel modules and an 8-pixel margin on each side (versions have
    // 17 + 4n modules).
    assert.equal(size.w, size.h);
    assert.equal((size.w - 16) % 6, 0);
    assert.equal(((size.w - 16) / 6 - 17) % 4, 0);
    await s.close();
  }
});

// Where an image is drawn: its content box (inside its padding and border)
// in page pixels, its natural size, and the content box of the element
// around it (boxSelector) when given.
function drawnImage(s, selector, boxSelector = null) {
  return s.page.evaluate(([sel, boxSel]) => {
    const contentBox = (el) => {
      const cs = getComputedStyle(el);
      const r = el.getBoundingClientRect();
      const n = (v) => parseFloat(v);
      const left = r.left + n(cs.borderLeftWidth) + n(cs.paddingLeft);
      const top = r.top + n(cs.borderTopWidth) + n(cs.paddingTop);
      return {
        left, top,
        right: r.right - n(cs.borderRightWidth) - n(cs.paddingRight),
        bottom: r.bottom - n(cs.borderBottomWidth) - n(cs.paddingBottom),
      };
    };
    const img = document.querySelector(sel);
    const c = contentBox(img);
    return {
      drawn: { width: c.right - c.left, height: c.bottom - c.top },
      natural: { width: img.naturalWidth, height: img.naturalHeight },
      content: c,
      box: boxSel ? contentBox(document.querySelector(boxSel)) : null,
    };
  }, [selector, boxSelector]);
}

// The image's pixels as the page draws them against its own pixels: equal
// when it is drawn at its natural size, with no scaling.
async function assertDrawnPixelsExact(s, selector, content) {
  const shot = PNG.sync.read(await s.page.screenshot({
    clip: { x: content.left, y: content.top, width: content.right - content.left, height: content.bottom - content.top },
  }));
  const own = PNG.sync.read(Buffer.from(await s.page.evaluate((sel) => {
    const img = document.querySelector(sel);
    const canvas = document.createElement('canvas');
    canvas.width = img.naturalWidth;
    canvas.height = img.naturalHeight;
    const ctx = canvas.getContext('2d');
    ctx.fillStyle = '#fff';
    ctx.fillRect(0, 0, canvas.width, canvas.height);
    ctx.drawImage(img, 0, 0);
    return canvas.toDataURL('image/png').split(',')[1];
  }, selector), 'base64'));
  assert.deepEqual([shot.width, shot.height], [own.width, own.height]);
  let differing = 0;
  for (let i = 0; i < own.data.length; i += 4) {
    if (Math.abs(shot.data[i] - own.data[i]) > 2 || Math.abs(shot.data[i + 1] - own.data[i + 1]) > 2
      || Math.abs(shot.data[i + 2] - own.data[i + 2]) > 2) differing += 1;
  }
  assert.equal(differing, 0, `${selector}: pixels differing from the image's own`);
}

test('the payment QR code is drawn at its natural size: each module exactly 6 pixels', async () => {
  const s = await openPayment({ account_create_payment: { ok: ORDER('ORD5') } });
  await s.page.waitForFunction(() => document.querySelector('#pay-qr img').complete);
  const img = await drawnImage(s, '#pay-qr img');
  assert.deepEqual(img.drawn, img.natural);
  await assertDrawnPixelsExact(s, '#pay-qr img', img.content);
});

test('the group image is drawn at its natural size inside its box', async () => {
  const s = await open({ account_status: { ok: { ...accountStatus(null), activated: false, user: { id: LONG_UID } } } });
  await run(s, 'showActivationGuideModal');
  await s.page.waitForFunction(() => document.querySelector('.qr-box img').complete);
  const img = await drawnImage(s, '.qr-box img', '.qr-box');
  assert.deepEqual(img.drawn, { width: 184, height: 184 });
  assert.deepEqual(img.drawn, img.natural);
  assert.ok(img.content.left >= img.box.left && img.content.right <= img.box.right
    && img.content.top >= img.box.top, `image ${JSON.stringify(img.content)} inside ${JSON.stringify(img.box)}`);
  await assertDrawnPixelsExact(s, '.qr-box img', img.content);
});

test('a link too long for any QR code shows the failure and polls all the same', async () => {
  const s = await openPayment({ account_create_payment: { ok: ORDER('ORD4', { qr_code: 'x'.repeat(4000) }) } });
  const m = await modalState(s);
  assert.ok(m.body.includes('二维码生成失败'));
  assert.equal(m.payStatus, '⏳ 等待扫码支付…');
  await s.advance(3000);
  assert.equal((await s.invocations('account_payment_status')).length, 1);
});

// ---- screenshots -------------------------------------------------------------

test('screenshots of the plans dialog, the activation guide and the payment view', async () => {
  const dir = path.join(testOutputDir, 'page');
  mkdirSync(dir, { recursive: true });
  const s = await open({
    account_status: { ok: accountStatus({ plan_id: 'r5s', plan_name: 'Ridge 5 共享版', status: 'active' }) },
    account_create_payment: { ok: ORDER('ORD20250307', { amount: '694.00' }) },
  });
  const shot = async (name) => {
    await s.page.waitForFunction(() => Array.from(document.images).every((i) => i.complete));
    await s.page.screenshot({ path: path.join(dir, name), animations: 'disabled' });
  };
  await run(s, 'showPlansModal');
  await shot('plans.png');
  // The QR images alone as well, at their real size: sharp modules, the
  // group image inside its box.
  const part = async (selector, name) => {
    await s.page.locator(selector).scrollIntoViewIfNeeded();
    await s.page.locator(selector).screenshot({ path: path.join(dir, name), animations: 'disabled' });
  };
  await run(s, 'showActivationGuideModal');
  await shot('activation-guide.png');
  await part('.qr-box', 'activation-guide-qr.png');
  await run(s, 'showPlansModal');
  await click(s, '.plan-select-btn[data-plan-id="r20"]');
  await s.advance(65000);
  await shot('payment.png');
  await part('.pay-qr-wrap img', 'payment-qr.png');
});
