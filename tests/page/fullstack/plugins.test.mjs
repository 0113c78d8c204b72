// The plugins tab against the real core: the simulation's catalogue, an
// install through the stand-ins' elevated extraction, and a declined prompt.
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { fullstackTest } from './support/world.mjs';

function card(page, name) {
  return page.locator('.plugin-card', { has: page.locator('.plugin-name', { hasText: name }) });
}

// The tab shows the cards of the catalogue loaded at start (its header line
// says "加载中…" until the next load).
async function openPluginsTab(page) {
  await page.click('.tabs .tab[data-tab="plugins"]');
  await page.locator('.plugin-card').nth(2).waitFor();
}

fullstackTest('the plugins tab lists the catalogue and installs a plugin', async (w) => {
  const { page } = w;
  await openPluginsTab(page);
  // The recommended plugin first, then catalogue order.
  assert.deepEqual(await page.locator('.plugin-card .plugin-name').allTextContents(),
    ['文档助手', '表格分析', 'meeting-notes']);
  assert.equal(await card(page, '文档助手').locator('.badge-recommend').count(), 1);

  await card(page, '表格分析').locator('button[data-action="install"]').click();
  const done = await w.waitForDialog();
  assert.equal(done.type, 'alert');
  assert.equal(done.message, '表格分析 v0.9.1 已成功安装。\n\n请打开 Cowork → Customize → Connectors → Browse plugins，'
    + '在 "Your organization" 中点击 + 启用。');

  const folder = path.join(w.orgPlugins, 'sheet-analyst');
  assert.deepEqual(JSON.parse(readFileSync(path.join(folder, 'version.json'), 'utf8')), { version: '0.9.1' });
  assert.match(readFileSync(path.join(folder, 'README.md'), 'utf8'), /^# sheet-analyst\n/);
  await card(page, '表格分析').locator('.badge-installed').waitFor();
  assert.equal(await card(page, '表格分析').locator('.plugin-version').textContent(), 'v0.9.1');
  await page.locator('#subtitle').filter({ hasText: '共 3 个插件，已安装 1 个' }).waitFor();
  assert.equal(await page.locator('#installing-overlay').count(), 0);
});

fullstackTest('a declined elevation shows the page\'s alert and installs nothing',
  { env: { VELMORA_WINHOST_UAC: 'deny' } }, async (w) => {
    const { page } = w;
    await openPluginsTab(page);
    await card(page, '表格分析').locator('button[data-action="install"]').click();
    const failed = await w.waitForDialog();
    assert.equal(failed.type, 'alert');
    assert.ok(failed.message.startsWith('安装失败：\n安装失败: 提权子进程失败: '), failed.message);
    assert.match(failed.message, /canceled by the user/);

    assert.equal(existsSync(path.join(w.orgPlugins, 'sheet-analyst')), false);
    // The list is loaded again and still offers the install.
    await page.locator('#subtitle').filter({ hasText: '共 3 个插件，已安装 0 个' }).waitFor();
    await card(page, '表格分析').locator('button[data-action="install"]').waitFor();
    assert.equal(await page.locator('#installing-overlay').count(), 0);
  });
