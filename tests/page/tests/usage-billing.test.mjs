// The usage dialog (seven-day totals and the request log) and the billing
// dialog (the last 30 orders), in a fixed time zone.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { pageTests } from './support/pages.mjs';
import { modalState, run } from './support/account-modal.mjs';
import { testOutputDir } from './support/paths.mjs';

const pages = pageTests();

async function open(answers, timezoneId = 'Asia/Shanghai') {
  return pages.open({ timezoneId, answers });
}

test('formatTokens: short forms with one decimal, rounded to the nearest', async () => {
  const s = await open({});
  const table = [
    [0, '0'], [null, '0'], [undefined, '0'], [NaN, '0'], [7, '7'], [999, '999'], [1000, '1.0K'], [1050, '1.1K'],
    [1150, '1.2K'], [1500, '1.5K'], [1949, '1.9K'], [999949, '999.9K'], [999999, '1000.0K'], [1000000, '1.0M'],
    [2000000, '2.0M'], [2050000, '2.1M'], [123456789, '123.5M'],
  ];
  const got = await s.page.evaluate((ns) => ns.map((n) => formatTokens(n === 'NaN' ? NaN : n)),
    table.map(([n]) => (Number.isNaN(n) ? 'NaN' : n)));
  assert.deepEqual(got, table.map(([, t]) => t));
});

test('time texts are read field by field: zones, no zone as local time, and what is not a time', async () => {
  const cases = [
    ['2025-06-07T10:02:11Z', '06-07 18:02', '06-07 06:02'],
    ['2025-06-07T10:02:11.123456+00:00', '06-07 18:02', '06-07 06:02'],
    ['2025-12-31T23:30:00-0130', '01-01 09:00', '12-31 20:00'],
    ['2025-03-07T14:05:00', '03-07 14:05', '03-07 14:05'],
    ['2025-03-07 14:05', '03-07 14:05', '03-07 14:05'],
    ['2025-03-07', '03-07 00:00', '03-07 00:00'],
    ['2025-02-30T10:00:00Z', '2025-02-30T10:00:00Z', '2025-02-30T10:00:00Z'],
    ['07/03/2025 14:05', '07/03/2025 14:05', '07/03/2025 14:05'],
    ['yesterday', 'yesterday', 'yesterday'],
  ];
  for (const [zone, column] of [['Asia/Shanghai', 1], ['America/New_York', 2]]) {
    const s = await open({}, zone);
    const got = await s.page.evaluate((texts) => texts.map((t) => formatLogTime(t)), cases.map((c) => c[0]));
    assert.deepEqual(got, cases.map((c) => c[column]), zone);
    await s.close();
  }
});

// A zone-less time is the wall time of its own day and year, also where an
// earlier year (such as 2000) moved its clocks that night and this one did
// not; years below 100 are years of the first century.
test('a zone-less time shows the wall time it gives, whatever the zone did in other years', async () => {
  const cases = [
    ['America/New_York', '2025-04-02T02:30:00', '04-02 02:30', '2025/4/2'],
    ['Europe/Berlin', '2024-03-26T02:30:00', '03-26 02:30', '2024/3/26'],
    ['Europe/Berlin', '2024-03-26 02:30', '03-26 02:30', '2024/3/26'],
    ['Asia/Shanghai', '0050-03-07T14:05:00', '03-07 14:05', '50/3/7'],
    ['UTC', '0050-03-07T14:05:00+01:00', '03-07 13:05', '50/3/7'],
  ];
  for (const [zone, text, time, date] of cases) {
    const s = await open({}, zone);
    const got = await s.page.evaluate((t) => {
      const d = parseTimeText(t);
      return [formatLogTime(t), formatDate(t), d.getFullYear()];
    }, text);
    assert.deepEqual(got, [time, date, Number(text.slice(0, 4))], `${text} in ${zone}`);
    await s.close();
  }
});

