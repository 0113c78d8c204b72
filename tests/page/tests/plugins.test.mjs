// The plugins tab: cards, badges and buttons from a snapshot, the order, the
// subtitle line, install with its overlay and alerts, dismiss, the
// "manifest-refreshed" event, and a screenshot with a few plugins.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { settle } from './support/session.mjs';
import { pageTests } from './support/pages.mjs';
import { testOutputDir } from './support/paths.mjs';

// Tests that expect console errors look at them themselves.
const pages = pageTests({ consoleErrors: false });

function entry(name, over = {}) {
  return {
    name,
    display_name: null,
    version: '1.0.0',
    description: `About ${name}.`,
    author: 'Velmora',
    auto_install: false,
    url: `https://gateway.velmora.example/desktop/plugins/${name}.zip`,
    sha256: 'ab'.repeat(32),
    size: 1024,
    ...over,
  };
}

function status(plugin, localVersion = null, dismissed = false) {
  return { plugin, local_version: localVersion, dismissed };
}

function snapshot(statuses) {
  return { plugins: statuses, fetched_at: '2025-03-07T01:00:00.123+00:00' };
}

// A catalogue that shows every kind of card.
const MIXED = snapshot([
  status(entry('sheet-analyst', { display_name: '表格分析', version: '0.9.1' }), '0.9.1'),
  status(entry('doc-writer', { display_name: '文档助手', version: '1.2.0' }), '1.1.0'),
  status(entry('meeting-notes', { version: '2.0.0', auto_install: true })),
  status(entry('code-review', { display_name: '', auto_install: true }), null, true),
  status(entry('pr-helper', { display_name: '提交助手', auto_install: true, description: '审阅 <b>代码</b> & "提交"' })),
]);

async function open(snap, extra = {}) {
  const s = await pages.open({ answers: { list_plugins: { ok: snap }, ...extra }, clock: false });
  s.alerts = [];
  s.page.on('dialog', async (d) => {
    s.alerts.push({ type: d.type(), message: d.message() });
    await d.accept();
  });
  return s;
}

function showTab(s) {
  return s.page.click('.tabs .tab[data-tab="plugins"]');
}

// What each card shows, in page order.
function cards(page) {
  return page.evaluate(() => [...document.querySelectorAll('#plugin-list .plugin-card')].map((c) => ({
    name: c.querySelector('.plugin-name').textContent,
    recommended: c.classList.contains('recommended'),
    badge: c.querySelector('.badge') ? [c.querySelector('.badge').className, c.querySelector('.badge').textContent] : null,
    version: c.querySelector('.plugin-version').textContent,
    desc: c.querySelector('.plugin-desc').textContent,
    buttons: [...c.querySelectorAll('.plugin-actions button')].map((b) => [b.className, b.dataset.action, b.textContent]),
    note: c.querySelector('.plugin-actions span') ? c.querySelector('.plugin-actions span').textContent : null,
  })));
}

function subtitle(page) {
  return page.evaluate(() => document.getElementById('subtitle').textContent);
}

function emptyShown(page) {
  return page.evaluate(() => !document.getElementById('empty-state').hidden);
}

