// The Feishu tab: loading the settings and the bridge's status, the buttons,
// saving the settings, starting and stopping, the "feishu://event" stream
// into the status card and the log, and screenshots of its main states.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { pageTests } from './support/pages.mjs';
import { testOutputDir } from './support/paths.mjs';

const pages = pageTests();

const EVENT = 'feishu://event';
const SAVED_PLACEHOLDER = '●●●●●●●● （已保存，留空表示沿用）';

// feishu_get_config's answer as the program gives it (detected fields filled).
function config(over = {}) {
  return {
    app_id: 'cli_a1b2c3',
    app_secret: 'saved-secret',
    api_key: 'sk-detected-from-policy',
    base_url: 'https://gateway.velmora.example',
    claude_path: 'C:\\Users\\u\\AppData\\Roaming\\Claude-3p\\claude-code\\1.2.0\\claude.exe',
    plugin_dirs: ['C:\\Users\\u\\.claude\\plugins\\notes'],
    auto_start: false,
    ...over,
  };
}

function snapshot(kind, over = {}) {
  const status = kind === 'Crashed' ? { kind, detail: '子进程退出 code=3' } : { kind };
  return { status, last_message: null, message_count: 0, started_at_unix: null, ...over };
}

// Opens the page with the Feishu tab shown. answers override the defaults:
// a saved configuration, an idle bridge, and start/stop/save that succeed.
async function open(answers = {}, options = {}) {
  const s = await pages.open({
    answers: {
      feishu_get_config: { ok: config() },
      feishu_get_status: { ok: snapshot('Idle') },
      feishu_save_config: { ok: null },
      feishu_start: { ok: null },
      feishu_stop: { ok: null },
      ...answers,
    },
    ...options,
  });
  await s.page.click('.tabs .tab[data-tab="feishu"]');
  return s;
}

// What the user sees of the tab.
function tabState(page) {
  return page.evaluate(() => {
    const $ = (id) => document.getElementById(id);
    return {
      dot: $('feishu-status-dot').className,
      label: $('feishu-status-text').textContent,
      meta: $('feishu-status-meta').textContent,
      detailShown: !$('feishu-status-detail').hidden,
      lastMessage: $('feishu-last-message').textContent,
      startText: $('feishu-start-btn').textContent,
      startEnabled: !$('feishu-start-btn').disabled,
      stopEnabled: !$('feishu-stop-btn').disabled,
    };
  });
}

// The log as [tag, text] rows.
function logLines(page) {
  return page.$$eval('#feishu-log .feishu-log-line', (ls) => ls.map((l) => [
    l.querySelector('.feishu-log-tag').textContent,
    l.querySelector('.feishu-log-text').textContent,
  ]));
}

function pick(obj, keys) {
  return Object.fromEntries(keys.map((k) => [k, obj[k]]));
}

async function setFields(page, id, secret) {
  await page.fill('#f-app-id', id);
  await page.fill('#f-app-secret', secret);
}

// ----- load -----

test('at load: listener first, then the settings, then the status; the markup starts as the idle tab', async () => {
  const s = await open({ feishu_get_config: { ok: config({ auto_start: true }) } });
  const calls = (await s.calls()).map((c) => `${c.kind}:${c.name}`);
  const at = (x) => calls.indexOf(x);
  assert.ok(at('listen:feishu://event') >= 0);
  assert.ok(at('listen:feishu://event') < at('invoke:feishu_get_config'));
  assert.ok(at('invoke:feishu_get_config') < at('invoke:feishu_get_status'));
  for (const name of ['feishu_get_config', 'feishu_get_status']) {
    assert.deepEqual((await s.invocations(name)).map((c) => c.args), [{}]);
  }

  assert.deepEqual(await tabState(s.page), {
    dot: 'status-dot idle', label: '未启动', meta: '', detailShown: false, lastMessage: '—',
    startText: '启动', startEnabled: true, stopEnabled: false,
  });
  const form = await s.page.evaluate(() => ({
    id: document.getElementById('f-app-id').value,
    secret: document.getElementById('f-app-secret').value,
    secretType: document.getElementById('f-app-secret').type,
    placeholder: document.getElementById('f-app-secret').placeholder,
    autoStart: document.getElementById('f-auto-start').checked,
    formAutocomplete: document.getElementById('feishu-form').getAttribute('autocomplete'),
    configOpen: document.getElementById('feishu-config-section').open,
    log: document.getElementById('feishu-log').children.length,
  }));
  assert.deepEqual(form, {
    id: 'cli_a1b2c3', secret: '', secretType: 'password', placeholder: SAVED_PLACEHOLDER,
    autoStart: true, formAutocomplete: 'off', configOpen: true, log: 0,
  });
  // The saved secret is in no field of the page.
  assert.equal(await s.page.evaluate(() => document.body.innerHTML.includes('saved-secret')), false);
});

