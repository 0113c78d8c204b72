// The page frame: header and tabs, the tray's tab switch, the footer links.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pageTests } from './support/pages.mjs';

const { open, allowConsoleErrors } = pageTests();

// What the header and the sections show.
function frameState(page) {
  return page.evaluate(() => ({
    title: document.getElementById('page-title').textContent,
    subtitle: document.getElementById('subtitle').textContent,
    refreshShown: document.getElementById('refresh-btn').offsetParent !== null,
    activeTabs: [...document.querySelectorAll('.tabs .tab.active')].map((b) => b.dataset.tab),
    visibleSections: [...document.querySelectorAll('.tab-content')]
      .filter((s) => s.offsetParent !== null || getComputedStyle(s).display !== 'none')
      .map((s) => s.id),
  }));
}

const TAB_HEADERS = {
  account: { title: '我的账户', subtitle: '登录、套餐、API Key、使用日志', refreshShown: false },
  // The plugins tab shows the plugin store's last line (its first load found an empty catalogue).
  plugins: { title: 'Velmora 推荐插件', subtitle: '暂无可用插件', refreshShown: true },
  feishu: { title: '飞书机器人', subtitle: '让 Claude 在飞书群里干活', refreshShown: false },
};

function expected(tab) {
  return { ...TAB_HEADERS[tab], activeTabs: [tab], visibleSections: [`tab-${tab}`] };
}

test('at load the account tab is active and the header shows its texts', async () => {
  const { page } = await open();
  assert.equal(await page.title(), 'Velmora 桌面版助手');
  assert.equal(await page.evaluate(() => document.documentElement.lang), 'zh-CN');
  // As after a switch to the account tab; the plugin store's first load
  // (an empty catalogue here) does not write into it.
  assert.deepEqual(await frameState(page), expected('account'));
  // The markup itself says so, for the moment before the script runs.
  const markup = await page.evaluate(async () => {
    const doc = new DOMParser().parseFromString(await (await fetch('index.html')).text(), 'text/html');
    return {
      title: doc.getElementById('page-title').textContent,
      subtitle: doc.getElementById('subtitle').textContent,
      refreshHidden: doc.getElementById('refresh-btn').hidden,
    };
  });
  assert.deepEqual(markup, { title: '我的账户', subtitle: '登录、套餐、API Key、使用日志', refreshHidden: true });
  const tabs = await page.$$eval('.tabs .tab', (bs) => bs.map((b) => [b.dataset.tab, b.textContent.trim()]));
  assert.deepEqual(tabs, [['account', '我的账户'], ['plugins', '插件商店'], ['feishu', '飞书机器人']]);
});

// The plugin store's line goes into the header only while its tab is shown;
// under another tab it is kept for when the plugins tab is shown again.
test('the plugin loader writes its line into the header only while the plugins tab is shown', async () => {
  allowConsoleErrors(/^list_plugins failed: fetch: error sending request$/);
  const s = await open({ answers: { list_plugins: { defer: true } } });
  const line = async () => (await frameState(s.page)).subtitle;
  assert.deepEqual(await frameState(s.page), expected('account'));
  await s.answerDeferred('list_plugins', { ok: { plugins: [], fetched_at: '2025-03-07T01:00:00+00:00' } });
  assert.deepEqual(await frameState(s.page), expected('account'));
  await s.page.click('.tabs .tab[data-tab="plugins"]');
  assert.equal(await line(), '暂无可用插件');

  // A load started on the plugins tab and ended under the Feishu tab.
  await s.page.click('#refresh-btn');
  assert.equal(await line(), '加载中…');
  await s.page.click('.tabs .tab[data-tab="feishu"]');
  await s.answerDeferred('list_plugins', { err: 'fetch: error sending request' });
  assert.deepEqual(await frameState(s.page), expected('feishu'));
  await s.page.click('.tabs .tab[data-tab="plugins"]');
  assert.equal(await line(), '无法获取插件清单');
  // A load ended while the plugins tab is shown writes at once.
  await s.page.click('#refresh-btn');
  await s.answerDeferred('list_plugins', { ok: { plugins: [], fetched_at: '2025-03-07T01:00:00+00:00' } });
  assert.equal(await line(), '暂无可用插件');
});