test('cards, badges, versions and buttons; recommended first in catalogue order', async () => {
  const s = await open(MIXED);
  await showTab(s);
  await s.page.click('#refresh-btn');
  await s.page.waitForFunction(() => document.querySelectorAll('.plugin-card').length === 5);
  assert.equal(await subtitle(s.page), '共 5 个插件，已安装 2 个');
  assert.equal(await emptyShown(s.page), false);
  assert.deepEqual(await cards(s.page), [
    {
      name: 'meeting-notes', recommended: true, badge: ['badge badge-recommend', '推荐'], version: 'v2.0.0',
      desc: 'About meeting-notes.', note: null,
      buttons: [['btn-primary', 'install', '安装'], ['btn-text', 'dismiss', '不再提示']],
    },
    {
      name: '提交助手', recommended: true, badge: ['badge badge-recommend', '推荐'], version: 'v1.0.0',
      desc: '审阅 <b>代码</b> & "提交"', note: null,
      buttons: [['btn-primary', 'install', '安装'], ['btn-text', 'dismiss', '不再提示']],
    },
    {
      name: '表格分析', recommended: false, badge: ['badge badge-installed', '已安装'], version: 'v0.9.1',
      desc: 'About sheet-analyst.', buttons: [], note: '在 Cowork 中启用：Customize → Connectors → Browse plugins',
    },
    {
      name: '文档助手', recommended: false, badge: ['badge badge-update', '可升级'], version: 'v1.1.0 → v1.2.0',
      desc: 'About doc-writer.', buttons: [['btn-primary', 'install', '升级到 v1.2.0']], note: null,
    },
    {
      name: 'code-review', recommended: false, badge: null, version: 'v1.0.0',
      desc: 'About code-review.', buttons: [['btn-primary', 'install', '安装']], note: null,
    },
  ]);
  // The description's markup is text, not elements.
  assert.equal(await s.page.locator('.plugin-desc b').count(), 0);
  // The refresh button only lists: one call at load, one per click.
  assert.equal((await s.invocations('list_plugins')).length, 2);
});

test('an empty local version is not installed; installed auto_install is never recommended', async () => {
  const s = await open(snapshot([
    status(entry('a', { auto_install: true, version: '2.0' }), '1.0'),
    status(entry('b', { auto_install: true }), '1.0.0'),
    status(entry('c', { auto_install: false }), ''),
  ]));
  await s.page.waitForFunction(() => document.querySelectorAll('.plugin-card').length === 3);
  const shown = await cards(s.page);
  assert.deepEqual(shown.map((c) => [c.name, c.recommended, c.badge && c.badge[1]]),
    [['a', false, '可升级'], ['b', false, '已安装'], ['c', false, null]]);
  assert.deepEqual(shown[2].buttons.map((b) => b[2]), ['安装', '不再提示']);
  assert.equal(shown[2].version, 'v1.0.0');
  await showTab(s);
  assert.equal(await subtitle(s.page), '共 3 个插件，已安装 2 个');
});

test('a failed load shows the empty state; events draw or empty the list whichever tab is shown', async () => {
  const s = await open(null, { list_plugins: { err: 'fetch: error sending request' } });
  await showTab(s);
  assert.equal(await subtitle(s.page), '无法获取插件清单');
  assert.equal(await emptyShown(s.page), true);
  assert.equal(await s.page.locator('#empty-state p').textContent(),
    '暂时无法连接 Velmora 平台。请检查网络后点击右上角"刷新"。');
  assert.ok(s.consoleErrors.some((e) => e.includes('fetch: error sending request')));

  // Under another tab the header keeps that tab's line.
  await s.page.click('.tabs .tab[data-tab="feishu"]');
  await s.emit('manifest-refreshed', MIXED);
  assert.equal(await subtitle(s.page), '让 Claude 在飞书群里干活');
  assert.equal(await emptyShown(s.page), false);
  assert.equal((await cards(s.page)).length, 5);

  await s.emit('manifest-refreshed', snapshot([]));
  assert.equal(await subtitle(s.page), '让 Claude 在飞书群里干活');
  assert.equal(await emptyShown(s.page), true);
  assert.equal((await cards(s.page)).length, 0);
  // Back on the plugins tab the line is the last one the store wrote, without a new load.
  const loads = (await s.invocations('list_plugins')).length;
  await showTab(s);
  assert.equal(await subtitle(s.page), '暂无可用插件');
  assert.equal((await s.invocations('list_plugins')).length, loads);
});