test('the markup before any answer: dot offline, buttons disabled, the texts of the tab', async () => {
  // Nothing answers: both loads fail.
  const s = await open({ feishu_get_config: undefined, feishu_get_status: undefined });
  const texts = await s.page.evaluate(() => {
    const $ = (id) => document.getElementById(id);
    return {
      dot: $('feishu-status-dot').className,
      startText: $('feishu-start-btn').textContent,
      startClass: $('feishu-start-btn').className,
      stopText: $('feishu-stop-btn').textContent,
      stopClass: $('feishu-stop-btn').className,
      startDisabled: $('feishu-start-btn').disabled,
      stopDisabled: $('feishu-stop-btn').disabled,
      idPlaceholder: $('f-app-id').placeholder,
      secretPlaceholder: $('f-app-secret').placeholder,
      summary: document.querySelector('#feishu-config-section > summary').textContent,
      help: $('feishu-help-link').textContent,
      save: $('f-save-btn').textContent,
      clear: $('feishu-clear-log').textContent,
      tabText: $('tab-feishu').textContent.replace(/\s+/g, ' '),
    };
  });
  // The status load failed silently, so the dot keeps its markup classes.
  assert.equal(texts.dot, 'status-dot offline');
  assert.deepEqual(pick(texts, ['startText', 'startClass', 'stopText', 'stopClass', 'startDisabled', 'stopDisabled']), {
    startText: '启动', startClass: 'btn-primary', stopText: '停止', stopClass: 'btn-secondary',
    startDisabled: true, stopDisabled: true,
  });
  assert.equal(texts.idPlaceholder, 'cli_xxx');
  assert.equal(texts.secretPlaceholder, '留空表示沿用已保存的');
  assert.equal(texts.summary, '配置');
  assert.equal(texts.help, '查看 5 分钟图文教程 →');
  assert.equal(texts.save, '保存');
  assert.equal(texts.clear, '清空');
  for (const t of ['未启动', '最近消息：', '👉 还不知道飞书 App ID 在哪里？', '飞书 App ID', 'App Secret',
    'Tray 启动后自动开启', '日志（最新 200 条）']) {
    assert.ok(texts.tabText.includes(t), t);
  }
  assert.deepEqual(await logLines(s.page), [['[error]', '加载配置失败：command feishu_get_config not found']]);
});

test('the status snapshot at load sets the page once', async () => {
  const cases = [
    {
      snap: snapshot('Online', { message_count: 5, last_message: '帮我总结一下', started_at_unix: 1741309200 }),
      want: { dot: 'status-dot online', label: '在线', meta: '已连接 · 处理 5 条消息', detailShown: true,
        lastMessage: '帮我总结一下', startText: '启动', startEnabled: false, stopEnabled: true },
    },
    {
      snap: snapshot('Starting'),
      want: { dot: 'status-dot starting', label: '启动中…', meta: '', detailShown: false,
        lastMessage: '—', startText: '启动', startEnabled: false, stopEnabled: true },
    },
    {
      snap: snapshot('Crashed', { message_count: 2, last_message: 'hi' }),
      want: { dot: 'status-dot crashed', label: '已退出', meta: '请检查日志后重启', detailShown: true,
        lastMessage: 'hi', startText: '重新启动', startEnabled: true, stopEnabled: false },
    },
    {
      snap: snapshot('Stopping'),
      want: { dot: 'status-dot idle', label: '未启动', meta: '', detailShown: false,
        lastMessage: '—', startText: '启动', startEnabled: true, stopEnabled: false },
    },
    {
      snap: snapshot('Idle', { message_count: 3, last_message: '<b>上一条</b>' }),
      want: { dot: 'status-dot idle', label: '未启动', meta: '', detailShown: true,
        lastMessage: '<b>上一条</b>', startText: '启动', startEnabled: true, stopEnabled: false },
    },
  ];
  for (const { snap, want } of cases) {
    const s = await open({ feishu_get_status: { ok: snap } });
    assert.deepEqual(await tabState(s.page), want, snap.status.kind);
    await s.close();
  }
});

