// Velmora 桌面版助手 — script of the embedded page.
//
// One classic script, loaded last in the body. It is laid out in sections,
// each behind a banner line "// ===== ... =====":
//
//   Native bridge            the only way to native code (window.__VELMORA__)
//   Frame                    header, tabs, footer, version label, tray listener
//   Account tab              sign-in views, account views, the shared account modal
//   Plans and payment        plans, activation and payment dialogs
//   Usage and billing        usage and billing dialogs
//   Plugins tab              plugin cards, install and dismiss
//   Feishu tab               bot settings, bridge status and log
//   Update progress          the download progress bar
//   Feedback dialog          the feedback dialog
//   Start                    what runs once when the script loads
//
// Each section keeps to its own functions and state; the frame calls into the
// sections only through the few entry points named in "Frame: bindings".
// The page runs under a content security policy without 'unsafe-eval': no
// eval, no new Function, no inline event-handler attributes; bind handlers with
// addEventListener.
'use strict';

// ===== Native bridge =====
//
// The program injects window.__VELMORA__ before this script runs:
//   invoke(name, args) -> Promise        a page command; rejects with the error text
//   listen(event, handler)               handler receives the event's payload
//   dialog.ask(text, {title, kind}) -> Promise<boolean>
//   dialog.message(text, {title, kind}) -> Promise
//   shell.open(url) -> Promise           the system's handler for an address

const bridge = window.__VELMORA__ || null;

function bridgeMissing() {
  return Promise.reject('native bridge unavailable');
}

// Calls a page command with an object of arguments (camelCase keys).
function invoke(name, args) {
  if (!bridge) return bridgeMissing();
  return bridge.invoke(name, args || {});
}

// Subscribes to a native event; the handler receives the payload.
function listen(event, handler) {
  if (!bridge) return;
  bridge.listen(event, handler);
}

// Native yes/no question; kind is 'info', 'warning' or 'error'.
function askDialog(text, options) {
  if (!bridge) return bridgeMissing();
  return bridge.dialog.ask(text, options);
}

// Native message box; kind is 'info', 'warning' or 'error'.
function messageDialog(text, options) {
  if (!bridge) return bridgeMissing();
  return bridge.dialog.message(text, options);
}

// Shows a message box; a failure of the dialog itself only goes to the console.
function showMessage(text, options) {
  return messageDialog(text, options).catch((err) => console.warn('message dialog failed:', errText(err)));
}

// Opens an address with the system's handler (http(s), mailto: and tel: only).
function openExternal(url) {
  if (!bridge) return bridgeMissing();
  return bridge.shell.open(url);
}

// The text of a command's rejection (the bridge rejects with a text; an Error
// can come from the page itself).
function errText(err) {
  if (typeof err === 'string') return err;
  if (err && typeof err.message === 'string') return err.message;
  return String(err);
}

// ===== Frame: header and tabs =====

// Header texts per tab; `refresh` says whether the refresh button is shown.
const TITLES = {
  account: { title: '我的账户', subtitle: '登录、套餐、API Key、使用日志', refresh: false },
  plugins: { title: 'Velmora 推荐插件', subtitle: '加载中…', refresh: true },
  feishu: { title: '飞书机器人', subtitle: '让 Claude 在飞书群里干活', refresh: false },
};

function initTabs() {
  document.querySelectorAll('.tabs .tab').forEach((btn) => {
    btn.addEventListener('click', () => switchTab(btn.dataset.tab));
  });
}

// Shows the named tab. An unknown name marks no tab active, hides every
// section and leaves the header as it is.
function switchTab(name) {
  document.querySelectorAll('.tabs .tab').forEach((btn) => {
    btn.classList.toggle('active', btn.dataset.tab === name);
  });
  document.querySelectorAll('.tab-content').forEach((section) => {
    section.hidden = section.id !== 'tab-' + name;
  });
  const entry = Object.prototype.hasOwnProperty.call(TITLES, name) ? TITLES[name] : null;
  if (!entry) return;
  document.getElementById('page-title').textContent = entry.title;
  document.getElementById('subtitle').textContent = entry.subtitle || '';
  document.getElementById('refresh-btn').hidden = !entry.refresh;
}

// ===== Frame: footer =====