test('switching to the plugins tab shows what the last load found; "加载中…" only while one runs', async () => {
  const s = await open(MIXED);
  // The first load ended under the account tab: its counts wait for the plugins tab.
  assert.equal(await subtitle(s.page), '登录、套餐、API Key、使用日志');
  await showTab(s);
  assert.equal(await subtitle(s.page), '共 5 个插件，已安装 2 个');
  for (const tab of ['plugins', 'feishu', 'account', 'plugins']) {
    await s.page.click(`.tabs .tab[data-tab="${tab}"]`);
  }
  assert.equal(await subtitle(s.page), '共 5 个插件，已安装 2 个');

  // A load in flight says so, also after a tab switch; its failure then stays.
  await s.page.evaluate(() => {
    const real = window.__VELMORA__.invoke;
    window.__VELMORA__.invoke = (name, args) => {
      if (name !== 'list_plugins') return real(name, args);
      real(name, args).catch(() => {});
      return new Promise((resolve, reject) => { window.__fail = reject; });
    };
  });
  await s.page.click('#refresh-btn');
  await s.page.click('.tabs .tab[data-tab="feishu"]');
  await showTab(s);
  assert.equal(await subtitle(s.page), '加载中…');
  await s.page.evaluate(() => window.__fail('fetch: error sending request'));
  await settle(s.page);
  assert.equal(await subtitle(s.page), '无法获取插件清单');
  await s.page.click('.tabs .tab[data-tab="account"]');
  await showTab(s);
  assert.equal(await subtitle(s.page), '无法获取插件清单');
});

test('install: overlay, the entry exactly as listed, success alert, then a reload', async () => {
  const s = await open(MIXED);
  await s.page.waitForFunction(() => document.querySelectorAll('.plugin-card').length === 5);
  await showTab(s);
  // Hold the answer so the overlay can be seen.
  await s.page.evaluate(() => {
    const real = window.__VELMORA__.invoke;
    window.__release = null;
    window.__VELMORA__.invoke = (name, args) => {
      if (name !== 'install_plugin') return real(name, args);
      real(name, args).catch(() => {});
      return new Promise((resolve) => { window.__release = resolve; });
    };
  });
  await s.page.click('.plugin-card:nth-child(4) button[data-action="install"]');
  const overlay = s.page.locator('#installing-overlay.installing-overlay');
  assert.equal(await overlay.count(), 1);
  assert.equal(await overlay.locator('.spinner').count(), 1);
  assert.equal(await overlay.locator('.installing-overlay-text').innerText(),
    '正在安装 文档助手…\n稍后会弹出 Windows 管理员授权窗口，请点"是"。');
  const [call] = await s.invocations('install_plugin');
  assert.deepEqual(call.args, { plugin: MIXED.plugins[1].plugin });

  const loads = (await s.invocations('list_plugins')).length;
  await s.page.evaluate(() => window.__release({ success: true, message: '文档助手 v1.2.0 已成功安装。' }));
  await s.page.waitForFunction(() => !document.getElementById('installing-overlay'));
  await s.page.waitForFunction((n) => window.__mock.calls().filter((c) => c.name === 'list_plugins').length > n, loads);
  assert.deepEqual(s.alerts, [{ type: 'alert', message: '文档助手 v1.2.0 已成功安装。' }]);
});

test('install failures: a result with success false and a rejection', async () => {
  const s = await open(MIXED, {
    install_plugin: { ok: { success: false, message: '安装失败: 提权子进程失败: canceled' } },
  });
  await s.page.waitForFunction(() => document.querySelectorAll('.plugin-card').length === 5);
  await showTab(s);
  await s.page.click('.plugin-card:nth-child(1) button[data-action="install"]');
  await s.page.waitForFunction(() => !document.getElementById('installing-overlay'));
  await s.page.waitForFunction(() => window.__mock.calls().filter((c) => c.name === 'list_plugins').length === 2);
  assert.deepEqual(s.alerts, [{ type: 'alert', message: '安装失败：\n安装失败: 提权子进程失败: canceled' }]);

  await s.setAnswer('install_plugin', { err: 'invalid args `plugin` for command `install_plugin`: missing field `url`' });
  await s.page.click('.plugin-card:nth-child(1) button[data-action="install"]');
  await s.page.waitForFunction(() => !document.getElementById('installing-overlay'));
  await s.page.waitForFunction(() => document.querySelectorAll('.plugin-card').length === 5);
  assert.equal(s.alerts.length, 2);
  assert.equal(s.alerts[1].message, '安装出错：invalid args `plugin` for command `install_plugin`: missing field `url`');
  // A rejection does not reload.
  assert.equal((await s.invocations('list_plugins')).length, 2);
});

