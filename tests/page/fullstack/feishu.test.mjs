// The Feishu tab against the real core: the settings saved through the page
// (the secret kept out of feishu.json) and read back after a reload; the
// simulation's bridge started from them until online with messages in the
// log, the status snapshot after a reload, and the stop back to idle.
import assert from 'node:assert/strict';
import { copyFile, mkdir, readFile, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { fullstackTest } from './support/world.mjs';
import { repoRoot } from '../tests/support/paths.mjs';

// The simulation's own bridge script (src/index.js), the one its archive
// carries; it only reads its folder.
const SIM_BRIDGE = path.join(repoRoot, 'native', 'tests', 'support', 'sidecar');
const API_KEY = 'sk-feishu-fullstack-0001';

const statusText = (page) => page.locator('#feishu-status-text');
const logTexts = (page) => page.$$eval('#feishu-log .feishu-log-line', (ls) => ls.map((l) =>
  `${l.querySelector('.feishu-log-tag').textContent} ${l.querySelector('.feishu-log-text').textContent}`));

async function waitForLog(w, re, what) {
  return w.waitFor(async () => (await logTexts(w.page)).find((t) => re.test(t)), what);
}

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

// What the bot settings detect on the machine: the user's key in Claude's
// policy key and Claude Desktop's claude.exe, where a current Claude Desktop
// keeps it (%LOCALAPPDATA%).
async function detectedOnTheMachine(w) {
  const { code } = await w.reg('add', 'HKCU\\SOFTWARE\\Policies\\Claude', '/v', 'inferenceGatewayApiKey',
    '/t', 'REG_SZ', '/d', API_KEY, '/f');
  assert.equal(code, 0);
  const claudeCode = path.join(w.env.LOCALAPPDATA, 'Claude-3p', 'claude-code', '1.0.0');
  await mkdir(claudeCode, { recursive: true });
  await writeFile(path.join(claudeCode, 'claude.exe'), '');
}

fullstackTest('the tab starts the simulation\'s bridge, shows it online with its messages, and stops it', {
  env: { VELMORA_SIDECAR_DIR: SIM_BRIDGE, VELMORA_SIM_BOT_PERIOD_MS: '200' },
  prepare: detectedOnTheMachine,
}, async (w) => {
  const { page } = w;
  await page.click('.tabs .tab[data-tab="feishu"]');
  await waitForStatus(w, '未启动');
  await page.fill('#f-app-id', 'cli_fullstack');
  await page.fill('#f-app-secret', 'fs-secret');
  await page.click('#f-save-btn');
  await page.locator('#f-save-tip').filter({ hasText: '已保存' }).waitFor();

  // Start: online, then the simulated colleagues' messages.
  await page.click('#feishu-start-btn');
  await waitForStatus(w, '在线');
  await waitForLog(w, /^\[msg\] 张三: @Claude 帮我总结一下今天站会的要点$/, 'the first message');
  const log = await logTexts(page);
  const shown = log.join('\n');
  assert.equal(log[0], '[info] 正在启动 sidecar…');
  assert.ok(log.some((t) => /^\[info\] sidecar ready \(pid=\d+\)$/.test(t)), shown);
  assert.ok(log.includes('[info] 连接飞书开放平台（模拟）… app_id=cli_fullstack'), shown);
  assert.ok(log.includes('[connected] 飞书 WebSocket 已连接'), shown);
  // The bridge's stderr: it got the detected claude.exe, although the save
  // above sent an empty path.
  const stderr = log.find((t) => t.startsWith('[stderr] [sim-bridge] '));
  assert.ok(stderr && stderr.includes(path.join(w.env.LOCALAPPDATA, 'Claude-3p', 'claude-code', '1.0.0', 'claude.exe')),
    shown);
  assert.equal(await page.isDisabled('#feishu-start-btn'), true);
  assert.equal(await page.isDisabled('#feishu-stop-btn'), false);
  assert.equal(await page.locator('#feishu-status-detail').isVisible(), true);
  const counted = async () => {
    const meta = await page.textContent('#feishu-status-meta');
    const m = meta.match(/^(?:已连接 · )?处理 (\d+) 条消息$/);
    assert.ok(m, meta);
    return Number(m[1]);
  };
  const before = await counted();
  assert.ok(before >= 1);

  // A reload reads the running bridge's status snapshot: online (no
  // "connected" event comes again) and the count so far, which the next
  // messages carry on from.
  await w.open();
  await page.click('.tabs .tab[data-tab="feishu"]');
  await waitForStatus(w, '在线');
  assert.ok(await counted() >= before);
  assert.match(await page.textContent('#feishu-last-message'), /^@Claude /);
  await waitForLog(w, /^\[msg\] /, 'a message after the reload');

  // Stop: the page's line, the manager's, and the exit as an orderly stop.
  await page.click('#feishu-stop-btn');
  await waitForStatus(w, '未启动');
  await waitForLog(w, /^\[stopped\] 已停止$/, 'the stopped line');
  const after = await logTexts(page);
  const from = after.indexOf('[info] 正在停止…');
  assert.ok(from >= 0 && after.slice(from).includes('[info] 正在停止...'), after.join('\n'));
  assert.equal(await page.locator('#feishu-status-detail').isVisible(), false);
  assert.equal(await page.isDisabled('#feishu-start-btn'), false);
  assert.equal(await page.isDisabled('#feishu-stop-btn'), true);
});

// The tests' bridge script (it runs the steps its app id lists).
const TEST_BRIDGE = path.join(repoRoot, 'native', 'tests', 'support', 'bridge', 'test_bridge.js');

// Whether a process runs (a zombie waiting for its parent counts as ended).
async function running(pid) {
  try {
    const stat = await readFile(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2)[0] !== 'Z';
  } catch {
    return false;
  }
}

fullstackTest('a bot bridge started from the page ends with the page host, even one that ignores the stop line', {
  // The page stays open while the host ends: its event stream breaks off and
  // cannot connect again.
  allowConsoleErrors: [/net::ERR_INCOMPLETE_CHUNKED_ENCODING/, /net::ERR_CONNECTION_REFUSED/],
  prepare: async (w) => {
    await mkdir(path.join(w.dir, 'bridge', 'src'), { recursive: true });
    await copyFile(TEST_BRIDGE, path.join(w.dir, 'bridge', 'src', 'index.js'));
    w.env.VELMORA_SIDECAR_DIR = path.join(w.dir, 'bridge');
    await detectedOnTheMachine(w);
  },
}, async (w) => {
  const { page } = w;
  const note = path.join(w.dir, 'bridge-note');
  await page.click('.tabs .tab[data-tab="feishu"]');
  await waitForStatus(w, '未启动');
  await page.fill('#f-app-id', `note:${note};ready;ignore-stop;connect`);
  await page.fill('#f-app-secret', 'fs-secret');
  await page.click('#f-save-btn');
  await page.locator('#f-save-tip').filter({ hasText: '已保存' }).waitFor();
  await page.click('#feishu-start-btn');
  await waitForStatus(w, '在线');
  const pid = Number((await readFile(note, 'utf8')).match(/^pid (\d+)$/m)[1]);
  try {
    assert.ok(await running(pid));
    await w.stopHost();
    assert.match(await readFile(note, 'utf8'), /^stop$/m, 'the bridge got the stop line');
    await w.waitFor(async () => !(await running(pid)), 'the bridge child to end');
  } finally {
    if (await running(pid)) process.kill(pid, 'SIGKILL');
  }
});

// Node.js clears its signal mask when it starts, so the mask the bridge
// child is started with is read by a wrapper standing in for node on the
// search path, which then runs the real one.
async function nodeThatNotesItsSignalMask(w, maskFile) {
  const bin = path.join(w.dir, 'node-bin');
  await mkdir(bin, { recursive: true });
  await writeFile(path.join(bin, 'node'), `#!/usr/bin/python3
import os, sys
status = open('/proc/self/status').read()
blocked = status.split('SigBlk:')[1].split()[0]
with open(${JSON.stringify(maskFile)}, 'a') as f:
    f.write(blocked + '\\n')
os.execv(${JSON.stringify(process.execPath)}, [${JSON.stringify(process.execPath)}] + sys.argv[1:])
`, { mode: 0o755 });
  w.env.PATH = `${bin}:${w.env.PATH}`;
}

fullstackTest('the page host also ends a bridge that said stopped and lingers; the bridge starts with no signal blocked', {
  allowConsoleErrors: [/net::ERR_INCOMPLETE_CHUNKED_ENCODING/, /net::ERR_CONNECTION_REFUSED/],
  prepare: async (w) => {
    await mkdir(path.join(w.dir, 'bridge', 'src'), { recursive: true });
    await copyFile(TEST_BRIDGE, path.join(w.dir, 'bridge', 'src', 'index.js'));
    w.env.VELMORA_SIDECAR_DIR = path.join(w.dir, 'bridge');
    await nodeThatNotesItsSignalMask(w, path.join(w.dir, 'node-mask'));
    await detectedOnTheMachine(w);
  },
}, async (w) => {
  const { page } = w;
  const note = path.join(w.dir, 'bridge-note');
  await page.click('.tabs .tab[data-tab="feishu"]');
  await waitForStatus(w, '未启动');
  await page.fill('#f-app-id', `note:${note};ready;connect;stopped;ignore-stop`);
  await page.fill('#f-app-secret', 'fs-secret');
  await page.click('#f-save-btn');
  await page.locator('#f-save-tip').filter({ hasText: '已保存' }).waitFor();
  await page.click('#feishu-start-btn');
  await waitForLog(w, /^\[stopped\] /, 'the bridge\'s own "stopped"');
  await waitForStatus(w, '未启动');
  // The host blocks SIGINT and SIGTERM in its threads to take them itself
  // with sigwait; its child starts with none blocked.
  assert.equal(await readFile(path.join(w.dir, 'node-mask'), 'utf8'), '0000000000000000\n');
  const pid = Number((await readFile(note, 'utf8')).match(/^pid (\d+)$/m)[1]);
  try {
    assert.ok(await running(pid), 'the bridge lingers');
    await w.stopHost();
    await w.waitFor(async () => !(await running(pid)), 'the lingering bridge child to end');
  } finally {
    if (await running(pid)) process.kill(pid, 'SIGKILL');
  }
});