test('the snapshot count carries on with the next message', async () => {
  const s = await open({ feishu_get_status: { ok: snapshot('Online', { message_count: 5, last_message: 'x' }) } });
  await s.emit(EVENT, { event: 'message', from: 'ou_1', text: 'y' });
  assert.equal((await tabState(s.page)).meta, '处理 6 条消息');
});

test('a failing status load is ignored and the settings still load', async () => {
  const s = await open({ feishu_get_status: { err: 'boom' } });
  assert.equal((await tabState(s.page)).label, '未启动');
  assert.deepEqual(await logLines(s.page), []);
});

// ----- the events -----

// Every event of the stream: the log line it writes and what it changes.
// `from` names the state the page is brought to first (by events), and
// `want` the parts of the tab that the event decides.
const EVENT_TABLE = [
  { name: 'ready', payload: { event: 'ready', pid: 4242 },
    log: [['[info]', 'sidecar ready (pid=4242)']], want: { label: '未启动' } },
  { name: 'ready without pid', payload: { event: 'ready' },
    log: [['[info]', 'sidecar ready (pid=undefined)']], want: { label: '未启动' } },
  { name: 'connected', payload: { event: 'connected' },
    log: [['[connected]', '飞书 WebSocket 已连接']],
    want: { dot: 'status-dot online', label: '在线', meta: '已连接 · 处理 0 条消息', detailShown: true,
      startEnabled: false, stopEnabled: true } },
  { name: 'message', from: 'online', payload: { event: 'message', from: '张三', text: '帮我查下 <b>日报</b>', chat_id: 'oc_1' },
    log: [['[msg]', '张三: 帮我查下 <b>日报</b>']],
    want: { label: '在线', meta: '处理 1 条消息', detailShown: true, lastMessage: '帮我查下 <b>日报</b>' } },
  { name: 'message without from and text', from: 'message', payload: { event: 'message' },
    log: [['[msg]', ': ']], want: { meta: '处理 2 条消息', detailShown: true, lastMessage: '' } },
  { name: 'message while idle', payload: { event: 'message', from: 'ou_x', text: 'late' },
    log: [['[msg]', 'ou_x: late']], want: { label: '未启动', meta: '处理 1 条消息', detailShown: true, lastMessage: 'late' } },
  { name: 'error with detail', payload: { event: 'error', message: 'claude 调用失败', detail: { code: 7, why: 'x' } },
    log: [['[error]', 'claude 调用失败 {"code":7,"why":"x"}']], want: { label: '未启动' } },
  { name: 'error without detail', payload: { event: 'error', message: 'token 过期' },
    log: [['[error]', 'token 过期 ']], want: {} },
  { name: 'error without anything', payload: { event: 'error' }, log: [['[error]', ' ']], want: {} },
  { name: 'stopped', from: 'message', payload: { event: 'stopped' },
    log: [['[stopped]', '已停止']],
    want: { dot: 'status-dot idle', label: '未启动', meta: '', detailShown: false, startText: '启动',
      startEnabled: true, stopEnabled: false } },
  { name: 'crashed', from: 'online', payload: { event: 'crashed', message: '子进程退出 code=3' },
    log: [['[crashed]', '子进程退出 code=3']],
    want: { dot: 'status-dot crashed', label: '已退出', meta: '请检查日志后重启', startText: '重新启动',
      startEnabled: true, stopEnabled: false } },
  { name: 'crashed without message', payload: { event: 'crashed' },
    log: [['[crashed]', '子进程退出']], want: { label: '已退出' } },
  { name: 'stderr keeps its blanks', payload: { event: 'stderr', message: '  (node:12) Warning: x  ' },
    log: [['[stderr]', '  (node:12) Warning: x  ']], want: { label: '未启动' } },
  { name: 'stderr without message', payload: { event: 'stderr' }, log: [['[stderr]', '']], want: {} },
  { name: 'info', from: 'online', payload: { event: 'info', message: '正在停止...' },
    log: [['[info]', '正在停止...']], want: { label: '在线' } },
  { name: 'an unknown event with a message', payload: { event: 'reconnecting', message: '重连中' },
    log: [['[info]', '重连中']], want: {} },
  { name: 'an unknown event without a message', payload: { event: 'card_action', value: { a: 1 } },
    log: [['[info]', '{"event":"card_action","value":{"a":1}}']], want: {} },
  { name: 'no event key', payload: { message: 'plain stdout line' }, log: [['[info]', 'plain stdout line']], want: {} },
  { name: 'a non-text event', payload: { event: 5 }, log: [['[info]', '{"event":5}']], want: {} },
  { name: 'a number', payload: 42, log: [['[info]', '42']], want: {} },
  { name: 'no payload', payload: null, log: [['[info]', '{}']], want: {} },
];