test('the overlay names an entry with an empty display name by its name', async () => {
  const s = await open(MIXED, { install_plugin: { ok: { success: true, message: 'ok' } } });
  await s.page.waitForFunction(() => document.querySelectorAll('.plugin-card').length === 5);
  await showTab(s);
  await s.page.evaluate(() => {
    window.__overlayTexts = [];
    new MutationObserver(() => {
      const o = document.getElementById('installing-overlay');
      if (o) window.__overlayTexts.push(o.innerText);
    }).observe(document.body, { childList: true });
  });
  await s.page.click('.plugin-card:nth-child(5) button[data-action="install"]');
  await s.page.waitForFunction(() => window.__overlayTexts.length > 0);
  assert.match(await s.page.evaluate(() => window.__overlayTexts[0]), /^正在安装 code-review…/);
});

test('dismiss: the name, then a full reload that drops the button and the recommended look', async () => {
  const s = await open(MIXED, { dismiss_plugin: { ok: null } });
  await s.page.waitForFunction(() => document.querySelectorAll('.plugin-card').length === 5);
  await showTab(s);
  const after = JSON.parse(JSON.stringify(MIXED));
  after.plugins[2].dismissed = true;
  await s.setAnswer('list_plugins', { ok: after });
  await s.page.click('.plugin-card:nth-child(1) button[data-action="dismiss"]');
  await s.page.waitForFunction(() => window.__mock.calls().filter((c) => c.name === 'list_plugins').length === 2);
  await s.page.waitForFunction(() => document.querySelectorAll('.plugin-card').length === 5);
  assert.deepEqual((await s.invocations('dismiss_plugin')).map((c) => c.args), [{ name: 'meeting-notes' }]);
  const shown = await cards(s.page);
  const notes = shown.find((c) => c.name === 'meeting-notes');
  assert.equal(notes.recommended, false);
  assert.deepEqual(notes.buttons.map((b) => b[2]), ['安装']);
  assert.equal(shown[0].name, '提交助手');

  // A rejected dismissal does not reload.
  await s.setAnswer('dismiss_plugin', { err: 'boom' });
  await s.page.click('.plugin-card:nth-child(1) button[data-action="dismiss"]');
  // The mock rejects at once; once the page's pending callbacks have run, a
  // reload would have been asked for.
  await s.page.waitForFunction(() => window.__mock.calls().filter((c) => c.name === 'dismiss_plugin').length === 2);
  await settle(s.page);
  assert.equal((await s.invocations('list_plugins')).length, 2);
});

test('screenshot of the tab with a few plugins', async () => {
  const s = await open(MIXED);
  await s.page.waitForFunction(() => document.querySelectorAll('.plugin-card').length === 5);
  await showTab(s);
  const dir = path.join(testOutputDir, 'page');
  mkdirSync(dir, { recursive: true });
  await s.page.screenshot({ path: path.join(dir, 'plugins-with-cards.png'), animations: 'disabled' });
  await s.page.evaluate(() => showOverlay('正在安装 文档助手…\n稍后会弹出 Windows 管理员授权窗口，请点"是"。'));
  await s.page.screenshot({ path: path.join(dir, 'plugins-installing.png'), animations: 'disabled' });
  assert.equal(s.consoleErrors.length, 0, s.consoleErrors.join('\n'));
});