const LOGS = [
  { id: 'l-3', model: 'claude-sonnet-4', endpoint: '/v1/messages', status_code: 200, input_tokens: 1200,
    output_tokens: 340, cache_creation_tokens: 0, cache_read_tokens: 800, response_time_ms: 2310,
    created_at: '2025-06-07T10:02:11Z' },
  { id: 'l-2', model: '<b>haiku</b>', endpoint: null, status_code: 500, input_tokens: 0, output_tokens: 0,
    cache_creation_tokens: 0, cache_read_tokens: 0, response_time_ms: null, created_at: '2025-03-07 14:05:00' },
  { id: 'l-1', model: null, endpoint: null, status_code: null, input_tokens: 1500000, output_tokens: 999,
    cache_creation_tokens: 0, cache_read_tokens: 0, response_time_ms: null, created_at: 'not a time' },
  { id: 'l-0', model: '', endpoint: null, status_code: 0, input_tokens: 5, output_tokens: 0,
    cache_creation_tokens: 0, cache_read_tokens: 0, response_time_ms: null, created_at: '2025-01-02T03:04:05+08:00' },
];

function usageView(s) {
  return s.page.evaluate(() => ({
    summary: document.querySelector('.usage-summary')?.innerText.replace(/\s+/g, ' ').trim() ?? null,
    header: Array.from(document.querySelectorAll('.usage-log-header span')).map((e) => e.textContent),
    rows: Array.from(document.querySelectorAll('.usage-log-row')).map((r) => ({
      time: r.querySelector('.usage-log-time').textContent,
      model: r.querySelector('.usage-log-model').textContent,
      tip: r.querySelector('.usage-log-model').getAttribute('title'),
      tokens: Array.from(r.querySelectorAll('.usage-log-tokens span')).map((t) => `${t.textContent}/${t.title}`),
      failed: r.classList.contains('usage-log-err'),
    })),
    empty: document.querySelector('#modal-body .empty-state')?.textContent ?? null,
  }));
}

test('usage: both calls at once, totals, one row per entry with local time, model, tokens and failures', async () => {
  const s = await open({
    account_usage_daily: { ok: [
      { date: '2025-06-06', requests: 3, input_tokens: 1200, output_tokens: 0 },
      { date: '2025-06-07', requests: 4, input_tokens: 800, output_tokens: 1500000 },
    ] },
    account_usage_logs: { ok: LOGS },
  });
  await run(s, 'showUsageModal');
  assert.equal((await modalState(s)).title, '使用日志（最近 7 天）');
  assert.deepEqual((await s.invocations('account_usage_daily')).map((c) => c.args), [{ days: 7 }]);
  assert.deepEqual((await s.invocations('account_usage_logs')).map((c) => c.args), [{ days: 7, pageSize: 50 }]);
  const v = await usageView(s);
  assert.equal(v.summary, '7 次调用 ↑ 2.0K 输入 ↓ 1.5M 输出');
  assert.deepEqual(v.header, ['时间', '模型', 'tokens']);
  assert.deepEqual(v.rows, [
    { time: '06-07 18:02', model: 'claude-sonnet-4', tip: 'claude-sonnet-4', tokens: ['↑1.2K/输入 tokens', '↓340/输出 tokens'], failed: false },
    { time: '03-07 14:05', model: '<b>haiku</b>', tip: '<b>haiku</b>', tokens: ['↑0/输入 tokens', '↓0/输出 tokens'], failed: true },
    { time: 'not a time', model: '—', tip: '', tokens: ['↑1.5M/输入 tokens', '↓999/输出 tokens'], failed: false },
    { time: '01-02 03:04', model: '—', tip: '', tokens: ['↑5/输入 tokens', '↓0/输出 tokens'], failed: false },
  ]);
  // The escaped model name is text, not markup.
  assert.equal(await s.page.evaluate(() => document.querySelectorAll('.usage-log-model b').length), 0);
});