const BEFORE = {
  online: [{ event: 'connected' }],
  message: [{ event: 'connected' }, { event: 'message', from: 'a', text: 'first' }],
};

for (const row of EVENT_TABLE) {
  test(`event: ${row.name}`, async () => {
    const s = await open();
    for (const p of BEFORE[row.from] || []) await s.emit(EVENT, p);
    await s.page.click('#feishu-clear-log');
    await s.emit(EVENT, row.payload);
    assert.deepEqual(await logLines(s.page), row.log);
    assert.deepEqual(pick(await tabState(s.page), Object.keys(row.want)), row.want);
  });
}

test('texts from the bot are never markup', async () => {
  const s = await open();
  await s.page.evaluate(() => { window.__pwned = 0; });
  const evil = '<img src=x id="evil-img"><script>window.__pwned=1</script>';
  await s.emit(EVENT, { event: 'message', from: evil, text: evil });
  await s.emit(EVENT, { event: 'error', message: evil, detail: evil });
  await s.emit(EVENT, { event: 'stderr', message: evil });
  await s.emit(EVENT, { event: 'crashed', message: evil });
  await s.emit(EVENT, { event: 'whatever', message: evil });
  assert.equal(await s.page.$$eval('#tab-feishu img, #tab-feishu script', (els) => els.length), 0);
  assert.equal(await s.page.evaluate(() => window.__pwned), 0);
  assert.equal((await tabState(s.page)).lastMessage, evil);
  assert.deepEqual((await logLines(s.page)).map((l) => l[1]), [
    `${evil}: ${evil}`, `${evil} ${JSON.stringify(evil)}`, evil, evil, evil,
  ]);
});

// ----- the log -----

test('the 201st line removes the first; the log stays scrolled to the bottom; clear empties it', async () => {
  const s = await open();
  for (let i = 1; i <= 200; i += 1) await s.emit(EVENT, { event: 'stderr', message: `line ${i}` });
  let lines = await logLines(s.page);
  assert.equal(lines.length, 200);
  assert.deepEqual(lines[0], ['[stderr]', 'line 1']);

  await s.emit(EVENT, { event: 'stderr', message: 'line 201' });
  lines = await logLines(s.page);
  assert.equal(lines.length, 200);
  assert.deepEqual(lines[0], ['[stderr]', 'line 2']);
  assert.deepEqual(lines[199], ['[stderr]', 'line 201']);

  const scroll = await s.page.$eval('#feishu-log', (el) => ({ top: el.scrollTop, max: el.scrollHeight - el.clientHeight }));
  assert.ok(scroll.max > 0);
  assert.ok(Math.abs(scroll.top - scroll.max) <= 1, JSON.stringify(scroll));

  await s.page.click('#feishu-clear-log');
  assert.deepEqual(await logLines(s.page), []);
  await s.emit(EVENT, { event: 'ready', pid: 1 });
  assert.equal((await logLines(s.page)).length, 1);
});