// The maker's website (the same address as the program's built-in setting).
const WEBSITE_URL = 'https://velmora.example';

function initWebsiteLink() {
  document.getElementById('visit-site').addEventListener('click', (e) => {
    e.preventDefault();
    openExternal(WEBSITE_URL).catch((err) => console.warn('open website failed:', errText(err)));
  });
}

// ----- Version label: release notes on a click, hidden unlock on seven -----

const GOD_THRESHOLD = 7;
const GOD_WINDOW_MS = 3000;
const CHANGELOG_DELAY_MS = 600;

// The label's click series.
const versionClicks = {
  count: 0,
  firstAt: 0,   // time of the series' first click (ms), 0 when none
  timer: null,  // pending release-notes timer
};

async function initVersionLabel() {
  const label = document.getElementById('version-info');
  // The label is never followed as a link.
  label.addEventListener('click', (e) => e.preventDefault());

  let version;
  try {
    version = await invoke('app_get_version');
  } catch (err) {
    console.warn('app_get_version failed:', errText(err));
    return;
  }
  if (!version) return;
  label.textContent = 'v' + version;
  label.addEventListener('click', () => onVersionLabelClick(version));
}

function resetVersionClicks() {
  versionClicks.count = 0;
  versionClicks.firstAt = 0;
}

function onVersionLabelClick(version) {
  const now = Date.now();
  if (now - versionClicks.firstAt > GOD_WINDOW_MS) {
    versionClicks.count = 1;
    versionClicks.firstAt = now;
  } else {
    versionClicks.count += 1;
  }

  if (versionClicks.timer !== null) {
    clearTimeout(versionClicks.timer);
    versionClicks.timer = null;
  }

  if (versionClicks.count >= GOD_THRESHOLD) {
    resetVersionClicks();
    runHiddenUnlock();
    return;
  }

  versionClicks.timer = setTimeout(() => {
    versionClicks.timer = null;
    resetVersionClicks();
    showReleaseNotes(version);
  }, CHANGELOG_DELAY_MS);
}

async function showReleaseNotes(version) {
  let notes;
  try {
    notes = await invoke('app_get_changelog');
  } catch (err) {
    console.error('changelog fetch failed', errText(err));
    return;
  }
  await showMessage(String(notes), { title: 'v' + version + ' 更新内容', kind: 'info' });
}

async function runHiddenUnlock() {
  let confirmed = false;
  try {
    confirmed = await askDialog(
      '解锁后 Claude 登录页可选 1p / 3p，3p 字段可手动编辑。\n\n继续？',
      { title: '🔓 上帝模式', kind: 'warning' },
    );
  } catch (err) {
    console.warn('ask dialog failed:', errText(err));
  }
  if (confirmed !== true) return;

  let answer;
  try {
    answer = await invoke('god_mode_unlock');
  } catch (err) {
    await showMessage('解锁失败：' + errText(err), { title: '解锁失败', kind: 'error' });
    return;
  }
  await showMessage(String(answer), { title: '✓ 已解锁', kind: 'info' });
}

// ===== Frame: tray =====

// "查看插件商店" in the tray menu sends the tab to show.
function initTrayListener() {
  listen('tray-menu-show-tab', (payload) => {
    if (typeof payload === 'string') switchTab(payload);
  });
}

// ===== Frame: bindings into the sections =====
//
// The frame owns these controls; the sections below provide what they do:
//   refresh button              -> loadPlugins()          (Plugins tab)
//   both feedback entry points  -> openFeedbackModal()    (Feedback dialog)
//   account tab button          -> refreshAcctStatus()    (Account tab), after switchTab
// Sections must not bind these controls a second time.

function initFrameBindings() {
  document.getElementById('refresh-btn').addEventListener('click', () => loadPlugins());
  ['open-feedback', 'open-feedback-top'].forEach((id) => {
    document.getElementById(id).addEventListener('click', (e) => {
      e.preventDefault();
      openFeedbackModal();
    });
  });
  // Registered after initTabs, so the tab has switched when this runs.
  document.querySelector('.tabs .tab[data-tab="account"]')
    .addEventListener('click', () => refreshAcctStatus());
}

// ===== Account tab =====

