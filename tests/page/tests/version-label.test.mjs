// The footer's version label: the version text, release notes after a click,
// the hidden unlock after seven quick clicks. Time is the page's installed
// clock, moved by the test.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { CHANGELOG } from './support/session.mjs';
import { pageTests } from './support/pages.mjs';

const pages = pageTests();
const { open } = pages;

const UNLOCK_QUESTION = {
  kind: 'ask',
  text: '解锁后 Claude 登录页可选 1p / 3p，3p 字段可手动编辑。\n\n继续？',
  options: { title: '🔓 上帝模式', kind: 'warning' },
};
const UNLOCKED_TEXT = '已解锁。完全退出 Claude Desktop 再启动即可看到登录页。';
const RELEASE_NOTES = { kind: 'message', text: CHANGELOG, options: { title: 'v0.2.26 更新内容', kind: 'info' } };

// Clicks the label once per gap, moving the clock by the gap before each
// click after the first.
async function clickSeries(s, gaps) {
  await s.page.click('#version-info');
  for (const gap of gaps) {
    await s.advance(gap);
    await s.page.click('#version-info');
  }
}

// The page's own start-up calls, which are not the label's doing.
const START_UP_CALLS = ['app_get_version', 'list_plugins', 'account_status', 'feishu_get_config', 'feishu_get_status'];

// The dialogs and the commands that the label caused (the start-up calls
// aside).
async function effects(s) {
  const calls = await s.calls();
  return calls
    .filter((c) => c.kind !== 'listen' && !(c.kind === 'invoke' && START_UP_CALLS.includes(c.name)))
    .map((c) => (c.kind === 'invoke' ? `invoke ${c.name}` : c));
}

test('the label shows the version that app_get_version answers', async () => {
  const s = await open();
  assert.equal(await s.page.textContent('#version-info'), 'v0.2.26');
  assert.deepEqual(await s.invocations('app_get_version'), [{ kind: 'invoke', name: 'app_get_version', args: {} }]);
});

for (const [name, answer] of [
  ['rejects', { err: 'boom' }],
  ['answers an empty text', { ok: '' }],
  ['answers null', { ok: null }],
]) {
  test(`when app_get_version ${name} the label keeps v0.1.0 and does nothing on clicks`, async () => {
    const s = await open({ answers: { app_get_version: answer } });
    assert.equal(await s.page.textContent('#version-info'), 'v0.1.0');
    await clickSeries(s, [100, 100, 100, 100, 100, 100]);
    await s.advance(5000);
    assert.deepEqual(await effects(s), []);
  });
}

test('one click shows the release notes 600 ms later', async () => {
  const s = await open();
  await s.page.click('#version-info');
  await s.advance(599);
  assert.deepEqual(await effects(s), []);
  await s.advance(1);
  assert.deepEqual(await effects(s), ['invoke app_get_changelog', RELEASE_NOTES]);
  await s.advance(5000);
  assert.deepEqual(await effects(s), ['invoke app_get_changelog', RELEASE_NOTES]);
});

test('two clicks 300 ms apart show the release notes once, 600 ms after the second', async () => {
  const s = await open();
  await clickSeries(s, [300]);
  await s.advance(599);
  assert.deepEqual(await effects(s), []);
  await s.advance(1);
  assert.deepEqual(await effects(s), ['invoke app_get_changelog', RELEASE_NOTES]);
});

test('a pause of 600 ms shows the release notes and ends the series', async () => {
  const s = await open();
  // Three clicks, a pause that lets the notes show, then six more quick clicks:
  // nine clicks within 3000 ms, but no series reaches seven.
  await clickSeries(s, [200, 200, 600, 200, 200, 200, 200, 200]);
  await s.advance(600);
  assert.deepEqual(await effects(s), [
    'invoke app_get_changelog', RELEASE_NOTES,
    'invoke app_get_changelog', RELEASE_NOTES,
  ]);
});

// Seven clicks, each less than 600 ms after the one before: they unlock when
// the seventh comes within 3000 ms of the first.
for (const [gap, unlocks] of [[200, true], [500, true], [550, false]]) {
  test(`seven clicks ${gap} ms apart ${unlocks ? 'open the unlock question' : 'do not unlock'}`, async () => {
    const s = await open({ answers: { 'dialog.ask': { ok: false } } });
    await clickSeries(s, Array(6).fill(gap));
    await s.advance(2000);
    if (unlocks) {
      assert.deepEqual(await effects(s), [UNLOCK_QUESTION]);
    } else {
      // The seventh click started a new series of one, which shows the notes.
      assert.deepEqual(await effects(s), ['invoke app_get_changelog', RELEASE_NOTES]);
    }
  });
}

test('a confirmed unlock calls god_mode_unlock and shows its answer', async () => {
  const s = await open({ answers: { 'dialog.ask': { ok: true }, god_mode_unlock: { ok: UNLOCKED_TEXT } } });
  await clickSeries(s, Array(6).fill(100));
  await s.advance(2000);
  assert.deepEqual(await effects(s), [
    UNLOCK_QUESTION,
    'invoke god_mode_unlock',
    { kind: 'message', text: UNLOCKED_TEXT, options: { title: '✓ 已解锁', kind: 'info' } },
  ]);
  assert.deepEqual((await s.invocations('god_mode_unlock'))[0].args, {});
});

test('a failed unlock shows the failure with its error text', async () => {
  const s = await open({ answers: { 'dialog.ask': { ok: true }, god_mode_unlock: { err: 'reg delete: access denied' } } });
  await clickSeries(s, Array(6).fill(100));
  await s.advance(2000);
  assert.deepEqual(await effects(s), [
    UNLOCK_QUESTION,
    'invoke god_mode_unlock',
    { kind: 'message', text: '解锁失败：reg delete: access denied', options: { title: '解锁失败', kind: 'error' } },
  ]);
});

test('cancelling the unlock question changes nothing and the next click starts a new series', async () => {
  const s = await open({ answers: { 'dialog.ask': { ok: false } } });
  await clickSeries(s, Array(6).fill(100));
  await s.advance(100);
  assert.deepEqual(await effects(s), [UNLOCK_QUESTION]);
  // One more click right away: a series of one, so release notes, no question.
  await s.page.click('#version-info');
  await s.advance(2000);
  assert.deepEqual(await effects(s), [UNLOCK_QUESTION, 'invoke app_get_changelog', RELEASE_NOTES]);
  assert.deepEqual(await s.invocations('god_mode_unlock'), []);
});

test('a failing app_get_changelog shows nothing and only logs to the console', async () => {
  pages.allowConsoleErrors(/^changelog fetch failed/);
  const s = await open({ answers: { app_get_changelog: { err: 'no notes' } } });
  await s.page.click('#version-info');
  await s.advance(600);
  assert.deepEqual(await effects(s), ['invoke app_get_changelog']);
  assert.equal(s.consoleErrors.length, 1);
  assert.match(s.consoleErrors[0], /^changelog fetch failed/);
});