test('a log line carries the local time in 24-hour form', async () => {
  const s = await open();
  // From 09:01:00 +08:00 to 23:01:05 +08:00.
  await s.advance(14 * 3600_000 + 5000);
  await s.emit(EVENT, { event: 'ready', pid: 1 });
  const time = await s.page.$eval('#feishu-log .feishu-log-time', (el) => el.textContent);
  const zone = await s.page.evaluate(() => Intl.DateTimeFormat().resolvedOptions().timeZone);
  const want = new Intl.DateTimeFormat('en-GB', {
    timeZone: zone, hour: '2-digit', minute: '2-digit', second: '2-digit', hourCycle: 'h23',
  }).format(new Date(Date.parse('2025-03-07T23:01:05+08:00')));
  assert.equal(time, want);
  assert.match(time, /^\d{2}:\d{2}:\d{2}$/);
});

// ----- the buttons -----

// Which button is usable, by the page's status and the fields. A secret is
// known when the field holds one or the saved settings have one.
const FIELD_CASES = [
  { id: '', secret: '' },
  { id: 'cli_a', secret: '' },
  { id: 'cli_a', secret: 's3cret' },
  { id: '   ', secret: 's3cret' },
  { id: 'cli_a', secret: '   ' },
];
// Start enabled for these field cases (by index), when not starting/online.
const START_WHEN = { saved: [1, 2, 4], unsaved: [2] };

const STATES = {
  idle: async () => {},
  starting: async (s) => {
    await setFields(s.page, 'cli_a', 'x');
    await s.page.click('#feishu-start-btn');
  },
  online: async (s) => s.emit(EVENT, { event: 'connected' }),
  stopping: async (s) => {
    await s.emit(EVENT, { event: 'connected' });
    await s.page.click('#feishu-stop-btn');
  },
  crashed: async (s) => s.emit(EVENT, { event: 'crashed', message: 'x' }),
};
const RUNNING = new Set(['starting', 'online']);

for (const saved of ['saved', 'unsaved']) {
  test(`the button matrix, ${saved} secret`, async () => {
    for (const [state, reach] of Object.entries(STATES)) {
      const s = await open({ feishu_get_config: { ok: config({ app_secret: saved === 'saved' ? 'saved-secret' : '' }) } });
      await reach(s);
      for (const [i, f] of FIELD_CASES.entries()) {
        await setFields(s.page, f.id, f.secret);
        const got = pick(await tabState(s.page), ['startEnabled', 'stopEnabled']);
        const want = {
          startEnabled: !RUNNING.has(state) && START_WHEN[saved].includes(i),
          stopEnabled: RUNNING.has(state),
        };
        assert.deepEqual(got, want, `${state} ${JSON.stringify(f)}`);
      }
      await s.close();
    }
  });
}

// ----- saving -----

test('save sends the record in declared order, detected fields emptied, the saved secret re-sent', async () => {
  const s = await open();
  await s.page.fill('#f-app-id', '  cli_new  ');
  await s.page.check('#f-auto-start');
  await s.page.click('#f-save-btn');
  const saves = await s.invocations('feishu_save_config');
  assert.equal(saves.length, 1);
  assert.equal(JSON.stringify(saves[0].args), JSON.stringify({
    config: {
      app_id: 'cli_new',
      app_secret: 'saved-secret',
      api_key: '',
      base_url: null,
      claude_path: '',
      plugin_dirs: [],
      auto_start: true,
    },
  }));
  const after = await s.page.evaluate(() => ({
    tip: document.getElementById('f-save-tip').textContent,
    tipClass: document.getElementById('f-save-tip').className,
    tipColor: getComputedStyle(document.getElementById('f-save-tip')).color,
    secret: document.getElementById('f-app-secret').value,
    placeholder: document.getElementById('f-app-secret').placeholder,
    href: location.href,
  }));
  assert.equal(after.tip, '已保存');
  assert.match(after.tipClass, /\bok\b/);
  assert.equal(after.tipColor, 'rgb(45, 122, 79)');
  assert.equal(after.secret, '');
  assert.equal(after.placeholder, SAVED_PLACEHOLDER);
  assert.ok(after.href.endsWith('/index.html'), 'no page reload or navigation');
  // The settings are read again after the save.
  assert.equal((await s.invocations('feishu_get_config')).length, 2);

  await s.advance(2999);
  assert.equal(await s.page.$eval('#f-save-tip', (el) => el.textContent), '已保存');
  await s.advance(1);
  assert.equal(await s.page.$eval('#f-save-tip', (el) => el.textContent), '');
});

