// The update download progress bar: driven only by the three download
// events that the program broadcasts; time is the page's installed clock.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pageTests } from './support/pages.mjs';

const { open } = pageTests();

// What the user sees of the bar.
function bar(s) {
  return s.page.evaluate(() => {
    const el = document.getElementById('upgrade-progress');
    return {
      hidden: el.hidden,
      visible: getComputedStyle(el).display !== 'none',
      label: document.getElementById('upgrade-progress-label').textContent,
      pct: document.getElementById('upgrade-progress-pct').textContent,
      width: document.getElementById('upgrade-progress-bar').style.width || '0%',
    };
  });
}

test('the bar is hidden at load with its initial texts, and the page listens to the three events', async () => {
  const s = await open();
  assert.deepEqual(await bar(s), { hidden: true, visible: false, label: '正在准备下载…', pct: '0%', width: '0%' });
  const listened = (await s.calls('listen')).map((c) => c.name);
  for (const name of ['update-download-start', 'update-download-progress', 'update-download-done']) {
    assert.ok(listened.includes(name), name);
  }
  assert.ok(!listened.includes('update-available'), 'nobody on the page listens to update-available');
});

test('a download from start to done, then hidden 5000 ms later', async () => {
  const s = await open();
  await s.emit('update-download-start', { version: '0.2.27' });
  assert.deepEqual(await bar(s), { hidden: false, visible: true, label: '正在下载 v0.2.27…', pct: '0%', width: '0%' });

  await s.emit('update-download-progress', { downloaded: 0, total: 1000, percent: 0 });
  await s.emit('update-download-progress', { downloaded: 420, total: 1000, percent: 42 });
  assert.deepEqual(await bar(s), { hidden: false, visible: true, label: '正在下载 v0.2.27…', pct: '42%', width: '42%' });

  await s.emit('update-download-done', { version: '0.2.27' });
  const done = { hidden: false, visible: true, label: '下载完成，准备启动安装包 v0.2.27…', pct: '100%', width: '100%' };
  assert.deepEqual(await bar(s), done);
  await s.advance(4999);
  assert.deepEqual(await bar(s), done);
  await s.advance(1);
  assert.equal((await bar(s)).visible, false);
});

test('missing fields: an empty version and 0 %', async () => {
  const s = await open();
  await s.emit('update-download-start', {});
  await s.emit('update-download-progress', { downloaded: 10, total: 0 });
  assert.deepEqual(await bar(s), { hidden: false, visible: true, label: '正在下载 v…', pct: '0%', width: '0%' });
  await s.emit('update-download-done', null);
  assert.equal((await bar(s)).label, '下载完成，准备启动安装包 v…');
});

test('a failed download leaves the bar at its last percentage until the next start resets it', async () => {
  const s = await open();
  await s.emit('update-download-start', { version: '0.2.27' });
  await s.emit('update-download-progress', { downloaded: 300, total: 1000, percent: 30 });
  await s.advance(60_000);
  assert.deepEqual(await bar(s), { hidden: false, visible: true, label: '正在下载 v0.2.27…', pct: '30%', width: '30%' });
  await s.emit('update-download-start', { version: '0.2.28' });
  assert.deepEqual(await bar(s), { hidden: false, visible: true, label: '正在下载 v0.2.28…', pct: '0%', width: '0%' });
});

test('a new start within 5 s of the last done keeps the new bar visible', async () => {
  const s = await open();
  await s.emit('update-download-start', { version: '0.2.27' });
  await s.emit('update-download-done', { version: '0.2.27' });
  await s.advance(3000);
  await s.emit('update-download-start', { version: '0.2.27' });
  await s.advance(5000);
  assert.deepEqual(await bar(s), { hidden: false, visible: true, label: '正在下载 v0.2.27…', pct: '0%', width: '0%' });
});
