// Screenshots of the window's content, one per tab, for people to look at:
// <VELMORA_TEST_OUTPUT or build/test-output>/page/<tab>.png.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, statSync } from 'node:fs';
import path from 'node:path';
import { WINDOW } from './support/session.mjs';
import { pageTests } from './support/pages.mjs';
import { testOutputDir } from './support/paths.mjs';

const pages = pageTests();

test('one screenshot per tab at the window size', async () => {
  const dir = path.join(testOutputDir, 'page');
  mkdirSync(dir, { recursive: true });
  const s = await pages.env.open({ clock: false });
  try {
    for (const tab of ['account', 'plugins', 'feishu']) {
      await s.page.click(`.tabs .tab[data-tab="${tab}"]`);
      const file = path.join(dir, `${tab}.png`);
      await s.page.screenshot({ path: file, animations: 'disabled' });
      assert.ok(statSync(file).size > 0);
    }
    assert.deepEqual(await s.page.evaluate(() => [innerWidth, innerHeight]), [WINDOW.width, WINDOW.height]);
    assert.deepEqual(s.consoleErrors, []);
    assert.deepEqual(await s.violations(), []);
  } finally {
    await s.close();
  }
});