// Refreshes the account tab (opts: { force, silent }).
function refreshAcctStatus(opts) {
  // The account tab fills this in.
}

// ===== Plans and payment =====

// ===== Usage and billing =====

// ===== Plugins tab =====
//
// Cards of the catalogue as the machine sees it (list_plugins), redrawn on
// every "manifest-refreshed" event; install and dismiss per card.

// The last snapshot received; the card buttons look their entries up in it.
let currentSnapshot = null;

function pluginInstalled(status) {
  return typeof status.local_version === 'string' && status.local_version !== '';
}

function pluginHasUpdate(status) {
  return pluginInstalled(status) && status.local_version !== status.plugin.version;
}

function pluginRecommended(status) {
  return status.plugin.auto_install === true && !pluginInstalled(status) && !status.dismissed;
}

function pluginDisplayName(plugin) {
  return plugin.display_name ? plugin.display_name : plugin.name;
}

// Text to HTML: & < > " and ' as entities.
function escapeHtml(s) {
  return String(s)
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;')
    .replace(/'/g, '&#39;');
}

const escapeAttr = escapeHtml;

// Fetches the catalogue and draws the plugin cards.
async function loadPlugins() {
  const subtitle = document.getElementById('subtitle');
  const list = document.getElementById('plugin-list');
  const empty = document.getElementById('empty-state');
  subtitle.textContent = '加载中…';
  list.innerHTML = '';
  empty.hidden = true;
  try {
    const snap = await invoke('list_plugins');
    currentSnapshot = snap;
    renderSnapshot(snap);
  } catch (err) {
    console.error('list_plugins failed:', errText(err));
    subtitle.textContent = '无法获取插件清单';
    empty.hidden = false;
  }
}

function renderSnapshot(snap) {
  const statuses = (snap && Array.isArray(snap.plugins)) ? snap.plugins : [];
  const total = statuses.length;
  const installed = statuses.filter(pluginInstalled).length;
  document.getElementById('subtitle').textContent =
    total === 0 ? '暂无可用插件' : `共 ${total} 个插件，已安装 ${installed} 个`;

  const list = document.getElementById('plugin-list');
  const empty = document.getElementById('empty-state');
  list.innerHTML = '';
  if (total === 0) {
    empty.hidden = false;
    return;
  }
  empty.hidden = true;
  // Recommended first; Array.prototype.sort is stable, so catalogue order
  // holds within each group.
  const ordered = statuses.slice().sort((a, b) => Number(pluginRecommended(b)) - Number(pluginRecommended(a)));
  ordered.forEach((status) => list.appendChild(renderCard(status)));
}

function renderCard(status) {
  const plugin = status.plugin;
  const installed = pluginInstalled(status);
  const hasUpdate = pluginHasUpdate(status);
  const recommended = pluginRecommended(status);

  let badge = '';
  if (hasUpdate) badge = '<span class="badge badge-update">可升级</span>';
  else if (installed) badge = '<span class="badge badge-installed">已安装</span>';
  else if (recommended) badge = '<span class="badge badge-recommend">推荐</span>';

  let version;
  if (hasUpdate) version = `v${escapeHtml(status.local_version)} → v${escapeHtml(plugin.version)}`;
  else if (installed) version = `v${escapeHtml(status.local_version)}`;
  else version = `v${escapeHtml(plugin.version)}`;

  const name = escapeAttr(plugin.name);
  let actions;
  if (hasUpdate) {
    actions = `<button class="btn-primary" type="button" data-action="install" data-name="${name}">`
      + `升级到 v${escapeHtml(plugin.version)}</button>`;
  } else if (!installed) {
    actions = `<button class="btn-primary" type="button" data-action="install" data-name="${name}">安装</button>`;
    if (!status.dismissed) {
      actions += `<button class="btn-text" type="button" data-action="dismiss" data-name="${name}">不再提示</button>`;
    }
  } else {
    actions = '<span class="plugin-enable-note">在 Cowork 中启用：Customize → Connectors → Browse plugins</span>';
  }

  const card = document.createElement('div');
  card.className = recommended ? 'plugin-card recommended' : 'plugin-card';
  card.innerHTML = `
    <div class="plugin-header">
      <div class="plugin-title">
        <span class="plugin-name">${escapeHtml(pluginDisplayName(plugin))}</span>
        ${badge}
      </div>
      <span class="plugin-version">${version}</span>
    </div>
    <div class="plugin-desc">${escapeHtml(plugin.description)}</div>
    <div class="plugin-actions">${actions}</div>`;
  card.querySelectorAll('button[data-action]').forEach((btn) => {
    btn.addEventListener('click', () => handleAction(btn.dataset.action, btn.dataset.name));
  });
  return card;
}

function handleAction(action, pluginName) {
  if (!currentSnapshot || !Array.isArray(currentSnapshot.plugins)) return;
  const status = currentSnapshot.plugins.find((s) => s.plugin && s.plugin.name === pluginName);
  if (!status) return;
  if (action === 'install') {
    doInstall(status.plugin);
  } else if (action === 'dismiss') {
    // A rejection is not caught: the list is then not reloaded.
    invoke('dismiss_plugin', { name: pluginName }).then(() => loadPlugins());
  }
}

async function doInstall(plugin) {
  showOverlay(`正在安装 ${pluginDisplayName(plugin)}…\n稍后会弹出 Windows 管理员授权窗口，请点"是"。`);
  let result;
  try {
    result = await invoke('install_plugin', { plugin });
  } catch (err) {
    hideOverlay();
    alert(`安装出错：${errText(err)}`);
    return;
  }
  hideOverlay();
  if (result && result.success === true) alert(result.message);
  else alert('安装失败：\n' + (result ? result.message : ''));
  loadPlugins();
}

function showOverlay(message) {
  hideOverlay();
  const overlay = document.createElement('div');
  overlay.id = 'installing-overlay';
  overlay.className = 'installing-overlay';
  overlay.innerHTML = `
    <div class="installing-overlay-inner">
      <div class="spinner"></div>
      <div class="installing-overlay-text">${escapeHtml(message)}</div>
    </div>`;
  document.body.appendChild(overlay);
}

function hideOverlay() {
  const overlay = document.getElementById('installing-overlay');
  if (overlay) overlay.remove();
}

function initPluginsTab() {
  listen('manifest-refreshed', (snap) => {
    currentSnapshot = snap;
    renderSnapshot(snap);
  });
}

// ===== Feishu tab =====
//
// The bot's settings (feishu_get_config / feishu_save_config), starting and
// stopping the bridge (feishu_start / feishu_stop), its status and a live log
// fed by the "feishu://event" stream. The page's status changes on the
// buttons, on a failed start, on the events connected, stopped and crashed,
// and once at load from feishu_get_status; it is never polled.
//
// Everything the bot sends (senders, messages, errors, its stderr) is shown
// as plain text (textContent), never as markup.

const FEISHU_LOG_MAX = 200;
const FEISHU_SAVE_TIP_MS = 3000;
const FEISHU_HELP_URL = WEBSITE_URL + '/help/feishu-bot-setup';
const FEISHU_SAVED_SECRET_PLACEHOLDER = '●●●●●●●● （已保存，留空表示沿用）';

const FEISHU_STATUS_LABELS = {
  idle: '未启动',
  starting: '启动中…',
  online: '在线',
  stopping: '正在停止…',
  crashed: '已退出',
};

let feishuStatus = 'idle';
let cachedConfig = null;
let messageCount = 0;

function feishuEl(id) {
  return document.getElementById(id);
}

// A value from an event as text: nothing for absent or null.
function feishuText(v) {
  return v === undefined || v === null ? '' : String(v);
}

function feishuHasText(v) {
  return v !== undefined && v !== null && v !== '';
}

// Adds one line to the log: time, [level], text. Keeps the newest 200.
function appendLog(level, text) {
  const log = feishuEl('feishu-log');
  const line = document.createElement('div');
  line.className = 'feishu-log-line';

  const time = document.createElement('span');
  time.className = 'feishu-log-time';
  time.textContent = new Date().toLocaleTimeString('zh-CN', { hour12: false });

  const tag = document.createElement('span');
  tag.className = 'feishu-log-tag tag-' + level;
  tag.textContent = '[' + level + ']';

  const body = document.createElement('span');
  body.className = 'feishu-log-text';
  body.textContent = feishuText(text);

  line.append(time, tag, body);
  log.appendChild(line);
  while (log.children.length > FEISHU_LOG_MAX) log.removeChild(log.firstElementChild);
  log.scrollTop = log.scrollHeight;
}

function setStatus(s) {
  feishuStatus = s;
  feishuEl('feishu-status-dot').className = 'status-dot ' + s;
  feishuEl('feishu-status-text').textContent =
    Object.prototype.hasOwnProperty.call(FEISHU_STATUS_LABELS, s) ? FEISHU_STATUS_LABELS[s] : s;

  const meta = feishuEl('feishu-status-meta');
  const detail = feishuEl('feishu-status-detail');
  const startBtn = feishuEl('feishu-start-btn');
  if (s === 'online') {
    meta.textContent = `已连接 · 处理 ${messageCount} 条消息`;
    detail.hidden = false;
  } else if (s === 'crashed') {
    meta.textContent = '请检查日志后重启';
    startBtn.textContent = '重新启动';
  } else {
    meta.textContent = '';
    startBtn.textContent = '启动';
    if (s === 'idle') detail.hidden = true;
  }
  updateStartBtnEnabled();
}

function updateStartBtnEnabled() {
  const hasId = feishuEl('f-app-id').value.trim() !== '';
  const hasSecret = feishuEl('f-app-secret').value.trim() !== ''
    || !!(cachedConfig && feishuHasText(cachedConfig.app_secret));
  const running = feishuStatus === 'starting' || feishuStatus === 'online';
  feishuEl('feishu-start-btn').disabled = !(hasId && hasSecret && !running);
  feishuEl('feishu-stop-btn').disabled = !running;
}

function setSavedSecretPlaceholder() {
  feishuEl('f-app-secret').placeholder = FEISHU_SAVED_SECRET_PLACEHOLDER;
}

async function loadFeishuConfig() {
  try {
    const cfg = await invoke('feishu_get_config');
    cachedConfig = cfg || null;
    feishuEl('f-app-id').value = cfg && cfg.app_id ? String(cfg.app_id) : '';
    if (cfg && feishuHasText(cfg.app_secret)) {
      // The secret itself never goes into a field.
      feishuEl('f-app-secret').value = '';
      setSavedSecretPlaceholder();
    }
    feishuEl('f-auto-start').checked = !!(cfg && cfg.auto_start === true);
    updateStartBtnEnabled();
  } catch (e) {
    appendLog('error', `加载配置失败：${errText(e)}`);
  }
}

function showSaveTip(text, kind) {
  const tip = feishuEl('f-save-tip');
  tip.textContent = text;
  tip.classList.toggle('error', kind === 'error');
  tip.classList.toggle('ok', kind !== 'error');
  setTimeout(() => { tip.textContent = ''; }, FEISHU_SAVE_TIP_MS);
}

async function saveFeishuConfig() {
  let known = cachedConfig;
  if (!known) {
    try {
      known = await invoke('feishu_get_config');
    } catch (_) {
      known = null;
    }
  }
  const typedSecret = feishuEl('f-app-secret').value.trim();
  const knownSecret = known && feishuHasText(known.app_secret) ? String(known.app_secret) : '';
  // api_key, base_url, claude_path and plugin_dirs are left empty: the
  // program detects them again at every load.
  const record = {
    app_id: feishuEl('f-app-id').value.trim(),
    app_secret: typedSecret || knownSecret || '',
    api_key: '',
    base_url: null,
    claude_path: '',
    plugin_dirs: [],
    auto_start: feishuEl('f-auto-start').checked,
  };
  if (!record.app_id || !record.app_secret) {
    showSaveTip('App ID 和 App Secret 必填', 'error');
    return;
  }
  try {
    await invoke('feishu_save_config', { config: record });
  } catch (err) {
    showSaveTip(`保存失败：${errText(err)}`, 'error');
    return;
  }
  showSaveTip('已保存', 'ok');
  feishuEl('f-app-secret').value = '';
  if (record.app_secret) setSavedSecretPlaceholder();
  await loadFeishuConfig();
}

async function startFeishu() {
  setStatus('starting');
  appendLog('info', '正在启动 sidecar…');
  try {
    await invoke('feishu_start');
  } catch (e) {
    appendLog('error', errText(e));
    setStatus('crashed');
  }
  // On success the status follows the bridge's events.
}

async function stopFeishu() {
  setStatus('stopping');
  appendLog('info', '正在停止…');
  try {
    await invoke('feishu_stop');
  } catch (e) {
    appendLog('error', errText(e));
  }
}

// One event of the bridge: its log line and its effect on the tab.
function onFeishuEvent(payload) {
  const p = payload === undefined || payload === null ? {} : payload;
  const event = p.event === undefined || p.event === null ? 'info' : p.event;
  switch (event) {
    case 'ready':
      appendLog('info', `sidecar ready (pid=${p.pid})`);
      break;
    case 'connected':
      setStatus('online');
      appendLog('connected', '飞书 WebSocket 已连接');
      break;
    case 'message': {
      messageCount += 1;
      appendLog('msg', `${feishuText(p.from)}: ${feishuText(p.text)}`);
      feishuEl('feishu-last-message').textContent = feishuText(p.text);
      feishuEl('feishu-status-detail').hidden = false;
      feishuEl('feishu-status-meta').textContent = `处理 ${messageCount} 条消息`;
      break;
    }
    case 'error': {
      const hasDetail = p.detail !== undefined && p.detail !== null;
      appendLog('error', `${feishuText(p.message)} ${hasDetail ? JSON.stringify(p.detail) : ''}`);
      break;
    }
    case 'stopped':
      setStatus('idle');
      appendLog('stopped', '已停止');
      break;
    case 'crashed':
      setStatus('crashed');
      appendLog('crashed', feishuHasText(p.message) ? String(p.message) : '子进程退出');
      break;
    case 'stderr':
      appendLog('stderr', feishuText(p.message));
      break;
    default:
      appendLog('info', feishuHasText(p.message) ? String(p.message) : JSON.stringify(p));
  }
}

// The bridge's state when the page loads (the page may be reloaded while the
// bot runs).
async function loadFeishuStatus() {
  let snap;
  try {
    snap = await invoke('feishu_get_status');
  } catch (_) {
    return;
  }
  if (!snap || typeof snap !== 'object') return;
  const kind = snap.status && typeof snap.status.kind === 'string' ? snap.status.kind.toLowerCase() : '';
  // The count comes first so that the online line shows it.
  if (typeof snap.message_count === 'number' && snap.message_count !== 0) messageCount = snap.message_count;
  setStatus(kind === 'online' || kind === 'starting' || kind === 'crashed' ? kind : 'idle');
  if (feishuHasText(snap.last_message)) {
    feishuEl('feishu-last-message').textContent = String(snap.last_message);
    feishuEl('feishu-status-detail').hidden = false;
  }
}

function initFeishuTab() {
  feishuEl('f-app-id').addEventListener('input', updateStartBtnEnabled);
  feishuEl('f-app-secret').addEventListener('input', updateStartBtnEnabled);
  feishuEl('feishu-form').addEventListener('submit', (e) => {
    e.preventDefault();
    saveFeishuConfig();
  });
  feishuEl('feishu-start-btn').addEventListener('click', startFeishu);
  feishuEl('feishu-stop-btn').addEventListener('click', stopFeishu);
  feishuEl('feishu-clear-log').addEventListener('click', () => {
    feishuEl('feishu-log').replaceChildren();
  });
  feishuEl('feishu-help-link').addEventListener('click', (e) => {
    e.preventDefault();
    openExternal(FEISHU_HELP_URL).catch((err) => console.warn('open help failed:', errText(err)));
  });

  listen('feishu://event', onFeishuEvent);
  loadFeishuConfig();
  loadFeishuStatus();
}

// ===== Update progress =====
//
// The bar above the footer follows the installer download: shown when it
// starts, percentage and width on each progress step, hidden 5 s after it is
// done. A failed download sends no event, so the bar keeps its last state
// until the next start.

const UPGRADE_HIDE_AFTER_MS = 5000;
let upgradeHideTimer = null;

function upgradeVersion(payload) {
  const v = payload && payload.version;
  return v === undefined || v === null ? '' : String(v);
}

function setUpgradePercent(percent) {
  document.getElementById('upgrade-progress-pct').textContent = `${percent}%`;
  document.getElementById('upgrade-progress-bar').style.width = `${percent}%`;
}

function initUpgradeProgress() {
  const bar = document.getElementById('upgrade-progress');
  const label = document.getElementById('upgrade-progress-label');
  listen('update-download-start', (payload) => {
    if (upgradeHideTimer !== null) {
      clearTimeout(upgradeHideTimer);
      upgradeHideTimer = null;
    }
    bar.hidden = false;
    label.textContent = `正在下载 v${upgradeVersion(payload)}…`;
    setUpgradePercent(0);
  });
  listen('update-download-progress', (payload) => {
    const p = payload && Number.isFinite(payload.percent) ? payload.percent : 0;
    setUpgradePercent(p);
  });
  listen('update-download-done', (payload) => {
    label.textContent = `下载完成，准备启动安装包 v${upgradeVersion(payload)}…`;
    setUpgradePercent(100);
    if (upgradeHideTimer !== null) clearTimeout(upgradeHideTimer);
    upgradeHideTimer = setTimeout(() => {
      upgradeHideTimer = null;
      bar.hidden = true;
    }, UPGRADE_HIDE_AFTER_MS);
  });
}

// ===== Feedback dialog =====

const FB_STEPS = ['input', 'loading', 'done', 'error'];
const FB_ERROR_MAX = 200;
const FB_COPIED_MS = 1500;

// Hides every step, then shows the one named.
function fbShowStep(name) {
  for (const step of FB_STEPS) document.getElementById('fb-step-' + step).hidden = true;
  document.getElementById('fb-step-' + name).hidden = false;
}

async function openFeedbackModal() {
  const toggle = document.getElementById('fb-telemetry-toggle');
  try {
    toggle.checked = !!(await invoke('telemetry_get_enabled'));
  } catch (_) {
    // the box stays as it is
  }
  document.getElementById('fb-desc').value = '';
  fbShowStep('input');
  document.getElementById('fb-modal').hidden = false;
}

function closeFeedbackModal() {
  document.getElementById('fb-modal').hidden = true;
}

// The signed-in user's id as a number, or null.
async function fbUserId() {
  try {
    const status = await invoke('account_status');
    if (status && status.user && status.user.id) {
      const id = parseInt(status.user.id, 10);
      if (!Number.isNaN(id)) return id;
    }
  } catch (_) {
    // sent without a user
  }
  return null;
}

async function submitFeedback() {
  const description = document.getElementById('fb-desc').value.trim();
  fbShowStep('loading');
  const userId = await fbUserId();
  try {
    const ticket = await invoke('submit_feedback', { description, userId });
    document.getElementById('fb-ticket-id').textContent = ticket || '???';
    fbShowStep('done');
  } catch (err) {
    document.getElementById('fb-error-msg').textContent = errText(err).slice(0, FB_ERROR_MAX);
    fbShowStep('error');
  }
}

async function copyFeedbackTicket() {
  const button = document.getElementById('fb-copy');
  try {
    await navigator.clipboard.writeText(document.getElementById('fb-ticket-id').textContent);
  } catch (_) {
    return;
  }
  const before = button.textContent;
  button.textContent = '已复制';
  setTimeout(() => { button.textContent = before; }, FB_COPIED_MS);
}

function initFeedbackDialog() {
  for (const id of ['fb-modal-close', 'fb-cancel', 'fb-close-done', 'fb-close-err']) {
    document.getElementById(id).addEventListener('click', closeFeedbackModal);
  }
  document.getElementById('fb-telemetry-toggle').addEventListener('change', (e) => {
    invoke('telemetry_set_enabled', { enabled: e.target.checked }).catch(() => {});
  });
  document.getElementById('fb-submit').addEventListener('click', submitFeedback);
  document.getElementById('fb-retry').addEventListener('click', () => fbShowStep('input'));
  document.getElementById('fb-copy').addEventListener('click', copyFeedbackTicket);
}

// ===== Start =====

initTabs();
initFrameBindings();
initWebsiteLink();
initTrayListener();
initVersionLabel();
initUpgradeProgress();
initFeedbackDialog();
initPluginsTab();
loadPlugins();
initFeishuTab();
