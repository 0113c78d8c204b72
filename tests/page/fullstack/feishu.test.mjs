// The Feishu tab against the real core: the settings saved through the page
// (the secret kept out of feishu.json) and read back after a reload.
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { fullstackTest } from './support/world.mjs';

const statusText = (page) => page.locator('#feishu-status-text');
const readConfigFile = async (w) =>
  JSON.parse(await readFile(path.join(w.env.XDG_DATA_HOME, 'Velmora', 'Tray', 'feishu.json'), 'utf8'));

async function waitForStatus(w, label) {
  await w.waitFor(async () => (await statusText(w.page).textContent()) === label, `the status ${label}`);
}

fullstackTest('the tab saves the bot settings; the secret stays out of feishu.json and out of the page', async (w) => {
  const { page } = w;
  await page.click('.tabs .tab[data-tab="feishu"]');
  await waitForStatus(w, '未启动');
  assert.equal(await page.inputValue('#f-app-id'), '');
  assert.equal(await page.isDisabled('#feishu-start-btn'), true);

  await page.fill('#f-app-id', ' cli_fullstack ');
  await page.fill('#f-app-secret', '  fs-secret  ');
  await page.check('#f-auto-start');
  await page.click('#f-save-btn');
  await page.locator('#f-save-tip').filter({ hasText: '已保存' }).waitFor();
  assert.deepEqual(await readConfigFile(w), {
    app_id: 'cli_fullstack', app_secret: '', api_key: '', base_url: null, claude_path: '', plugin_dirs: [],
    auto_start: true,
  });

  // Read back after a reload: the id and the switch, the secret only as known.
  await w.open();
  await page.click('.tabs .tab[data-tab="feishu"]');
  await w.waitFor(async () => (await page.inputValue('#f-app-id')) === 'cli_fullstack', 'the saved id');
  assert.equal(await page.inputValue('#f-app-secret'), '');
  assert.equal(await page.getAttribute('#f-app-secret', 'placeholder'), '●●●●●●●● （已保存，留空表示沿用）');
  assert.equal(await page.isChecked('#f-auto-start'), true);
  assert.equal(await page.isDisabled('#feishu-start-btn'), false);
  assert.equal(await page.evaluate(() => document.documentElement.outerHTML.includes('fs-secret')), false);

  // A save with the field left empty keeps the saved secret.
  await page.uncheck('#f-auto-start');
  await page.click('#f-save-btn');
  await page.locator('#f-save-tip').filter({ hasText: '已保存' }).waitFor();
  await w.waitFor(async () => (await readConfigFile(w)).auto_start === false, 'the second save');
  await w.open();
  await page.click('.tabs .tab[data-tab="feishu"]');
  await w.waitFor(async () => (await page.inputValue('#f-app-id')) === 'cli_fullstack', 'the saved id');
  assert.equal(await page.getAttribute('#f-app-secret', 'placeholder'), '●●●●●●●● （已保存，留空表示沿用）');
});