test('save with a typed secret sends it trimmed and leaves no secret in the field', async () => {
  const s = await open({ feishu_get_config: { ok: config({ app_id: '', app_secret: '' }) } });
  assert.equal(await s.page.$eval('#f-app-secret', (el) => el.placeholder), '留空表示沿用已保存的');
  await setFields(s.page, 'cli_first', '  typed-secret  ');
  await s.setAnswer('feishu_get_config', { ok: config({ app_id: 'cli_first', app_secret: 'typed-secret' }) });
  await s.page.press('#f-app-secret', 'Enter');
  const [save] = await s.invocations('feishu_save_config');
  assert.deepEqual(pick(save.args.config, ['app_id', 'app_secret', 'auto_start']),
    { app_id: 'cli_first', app_secret: 'typed-secret', auto_start: false });
  assert.equal(await s.page.$eval('#f-app-secret', (el) => el.value), '');
  assert.equal(await s.page.$eval('#f-app-secret', (el) => el.placeholder), SAVED_PLACEHOLDER);
  assert.equal((await tabState(s.page)).startEnabled, true);
});

test('save without an id or a secret only shows the error tip', async () => {
  for (const [id, secret, saved] of [['', 'x', 'saved-secret'], ['cli_a', '', ''], ['  ', '  ', '']]) {
    const s = await open({ feishu_get_config: { ok: config({ app_id: '', app_secret: saved }) } });
    await setFields(s.page, id, secret);
    await s.page.click('#f-save-btn');
    assert.deepEqual(await s.invocations('feishu_save_config'), []);
    const tip = await s.page.$eval('#f-save-tip', (el) => [el.textContent, el.className, getComputedStyle(el).color]);
    assert.deepEqual(tip, ['App ID 和 App Secret 必填', 'feishu-save-tip error', 'rgb(196, 83, 74)'], `${id}|${secret}`);
    await s.close();
  }
});

test('a failed save shows the error and keeps what was typed', async () => {
  const s = await open({ feishu_save_config: { err: '写文件失败: No space left on device' } });
  await setFields(s.page, 'cli_a', 'new-secret');
  await s.page.click('#f-save-btn');
  const st = await s.page.evaluate(() => ({
    tip: document.getElementById('f-save-tip').textContent,
    error: document.getElementById('f-save-tip').classList.contains('error'),
    secret: document.getElementById('f-app-secret').value,
  }));
  assert.deepEqual(st, { tip: '保存失败：写文件失败: No space left on device', error: true, secret: 'new-secret' });
  assert.equal((await s.invocations('feishu_get_config')).length, 1);
});

test('save after a failed settings load asks for the settings first', async () => {
  const s = await open({ feishu_get_config: { err: 'boom' } });
  assert.deepEqual(await logLines(s.page), [['[error]', '加载配置失败：boom']]);
  await s.setAnswer('feishu_get_config', { ok: config() });
  await s.page.fill('#f-app-id', 'cli_z');
  await s.page.click('#f-save-btn');
  const [save] = await s.invocations('feishu_save_config');
  assert.deepEqual(pick(save.args.config, ['app_id', 'app_secret']), { app_id: 'cli_z', app_secret: 'saved-secret' });
});

test('each tip has its own timer: an earlier one may clear a later tip', async () => {
  const s = await open({ feishu_get_config: { ok: config({ app_secret: '' }) } });
  await setFields(s.page, '', '');
  await s.page.click('#f-save-btn');
  await s.advance(2000);
  await setFields(s.page, 'cli_a', 'x');
  await s.page.click('#f-save-btn');
  assert.equal(await s.page.$eval('#f-save-tip', (el) => el.textContent), '已保存');
  await s.advance(1000);
  assert.equal(await s.page.$eval('#f-save-tip', (el) => el.textContent), '');
});