test('clicking each tab shows its section and its header texts', async () => {
  const { page } = await open();
  // Feishu and account hide the refresh button; back on plugins it shows again.
  for (const tab of ['plugins', 'feishu', 'plugins', 'account', 'plugins']) {
    await page.click(`.tabs .tab[data-tab="${tab}"]`);
    assert.deepEqual(await frameState(page), expected(tab), `after clicking ${tab}`);
  }
});

test('an unknown tab name marks no tab, hides every section and keeps the header', async () => {
  const { page } = await open();
  await page.click('.tabs .tab[data-tab="feishu"]');
  await page.evaluate(() => switchTab('settings'));
  assert.deepEqual(await frameState(page), {
    ...TAB_HEADERS.feishu,
    activeTabs: [],
    visibleSections: [],
  });
});

test('the tray event switches to the tab it names', async () => {
  const s = await open();
  // The sections listen to their own events; the frame listens once to this one.
  const trayListens = (await s.calls('listen')).filter((c) => c.name === 'tray-menu-show-tab');
  assert.deepEqual(trayListens, [{ kind: 'listen', name: 'tray-menu-show-tab' }]);
  await s.emit('tray-menu-show-tab', 'plugins');
  assert.deepEqual(await frameState(s.page), expected('plugins'));
  await s.emit('tray-menu-show-tab', 'feishu');
  assert.deepEqual(await frameState(s.page), expected('feishu'));
});

test('a tray event whose payload is not a text changes nothing', async () => {
  const s = await open();
  await s.page.click('.tabs .tab[data-tab="feishu"]');
  for (const payload of [{ tab: 'plugins' }, ['plugins'], 42, null, true]) {
    await s.emit('tray-menu-show-tab', payload);
    assert.deepEqual(await frameState(s.page), expected('feishu'), `payload ${JSON.stringify(payload)}`);
  }
});

test('the website link opens the website through the system handler and is not followed', async () => {
  const s = await open();
  const url = s.page.url();
  await s.page.click('#visit-site');
  assert.deepEqual(await s.calls('shell.open'), [{ kind: 'shell.open', url: 'https://velmora.example' }]);
  assert.equal(s.page.url(), url);
});

test('the feedback entry points are not followed as links', async () => {
  const s = await open();
  const url = s.page.url();
  await s.page.click('#open-feedback');
  await s.page.click('#fb-cancel');  // the dialog covers the page while open
  await s.page.click('#open-feedback-top');
  await s.page.click('#fb-cancel');
  await s.page.click('#version-info');
  assert.equal(s.page.url(), url);
  assert.deepEqual(await s.calls('shell.open'), []);
});

test('the frame markup holds the parts the views attach to', async () => {
  const { page } = await open();
  const parts = await page.evaluate(() => ({
    header: {
      feedbackTip: document.getElementById('open-feedback-top').title,
      feedbackText: document.getElementById('open-feedback-top').textContent.trim(),
      feedbackIcon: (() => {
        const svg = document.querySelector('#open-feedback-top svg');
        return svg && [svg.getAttribute('width'), svg.getAttribute('height')];
      })(),
      refresh: document.getElementById('refresh-btn').textContent.trim(),
    },
    footer: [...document.querySelector('footer').children].map((el) => [el.id || el.className, el.textContent.trim()]),
    versionTip: document.getElementById('version-info').title,
    progressHidden: document.getElementById('upgrade-progress').hidden,
    scripts: [...document.querySelectorAll('body > script')].map((s) => s.getAttribute('src')),
  }));
  assert.deepEqual(parts, {
    header: { feedbackTip: '意见反馈', feedbackText: '意见反馈', feedbackIcon: ['14', '14'], refresh: '刷新' },
    footer: [
      ['visit-site', '访问 Velmora 网站'],
      ['footer-divider', '·'],
      ['open-feedback', '反馈问题'],
      ['footer-divider', '·'],
      ['version-info', 'v0.2.26'],
    ],
    versionTip: '点击查看更新内容',
    progressHidden: true,
    scripts: ['vendor/qrcode.min.js', 'app.js'],
  });
});