test('usage: 50 entries give 50 rows; failed calls count as empty lists', async () => {
  const many = Array.from({ length: 50 }, (_, i) => ({ ...LOGS[0], id: `l-${i}` }));
  let s = await open({ account_usage_daily: { ok: [] }, account_usage_logs: { ok: many } });
  await run(s, 'showUsageModal');
  assert.equal((await usageView(s)).rows.length, 50);
  await s.close();

  s = await open({ account_usage_daily: { err: 'not logged in' }, account_usage_logs: { err: 'HTTP 500: x' } });
  await run(s, 'showUsageModal');
  const v = await usageView(s);
  assert.equal(v.summary, '0 次调用 ↑ 0 输入 ↓ 0 输出');
  assert.equal(v.empty, '最近 7 天没有调用记录');
  assert.deepEqual(v.rows, []);
});

test('usage: a failure while building the body shows 加载失败 with the escaped error', async () => {
  const s = await open({ account_usage_daily: { ok: [] } });
  await s.page.evaluate(() => {
    const bridge = window.__VELMORA__;
    const before = bridge.invoke;
    bridge.invoke = (name, args) => (name === 'account_usage_logs'
      ? Promise.resolve([{ get created_at() { throw new Error('<bad> entry'); } }])
      : before(name, args));
  });
  await run(s, 'showUsageModal');
  assert.equal((await usageView(s)).empty, '加载失败：<bad> entry');
});

const ORDER = (extra) => ({
  order_no: 'O-1', plan_name: 'Pro 月卡', payment_method: 'wechat', amount: '128.00', currency: 'CNY',
  status: 'paid', original_amount: null, order_type: 'new', created_at: '2025-06-01T07:58:00Z',
  paid_at: '2025-06-01T16:30:00Z', ...extra,
});

function billRows(s) {
  return s.page.evaluate(() => Array.from(document.querySelectorAll('.bill-row')).map((r) => [
    r.querySelector('.bill-plan').textContent,
    r.querySelector('.bill-date').textContent,
    r.querySelector('.bill-amount').textContent,
    r.querySelector('.bill-status').textContent,
    r.querySelector('.bill-status').classList.contains('paid') ? 'green' : 'grey',
  ]));
}

test('billing: plan, date, amount with currency and the status pill', async () => {
  const s = await open({ account_payment_history: { ok: [
    ORDER({}),
    ORDER({ original_amount: 0, amount: 99, status: 'completed', plan_name: null }),
    ORDER({ original_amount: null, amount: null, status: 'pending', paid_at: null }),
    ORDER({ original_amount: '158.00', amount: '52.80', currency: 'usd', status: null, plan_name: '' }),
    ORDER({ amount: 99.5, currency: 'EUR', status: '<i>refunded</i>', paid_at: '' }),
    ORDER({ amount: false, original_amount: '', currency: null }),
  ] } });
  await run(s, 'showBillingModal');
  assert.equal((await modalState(s)).title, '账单（最近 30 笔）');
  assert.deepEqual(await billRows(s), [
    ['Pro 月卡', '2025/6/2', '¥ 128.00', 'paid', 'green'],
    ['—', '2025/6/2', '¥ 99', 'completed', 'green'],
    ['Pro 月卡', '2025/6/1', '¥ —', 'pending', 'grey'],
    ['—', '2025/6/2', '$ 158.00', '', 'grey'],
    ['Pro 月卡', '2025/6/1', '¥ 99.5', '<i>refunded</i>', 'grey'],
    ['Pro 月卡', '2025/6/2', '¥ —', 'paid', 'green'],
  ]);
  assert.deepEqual((await s.invocations('account_payment_history')).map((c) => c.args), [{}]);
});