// ----- start and stop -----

test('start: starting at once, then online on the connected event', async () => {
  const s = await open();
  await s.page.click('#feishu-start-btn');
  assert.deepEqual((await s.invocations('feishu_start')).map((c) => c.args), [{}]);
  assert.deepEqual(await tabState(s.page), {
    dot: 'status-dot starting', label: '启动中…', meta: '', detailShown: false, lastMessage: '—',
    startText: '启动', startEnabled: false, stopEnabled: true,
  });
  assert.deepEqual(await logLines(s.page), [['[info]', '正在启动 sidecar…']]);
  await s.emit(EVENT, { event: 'ready', pid: 777 });
  await s.emit(EVENT, { event: 'connected' });
  assert.equal((await tabState(s.page)).label, '在线');
  assert.deepEqual((await logLines(s.page)).slice(1), [
    ['[info]', 'sidecar ready (pid=777)'], ['[connected]', '飞书 WebSocket 已连接'],
  ]);
});

test('a start refused as already running turns the page to crashed with 重新启动', async () => {
  const s = await open({ feishu_start: { err: '飞书机器人已在运行' } });
  await s.page.click('#feishu-start-btn');
  assert.deepEqual(await logLines(s.page), [['[info]', '正在启动 sidecar…'], ['[error]', '飞书机器人已在运行']]);
  assert.deepEqual(pick(await tabState(s.page), ['label', 'meta', 'startText', 'startEnabled', 'stopEnabled']), {
    label: '已退出', meta: '请检查日志后重启', startText: '重新启动', startEnabled: true, stopEnabled: false,
  });
  // A second try goes back to 启动 while starting.
  await s.setAnswer('feishu_start', { ok: null });
  await s.page.click('#feishu-start-btn');
  assert.deepEqual(pick(await tabState(s.page), ['label', 'startText']), { label: '启动中…', startText: '启动' });
});

test('stop: two lines, the page\'s and the manager\'s, then idle on stopped', async () => {
  const s = await open({ feishu_get_status: { ok: snapshot('Online', { message_count: 1, last_message: 'm' }) } });
  await s.page.click('#feishu-stop-btn');
  assert.deepEqual((await s.invocations('feishu_stop')).map((c) => c.args), [{}]);
  assert.deepEqual(pick(await tabState(s.page), ['dot', 'label', 'meta', 'detailShown', 'startEnabled', 'stopEnabled']), {
    dot: 'status-dot stopping', label: '正在停止…', meta: '', detailShown: true, startEnabled: true, stopEnabled: false,
  });
  await s.emit(EVENT, { event: 'info', message: '正在停止...' });
  await s.emit(EVENT, { event: 'stopped' });
  assert.deepEqual(await logLines(s.page), [
    ['[info]', '正在停止…'], ['[info]', '正在停止...'], ['[stopped]', '已停止'],
  ]);
  assert.deepEqual(pick(await tabState(s.page), ['label', 'detailShown']), { label: '未启动', detailShown: false });
});

test('a failing stop logs its error', async () => {
  const s = await open({ feishu_get_status: { ok: snapshot('Online') }, feishu_stop: { err: 'command feishu_stop not found' } });
  await s.page.click('#feishu-stop-btn');
  assert.deepEqual(await logLines(s.page), [['[info]', '正在停止…'], ['[error]', 'command feishu_stop not found']]);
  assert.equal((await tabState(s.page)).label, '正在停止…');
});

test('the help link opens the setup guide in the system browser', async () => {
  const s = await open();
  await s.page.click('#feishu-help-link');
  const opened = (await s.calls('shell.open')).map((c) => c.url);
  assert.deepEqual(opened, ['https://velmora.example/help/feishu-bot-setup']);
  assert.ok(s.page.url().endsWith('/index.html'));
});

test('style: the dot by status, tag colours and the log area', async () => {
  const s = await open();
  const dot = () => s.page.$eval('#feishu-status-dot', (el) => {
    const cs = getComputedStyle(el);
    return [cs.width, cs.height, cs.borderRadius, cs.backgroundColor, cs.animationName];
  });
  assert.deepEqual(await dot(), ['10px', '10px', '50%', 'rgb(154, 153, 144)', 'none']);
  await s.emit(EVENT, { event: 'connected' });
  assert.deepEqual((await dot()).slice(3), ['rgb(45, 122, 79)', 'none']);
  await s.emit(EVENT, { event: 'crashed' });
  assert.deepEqual((await dot()).slice(3), ['rgb(196, 83, 74)', 'none']);
  await s.page.click('#feishu-start-btn');
  assert.deepEqual((await dot()).slice(3), ['rgb(174, 86, 48)', 'feishu-pulse']);

  await s.page.click('#feishu-clear-log');
  for (const event of ['info', 'message', 'error', 'crashed', 'connected', 'stopped', 'stderr']) {
    await s.emit(EVENT, { event, message: 'x' });
  }
  const tags = await s.page.$$eval('#feishu-log .feishu-log-tag', (els) => els.map((el) =>
    [el.textContent, getComputedStyle(el).color, getComputedStyle(el).fontWeight]));
  assert.deepEqual(tags, [
    ['[info]', 'rgb(102, 102, 97)', '700'],
    ['[msg]', 'rgb(174, 86, 48)', '700'],
    ['[error]', 'rgb(196, 83, 74)', '700'],
    ['[crashed]', 'rgb(196, 83, 74)', '700'],
    ['[connected]', 'rgb(45, 122, 79)', '700'],
    ['[stopped]', 'rgb(154, 153, 144)', '700'],
    ['[stderr]', 'rgb(154, 153, 144)', '700'],
  ]);
  const log = await s.page.$eval('#feishu-log', (el) => {
    const cs = getComputedStyle(el);
    return [cs.height, cs.overflowY, cs.fontSize, cs.whiteSpace, cs.wordBreak];
  });
  assert.deepEqual(log, ['240px', 'auto', '11.5px', 'pre-wrap', 'break-all']);
});

// ----- screenshots -----

test('screenshots of the tab: idle with saved settings, online with messages, crashed', async () => {
  const dir = path.join(testOutputDir, 'page');
  mkdirSync(dir, { recursive: true });
  const shot = async (s, name) => {
    await s.page.screenshot({ path: path.join(dir, `feishu-${name}.png`), animations: 'disabled' });
  };

  let s = await open({}, { clock: false });
  await shot(s, 'idle');
  await s.close();

  s = await open({ feishu_start: { ok: null } }, { clock: false });
  await s.page.click('#feishu-start-btn');
  await s.emit(EVENT, { event: 'ready', pid: 4242 });
  await s.emit(EVENT, { event: 'connected' });
  await s.emit(EVENT, { event: 'message', from: '张三', text: '帮我把这周的周报整理成三点，发到群里' });
  await s.emit(EVENT, { event: 'info', message: 'claude: 正在处理…' });
  await s.emit(EVENT, { event: 'stderr', message: '(node:4242) ExperimentalWarning: a long line from the bridge that wraps around because it is long enough to need more room' });
  await s.emit(EVENT, { event: 'message', from: 'ou_7f3a', text: '<b>不是标签</b>' });
  await shot(s, 'online');
  await s.page.$eval('main', (el) => { el.scrollTop = el.scrollHeight; });
  await shot(s, 'online-log');
  await s.close();

  s = await open({ feishu_get_config: { ok: config({ app_secret: '' }) } }, { clock: false });
  await s.emit(EVENT, { event: 'error', message: 'app ticket 无效', detail: { code: 10012 } });
  await s.emit(EVENT, { event: 'crashed', message: '子进程退出 code=3' });
  await s.page.fill('#f-app-id', '');
  await s.page.click('#f-save-btn');
  await shot(s, 'crashed');
  await s.page.$eval('main', (el) => { el.scrollTop = el.scrollHeight; });
  await shot(s, 'crashed-log');
});