test('billing: 31 entries show the first 30; failures and an empty list', async () => {
  const many = Array.from({ length: 31 }, (_, i) => ORDER({ plan_name: `套餐 ${i + 1}` }));
  let s = await open({ account_payment_history: { ok: many } });
  await run(s, 'showBillingModal');
  const rows = await billRows(s);
  assert.equal(rows.length, 30);
  assert.equal(rows[29][0], '套餐 30');
  await s.close();

  s = await open({ account_payment_history: { err: 'HTTP 500: <html>oops</html>' } });
  await run(s, 'showBillingModal');
  assert.equal((await modalState(s)).body, '加载失败：HTTP 500: <html>oops</html>');
  await s.close();

  s = await open({ account_payment_history: { ok: [] } });
  await run(s, 'showBillingModal');
  assert.equal((await modalState(s)).body, '还没有任何订单');
});

test('the modal\'s empty state has its own look; the plugins tab keeps its own', async () => {
  const s = await open({ account_payment_history: { ok: [] } });
  await run(s, 'showBillingModal');
  const look = await s.page.evaluate(() => {
    const style = (el) => {
      const c = getComputedStyle(el);
      return { color: c.color, size: c.fontSize, padding: c.padding, align: c.textAlign };
    };
    return {
      modal: style(document.querySelector('#modal-body .empty-state')),
      plugins: style(document.getElementById('empty-state')),
    };
  });
  assert.deepEqual(look.modal, { color: 'rgb(154, 153, 144)', size: '13px', padding: '40px 20px', align: 'center' });
  assert.equal(look.plugins.color, 'rgb(102, 102, 97)');
  assert.equal(look.plugins.size, '14px');
});

test('an answer that arrives after the dialog was closed and another opened is dropped', async () => {
  const s = await open({ account_usage_daily: { ok: [] }, account_usage_logs: { ok: LOGS },
    account_payment_history: { ok: [ORDER({})] } });
  await s.page.evaluate(() => {
    const bridge = window.__VELMORA__;
    const before = bridge.invoke;
    window.releaseHistory = null;
    bridge.invoke = (name, args) => (name === 'account_payment_history'
      ? new Promise((resolve) => { window.releaseHistory = () => resolve(before(name, args)); })
      : before(name, args));
  });
  await run(s, 'showBillingModal');
  await run(s, 'showUsageModal');
  await s.page.evaluate(() => window.releaseHistory());
  await run(s, 'closeModal');
  await run(s, 'showUsageModal');
  const m = await modalState(s);
  assert.equal(m.title, '使用日志（最近 7 天）');
  assert.equal(await s.page.evaluate(() => document.querySelectorAll('.bill-row').length), 0);
  assert.equal((await usageView(s)).rows.length, 4);
});

test('screenshots of the usage and billing dialogs', async () => {
  const dir = path.join(testOutputDir, 'page');
  mkdirSync(dir, { recursive: true });
  const s = await open({
    account_usage_daily: { ok: [1, 2, 3, 4, 5, 6, 7].map((d) => ({ date: `2025-06-0${d}`, requests: 10 * d,
      input_tokens: 1500 * d, output_tokens: 700 * d })) },
    account_usage_logs: { ok: [...LOGS, ...LOGS.map((l) => ({ ...l, id: `${l.id}b` }))] },
    account_payment_history: { ok: [
      ORDER({ original_amount: '128.00' }),
      ORDER({ order_no: 'O-2', plan_name: 'Ridge 20 共享版', amount: '794.00', original_amount: '922.00',
        status: 'pending', paid_at: null, created_at: '2025-06-20T02:00:00Z' }),
      ORDER({ order_no: 'O-3', plan_name: '周卡', amount: '65.00', status: 'expired', paid_at: null }),
    ] },
  });
  await run(s, 'showUsageModal');
  await s.page.screenshot({ path: path.join(dir, 'usage.png'), animations: 'disabled' });
  await run(s, 'showBillingModal');
  await s.page.screenshot({ path: path.join(dir, 'billing.png'), animations: 'disabled' });
});
