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

// The tab last shown by switchTab: at load the one the markup marks active.
let shownTab = null;

// Binds the tab buttons, and shows the tab the markup marks active with its
// own header texts, as any later switch to it does.
function initTabs() {
  document.querySelectorAll('.tabs .tab').forEach((btn) => {
    btn.addEventListener('click', () => switchTab(btn.dataset.tab));
  });
  const active = document.querySelector('.tabs .tab.active');
  if (active) switchTab(active.dataset.tab);
}

// Shows the named tab. An unknown name marks no tab active, hides every
// section and leaves the header as it is.
function switchTab(name) {
  shownTab = name;
  document.querySelectorAll('.tabs .tab').forEach((btn) => {
    btn.classList.toggle('active', btn.dataset.tab === name);
  });
  document.querySelectorAll('.tab-content').forEach((section) => {
    section.hidden = section.id !== 'tab-' + name;
  });
  const entry = Object.prototype.hasOwnProperty.call(TITLES, name) ? TITLES[name] : null;
  if (!entry) return;
  document.getElementById('page-title').textContent = entry.title;
  // The plugins tab's line is the plugin store's own: what its last load or
  // event found, or "加载中…" while a load runs.
  const subtitle = name === 'plugins' ? pluginsStatusLine : entry.subtitle;
  document.getElementById('subtitle').textContent = subtitle || '';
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
//
// One of six views at a time (acctViews): the sign-in, registration and
// password-reset forms, the pending and active views of a signed-in account,
// and the loading placeholder shown before the first status arrives.
// refreshAcctStatus asks account_status and picks the view. The account modal
// (openModal/closeModal) holds the plans, payment, usage and billing dialogs.
//
// Every text that comes from the server or the user goes into the page
// through textContent, or through escHtml when it is part of markup.

// ----- Account tab: shared helpers -----

// Text made safe for markup; none gives ''.
function escHtml(s) {
  if (s === undefined || s === null) return '';
  return String(s)
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;')
    .replace(/'/g, '&#39;');
}

// The web API's JSON error body: "detail": "..."
const FRIENDLY_DETAIL_RE = /"detail"\s*:\s*"([^"]+)"/;

// A user text for a command's error (sign-in and registration).
function friendlyErr(err) {
  const text = err === undefined || err === null ? '' : errText(err);
  const detail = FRIENDLY_DETAIL_RE.exec(text);
  if (detail) return detail[1];
  if (text.includes('401')) return '邮箱或密码错误';
  if (text.includes('403')) return '账户被禁用';
  if (text.includes('422')) return '输入格式不正确';
  if (text.includes('http')) return '网络异常，请稍后重试';
  return text.slice(0, 80);
}

// Puts a status line into a form tip; kind 'error' gives the error style,
// any other kind the plain one.
function showSaveTipOn(elId, text, kind) {
  const el = document.getElementById(elId);
  if (!el) return;
  el.textContent = text;
  el.className = kind === 'error' ? 'form-tip error' : 'form-tip';
}

// Copies text; yields true when it reached the clipboard.
async function copyToClipboard(text) {
  if (!text) return false;
  if (navigator.clipboard && window.isSecureContext) {
    try {
      await navigator.clipboard.writeText(text);
      return true;
    } catch (_) {
      // falls through to the copy command
    }
  }
  try {
    const area = document.createElement('textarea');
    area.value = text;
    area.setAttribute('readonly', '');
    area.style.position = 'fixed';
    area.style.left = '-9999px';
    area.style.top = '0';
    document.body.appendChild(area);
    area.select();
    const ok = document.execCommand('copy');
    area.remove();
    return ok === true;
  } catch (_) {
    return false;
  }
}

// The local calendar date of a date-time text in the zh-CN short form
// (2026/1/5); '—' for none or empty; an unreadable text as it came.
function formatDate(iso) {
  if (iso === undefined || iso === null || iso === '') return '—';
  const d = parseTimeText(iso);
  if (d === null) return String(iso);
  return d.toLocaleDateString('zh-CN');
}

// A key as the active view shows it: the first 8 and the last 6 characters.
function maskApiKey(key) {
  if (key === undefined || key === null || key === '') return '—';
  const k = String(key);
  if (k.length < 12) return k;
  return k.slice(0, 8) + '…' + k.slice(-6);
}

// The label of a button: its text span when it has an icon, else itself.
function acctButtonLabel(btn) {
  return btn.querySelector('span') || btn;
}

// Shows text on a button for ms milliseconds, then its former text. A second
// flash while one runs keeps the original text.
function flashButton(btn, text, ms) {
  const label = acctButtonLabel(btn);
  if (btn.dataset.flashText === undefined) btn.dataset.flashText = label.textContent;
  clearTimeout(Number(btn.dataset.flashTimer));
  label.textContent = text;
  btn.dataset.flashTimer = String(setTimeout(() => {
    label.textContent = btn.dataset.flashText;
    delete btn.dataset.flashText;
    delete btn.dataset.flashTimer;
  }, ms));
}

function flashCopied(btn) {
  flashButton(btn, '已复制 ✓', 1500);
}

// ----- Account tab: the account modal -----
//
// openModal returns a token for this opening; a dialog whose answers arrive
// late checks modalIsCurrent(token) before it writes, so that nothing lands
// in a modal that was closed or opened again for another dialog meanwhile.

let _modalSeq = 0;

const MODAL_LOADING_HTML = '<div class="spinner"></div><p class="acct-modal-loading">加载中…</p>';

function openModal(title) {
  _modalSeq += 1;
  document.getElementById('modal-title').textContent = title;
  const body = document.getElementById('modal-body');
  body.innerHTML = MODAL_LOADING_HTML;
  // A dialog opened from another (a plan picked low in the plans list)
  // starts at its top, not where the other one was scrolled to.
  body.scrollTop = 0;
  document.getElementById('acct-modal').hidden = false;
  return _modalSeq;
}

function modalIsCurrent(token) {
  return token === _modalSeq && !document.getElementById('acct-modal').hidden;
}

// Closes the modal; the payment view's status poll and countdown
// (_payPolling, _payCountdown of the payment section) stop first.
function closeModal() {
  if (typeof _payPolling !== 'undefined' && _payPolling !== null) {
    clearInterval(_payPolling);
    _payPolling = null;
  }
  if (typeof _payCountdown !== 'undefined' && _payCountdown !== null) {
    clearInterval(_payCountdown);
    _payCountdown = null;
  }
  _modalSeq += 1;
  document.getElementById('acct-modal').hidden = true;
}

function initAcctModal() {
  document.getElementById('modal-close').addEventListener('click', () => closeModal());
  document.querySelector('#acct-modal .acct-modal-overlay').addEventListener('click', () => closeModal());
}

// ----- Account tab: views and the status refresh -----

const acctViews = ['login', 'register', 'forgot', 'pending', 'active', 'loading'];
let _currentAcctView = null;
let lastAcctFetchAt = 0;
const ACCT_CACHE_TTL = 30000;
let _acctRefreshInflight = null;
window._fullApiKey = null;

// Bumped whenever the shown view changes, and whenever the session or the
// account's key changes (sign-in, registration, logout, a key switch): a
// refresh whose answer arrives after either moved on writes nothing, and
// above all does not apply the key it read, which a switch has revoked.
let _acctViewSeq = 0;
let _acctSessionSeq = 0;
let _acctRefreshSession = 0;

const FIRST_REFRESH_DELAY_MS = 800;
const ACCT_TITLE = 'Velmora 桌面版助手';

function showAcctView(name) {
  if (name === _currentAcctView) return;
  _currentAcctView = name;
  _acctViewSeq += 1;
  for (const view of acctViews) {
    const el = document.getElementById('acct-view-' + view);
    if (el) el.hidden = view !== name;
  }
}

// The session changed (signed in, registered or signed out), or a key
// switch ended: answers of refreshes started before are dropped.
function acctSessionChanged() {
  _acctSessionSeq += 1;
}

function acctOptions(opts) {
  const plain = opts !== null && typeof opts === 'object' && Object.getPrototypeOf(opts) === Object.prototype;
  return { force: plain && opts.force === true, silent: plain && opts.silent === true };
}

// Refreshes the tab (opts: { force, silent }). Returns the running refresh,
// or nothing when the cached result is kept.
function refreshAcctStatus(opts) {
  const { force, silent } = acctOptions(opts);
  if (_acctRefreshInflight) {
    if (_acctRefreshSession === _acctSessionSeq) return _acctRefreshInflight;
    // It started before a sign-in, logout or key switch, so its answer will
    // be dropped: this caller gets a fresh refresh once it has ended.
    return _acctRefreshInflight.then(() => refreshAcctStatus(opts));
  }
  if (!force && _currentAcctView !== null && _currentAcctView !== 'loading'
      && Date.now() - lastAcctFetchAt < ACCT_CACHE_TTL) {
    return undefined;
  }
  if (_currentAcctView === null && !silent) showAcctView('loading');
  _acctRefreshSession = _acctSessionSeq;
  _acctRefreshInflight = runAcctRefresh(_acctSessionSeq).finally(() => {
    _acctRefreshInflight = null;
  });
  return _acctRefreshInflight;
}

function userDisplayName(user) {
  if (!user) return '';
  return user.email || user.username || '';
}

function setAcctText(id, text) {
  document.getElementById(id).textContent = text;
}

// Claude Desktop's key is compared by its first 11 characters, without the
// full stops the web API puts after a shown prefix.
function normalizeKeyPrefix(text) {
  return (text === undefined || text === null ? '' : String(text)).replace(/\.+$/, '').slice(0, 11);
}

function keyMismatch(apiKeyPrefix, claudeKey) {
  const shown = normalizeKeyPrefix(apiKeyPrefix);
  return shown !== '' && shown !== normalizeKeyPrefix(claudeKey);
}

const NEXT_ACTIONS = {
  none: {
    title: '👋 开通免费试用',
    desc: '点上方「升级 / 续费」查看免费试用套餐，激活后即可在 Claude Desktop 直接发请求。',
  },
  expired: {
    title: '⚠ 当前套餐已过期',
    desc: '过期后无法发请求。点上方「升级 / 续费」选择新套餐恢复使用，几分钟即可生效。',
  },
  active: {
    title: '✓ 一切就绪，开始使用吧',
    desc: '点上方「打开 Claude Desktop」直接发请求；想监控用量去「使用日志」；想接飞书机器人切到「飞书机器人」Tab 配置。',
  },
};

function renderNextAction(subscription) {
  let entry = null;
  if (!subscription) entry = NEXT_ACTIONS.none;
  else if (subscription.status === 'expired') entry = NEXT_ACTIONS.expired;
  else if (subscription.status === 'active') entry = NEXT_ACTIONS.active;
  const card = document.getElementById('next-action-card');
  if (!entry) {
    card.hidden = true;
    return;
  }
  setAcctText('next-action-title', entry.title);
  setAcctText('next-action-desc', entry.desc);
  card.hidden = false;
}

function planText(subscription) {
  if (!subscription || !subscription.plan_name) return '—';
  return subscription.status === 'expired' ? subscription.plan_name + '（已过期）' : subscription.plan_name;
}

function fillActiveView(status) {
  const sub = status.subscription || null;
  setAcctText('active-email', userDisplayName(status.user));
  setAcctText('active-plan', planText(sub));
  setAcctText('active-expires', formatDate(sub ? sub.end_date : null));
  setAcctText('active-apikey', status.api_key ? maskApiKey(status.api_key) : (status.api_key_prefix || '—'));
  window._fullApiKey = status.api_key || null;
}

async function runAcctRefresh(session) {
  let seenView = _acctViewSeq;
  // The answer still belongs on screen: same session, and nobody changed
  // the view since this refresh last did.
  const current = () => session === _acctSessionSeq && seenView === _acctViewSeq;
  const show = (name) => {
    showAcctView(name);
    seenView = _acctViewSeq;
  };
  try {
    const status = await invoke('account_status');
    if (!current()) return;
    lastAcctFetchAt = Date.now();
    if (!status || status.logged_in !== true) {
      show('login');
      return;
    }
    if (status.activated !== true) {
      show('pending');
      setAcctText('pending-email', userDisplayName(status.user));
      return;
    }
    show('active');
    fillActiveView(status);

    // Bring the account's key into Claude Desktop once more; a failure only
    // shows as the warning below.
    let claudeKey = status.registry_key_prefix;
    if (status.api_key) {
      try {
        await invoke('account_apply_api_key', { apiKey: status.api_key });
        claudeKey = status.api_key;
      } catch (_) {
        // the policy value keeps what it held
      }
      if (!current()) return;
    }
    document.getElementById('acct-key-warning').hidden = !keyMismatch(status.api_key_prefix, claudeKey);
    renderNextAction(status.subscription || null);
  } catch (err) {
    console.error('account_status failed', errText(err));
    if (current()) show('login');
  }
}

// ----- Account tab: pending and active views -----

async function acctLogout(e) {
  e.preventDefault();
  let confirmed = false;
  try {
    confirmed = await askDialog('确认退出当前账户？', { title: ACCT_TITLE, kind: 'warning' });
  } catch (err) {
    console.warn('ask dialog failed:', errText(err));
  }
  if (confirmed !== true) return;
  try {
    await invoke('account_logout');
  } catch (_) {
    // signed out on this page all the same
  }
  acctSessionChanged();
  window._fullApiKey = null;
  showAcctView('login');
}

async function acctPendingRefresh() {
  const btn = document.getElementById('pending-refresh');
  const before = btn.textContent;
  btn.disabled = true;
  btn.textContent = '检查中…';
  try {
    await refreshAcctStatus({ force: true });
  } finally {
    btn.textContent = before;
    btn.disabled = false;
  }
}

async function acctOpenClaude() {
  const btn = document.getElementById('active-open-claude');
  const label = acctButtonLabel(btn);
  const before = label.textContent;
  btn.disabled = true;
  label.textContent = '启动中…';
  let ok = true;
  try {
    await invoke('account_open_claude');
    label.textContent = '✓ 已启动';
  } catch (err) {
    ok = false;
    label.textContent = '启动失败';
    console.error('open claude:', errText(err));
  }
  setTimeout(() => {
    label.textContent = before;
    btn.disabled = false;
  }, ok ? 1500 : 2000);
}

const SWITCH_KEY_QUESTION = [
  '将重置当前账号的 API Key 并配置到 Claude Desktop。',
  '',
  '注意：原来 Claude Desktop 在用的旧 Key 会立即失效。',
  'Claude Desktop 会自动重启以生效。',
  '',
  '继续？',
].join('\n');

async function acctSwitchKey(e) {
  e.preventDefault();
  const btn = document.getElementById('acct-key-switch');
  let confirmed = false;
  try {
    confirmed = await askDialog(SWITCH_KEY_QUESTION, { title: ACCT_TITLE, kind: 'warning' });
  } catch (err) {
    console.warn('ask dialog failed:', errText(err));
  }
  if (confirmed !== true) return;
  const before = btn.textContent;
  btn.textContent = '切换中…';
  btn.disabled = true;
  try {
    await invoke('account_switch_to_my_key');
  } catch (err) {
    // The web API may have issued a new key before the write failed: a
    // refresh that read the old one must not bring it back.
    acctSessionChanged();
    btn.textContent = before;
    btn.disabled = false;
    alert('切换失败：' + errText(err));
    return;
  }
  // A refresh running now read the account before the regenerate; its key
  // is revoked. Dropping its answer makes the refresh below wait for it and
  // then read afresh.
  acctSessionChanged();
  btn.textContent = '✓ 已切换';
  setTimeout(() => {
    btn.textContent = before;
    btn.disabled = false;
  }, 1500);
  refreshAcctStatus({ force: true, silent: true });
}

async function acctCopyKey() {
  const btn = document.getElementById('active-copy-key');
  const key = window._fullApiKey;
  if (!key) {
    alert('完整 API Key 还没加载，请稍后再试');
    return;
  }
  if (await copyToClipboard(key)) flashCopied(btn);
  else alert('复制失败，请手动复制：\n' + key);
}

function initAcctMainView() {
  document.getElementById('pending-logout').addEventListener('click', acctLogout);
  document.getElementById('active-logout').addEventListener('click', acctLogout);
  document.getElementById('pending-refresh').addEventListener('click', acctPendingRefresh);
  document.getElementById('active-open-claude').addEventListener('click', acctOpenClaude);
  document.getElementById('acct-key-switch').addEventListener('click', acctSwitchKey);
  document.getElementById('active-copy-key').addEventListener('click', acctCopyKey);
  // The dialogs behind these buttons live in their own sections; a button
  // does nothing while its dialog is not there.
  const bindDialog = (id, open) => document.getElementById(id).addEventListener('click', () => open());
  bindDialog('pending-start-trial', () => {
    if (typeof showActivationGuideModal === 'function') showActivationGuideModal();
  });
  bindDialog('pending-show-plans', () => {
    if (typeof showPlansModal === 'function') showPlansModal();
  });
  bindDialog('active-show-plans', () => {
    if (typeof showPlansModal === 'function') showPlansModal();
  });
  bindDialog('active-show-usage', () => {
    if (typeof showUsageModal === 'function') showUsageModal();
  });
  bindDialog('active-show-billing', () => {
    if (typeof showBillingModal === 'function') showBillingModal();
  });
}

// ----- Account tab: sign-in, registration and password reset -----
//
// The human-verification script is loaded by the page head, but no widget is
// rendered: the registration commands always send the empty token.

let _regTurnstileToken = '';

const REG_CODE_WAIT_S = 60;
const FP_CODE_WAIT_S = 60;
const RESET_BACK_TO_LOGIN_MS = 1200;
const PLANS_AFTER_REGISTER_MS = 300;

// The count-down last started on the registration code button, if any (its
// stop() does nothing once it has run out).
let _regCountdown = null;

// Counts down on a disabled button, one a second, "Ns 后重发" from `seconds`
// to 1, then gives the button back its label and enables it again. The first
// number shows at once, or with { late: true } only on the first tick. The
// count-down's stop() ends it the same way early; later calls do nothing.
function startResendCountdown(btn, label, seconds, { late = false } = {}) {
  let left = late ? seconds + 1 : seconds;
  let timer = null;
  const show = () => { btn.textContent = left + 's 后重发'; };
  const stop = () => {
    if (timer === null) return;
    clearInterval(timer);
    timer = null;
    btn.textContent = label;
    btn.disabled = false;
  };
  btn.disabled = true;
  if (!late) show();
  timer = setInterval(() => {
    left -= 1;
    if (left <= 0) stop();
    else show();
  }, 1000);
  return { stop };
}

function renderRegisterTurnstile() {
  document.getElementById('reg-turnstile').style.display = 'none';
  document.getElementById('reg-turnstile-status').style.display = 'none';
  _regTurnstileToken = '';
}

function resetRegisterTurnstile() {
  _regTurnstileToken = '';
}

function fieldValue(id) {
  return document.getElementById(id).value;
}

async function acctLoginSubmit(e) {
  e.preventDefault();
  const email = fieldValue('login-email').trim();
  const password = fieldValue('login-password');
  const rememberMe = document.getElementById('login-remember').checked;
  showSaveTipOn('login-tip', '登录中…', 'info');
  try {
    await invoke('account_login', { email, password, rememberMe });
  } catch (err) {
    showSaveTipOn('login-tip', '登录失败：' + friendlyErr(err), 'error');
    return;
  }
  showSaveTipOn('login-tip', '登录成功', 'success');
  acctSessionChanged();
  await refreshAcctStatus({ force: true });
}

// Stops the registration code count-down and gives the button back its text.
function stopRegCountdown() {
  if (_regCountdown === null) return;
  _regCountdown.stop();
  _regCountdown = null;
}

// Disables the button and counts down: the first tick (1 s after the click)
// shows 60, the 60th shows 1, the 61st enables the button again.
function startRegCountdown(btn) {
  stopRegCountdown();
  _regCountdown = startResendCountdown(btn, btn.textContent, REG_CODE_WAIT_S, { late: true });
  return _regCountdown;
}

async function acctSendRegisterCode() {
  const btn = document.getElementById('reg-send-code');
  const email = fieldValue('reg-email').trim();
  if (!email) {
    showSaveTipOn('reg-tip', '请先填邮箱', 'error');
    return;
  }
  const countdown = startRegCountdown(btn);
  try {
    await invoke('account_send_register_code', { email, turnstileToken: _regTurnstileToken });
  } catch (err) {
    // A later click may have started a count-down of its own meanwhile.
    if (_regCountdown === countdown) stopRegCountdown();
    resetRegisterTurnstile();
    showSaveTipOn('reg-tip', '发送失败：' + friendlyErr(err), 'error');
    return;
  }
  showSaveTipOn('reg-tip', '验证码已发送，请查收邮箱', 'success');
}

async function acctRegisterSubmit(e) {
  e.preventDefault();
  const email = fieldValue('reg-email').trim();
  const code = fieldValue('reg-code').trim();
  const password = fieldValue('reg-password');
  const confirm = fieldValue('reg-password-confirm');
  if (password !== confirm) {
    showSaveTipOn('reg-tip', '两次输入的密码不一致', 'error');
    return;
  }
  if (password.length < 8) {
    showSaveTipOn('reg-tip', '密码至少 8 位', 'error');
    return;
  }
  showSaveTipOn('reg-tip', '注册中…', 'info');
  try {
    await invoke('account_register', { email, password, code, turnstileToken: _regTurnstileToken });
  } catch (err) {
    resetRegisterTurnstile();
    showSaveTipOn('reg-tip', '注册失败：' + friendlyErr(err), 'error');
    return;
  }
  showSaveTipOn('reg-tip', '注册成功，正在加载套餐…', 'success');
  acctSessionChanged();
  await refreshAcctStatus({ force: true });
  if (_currentAcctView === 'pending') {
    setTimeout(() => {
      if (typeof showPlansModal === 'function') showPlansModal();
    }, PLANS_AFTER_REGISTER_MS);
  }
}

// Keeps only the digits of the code field, at most six.
function acctRegCodeInput() {
  const input = document.getElementById('reg-code');
  const digits = input.value.replace(/\D/g, '').slice(0, 6);
  if (digits !== input.value) input.value = digits;
}

// A pasted or dropped code such as "123-456" or "12 34 56" would be cut to
// the field's six characters before its digits are picked: insertions of
// more than one character are filtered here, before the field's limit.
function acctRegCodeBeforeInput(e) {
  if (typeof e.inputType !== 'string' || !e.inputType.startsWith('insert')) return;
  let text = e.data;
  if ((text === null || text === undefined) && e.dataTransfer) text = e.dataTransfer.getData('text/plain');
  if (typeof text !== 'string' || text.length <= 1) return;
  e.preventDefault();
  const input = e.target;
  const start = input.selectionStart === null ? input.value.length : input.selectionStart;
  const end = input.selectionEnd === null ? start : input.selectionEnd;
  const before = input.value.slice(0, start).replace(/\D/g, '');
  const inserted = text.replace(/\D/g, '');
  const after = input.value.slice(end).replace(/\D/g, '');
  const value = (before + inserted + after).slice(0, 6);
  input.value = value;
  const caret = Math.min(before.length + inserted.length, value.length);
  input.setSelectionRange(caret, caret);
}

// The count-down last started on the reset code button, if any.
let _fpCountdown = null;

// Runs a command of the reset view from one of its buttons: the button
// disabled and showing busyText, the tip emptied. After a failure the button
// is given back and the tip says why: the text paired with the first word of
// `reasons` ([word, text] pairs) that the error holds, else failedPrefix and
// the error. True when the command succeeded.
async function fpInvoke(btn, busyText, command, args, reasons, failedPrefix) {
  const tip = document.getElementById('fp-tip');
  const label = btn.textContent;
  btn.disabled = true;
  btn.textContent = busyText;
  tip.textContent = '';
  try {
    await invoke(command, args);
    return true;
  } catch (err) {
    btn.textContent = label;
    btn.disabled = false;
    const text = errText(err);
    const reason = reasons.find(([word]) => text.includes(word));
    tip.textContent = reason ? reason[1] : failedPrefix + text;
    return false;
  }
}

async function acctSendResetCode() {
  const btn = document.getElementById('fp-send-code');
  const tip = document.getElementById('fp-tip');
  const email = fieldValue('fp-email').trim();
  if (!email) {
    tip.textContent = '请先填邮箱';
    return;
  }
  const label = btn.textContent;
  const sent = await fpInvoke(btn, '发送中…', 'account_request_password_reset', { email },
    [['用户不存在', '未找到该邮箱对应的账号'], ['不匹配', '邮箱与账号不匹配']], '发送失败：');
  if (!sent) return;
  tip.textContent = '✓ 验证码已发送，10 分钟内有效';
  if (_fpCountdown !== null) _fpCountdown.stop();
  _fpCountdown = startResendCountdown(btn, label, FP_CODE_WAIT_S);
}

async function acctResetSubmit(e) {
  e.preventDefault();
  const btn = document.getElementById('fp-submit');
  const tip = document.getElementById('fp-tip');
  const email = fieldValue('fp-email').trim();
  const code = fieldValue('fp-code').trim();
  const newPassword = fieldValue('fp-password');
  const confirm = fieldValue('fp-password-confirm');
  if (newPassword !== confirm) {
    tip.textContent = '两次输入的密码不一致';
    return;
  }
  if (newPassword.length < 8) {
    tip.textContent = '新密码至少 8 位';
    return;
  }
  const label = btn.textContent;
  const reset = await fpInvoke(btn, '重置中…', 'account_reset_password', { email, code, newPassword },
    [['验证码', '验证码无效或已过期'], ['密码', '密码格式不符合要求']], '重置失败：');
  if (!reset) return;
  tip.textContent = '✓ 密码已重置，请用新密码登录';
  document.getElementById('login-email').value = email;
  setTimeout(() => {
    // The form is usable again for a later reset.
    btn.textContent = label;
    btn.disabled = false;
    showAcctView('login');
    document.getElementById('login-password').focus();
  }, RESET_BACK_TO_LOGIN_MS);
}

function initAcctSignInViews() {
  const link = (id, handler) => document.getElementById(id).addEventListener('click', (e) => {
    e.preventDefault();
    handler();
  });
  link('acct-goto-register', () => {
    showAcctView('register');
    renderRegisterTurnstile();
    document.getElementById('reg-code').value = '';
  });
  link('acct-goto-login', () => showAcctView('login'));
  link('acct-forgot-back', () => showAcctView('login'));
  link('acct-forgot', () => {
    const email = fieldValue('login-email').trim();
    if (email) document.getElementById('fp-email').value = email;
    document.getElementById('fp-tip').textContent = '';
    showAcctView('forgot');
  });
  document.getElementById('acct-login-form').addEventListener('submit', acctLoginSubmit);
  document.getElementById('acct-register-form').addEventListener('submit', acctRegisterSubmit);
  document.getElementById('acct-forgot-form').addEventListener('submit', acctResetSubmit);
  document.getElementById('reg-code').addEventListener('beforeinput', acctRegCodeBeforeInput);
  document.getElementById('reg-code').addEventListener('input', acctRegCodeInput);
  document.getElementById('reg-send-code').addEventListener('click', acctSendRegisterCode);
  document.getElementById('fp-send-code').addEventListener('click', acctSendResetCode);
}

// ===== Plans and payment =====
//
// Three views of the account modal: the plans dialog (showPlansModal), the
// activation guide for the free trial (showActivationGuideModal) and the QR
// payment view (startPayment / createPaymentOrder). The modal itself, escHtml,
// copyToClipboard and refreshAcctStatus belong to the account tab.

const USD_TO_CNY_TENTHS = 72n;        // 7.2 yuan per dollar, as tenths
const PLAN_GROUPS = [
  { days: 3, title: '免费试用' },
  { days: 1, title: '日卡' },
  { days: 7, title: '周卡' },
  { days: 30, title: '月卡（30 天）' },
];
const PAY_POLL_MS = 3000;
const PAY_VALID_SECONDS = 1800;
const PAY_CLOSE_DELAY_MS = 1500;
const UID_COPIED_MS = 1500;
const NOT_ACTIVATED_MS = 1800;
const PLAN_DESC_MAX = 60;
const UID_SHORT_LEN = 6;
const QR_MODULE_PX = 6;
const QR_MARGIN_PX = 8;

// The payment view's timers (interval handles or null); closeModal stops
// them too.
let _payPolling = null;
let _payCountdown = null;

// The payment view's opening of the account modal, and the number of its
// current order. Each new order, a paid order and an ended one take a new
// number; a status answer counts only while its order's number is current
// and the modal still shows the same opening (see modalIsCurrent).
let _payModalToken = null;
let _payOrderSeq = 0;

// A check that stays true while the modal shows the same opening.
function modalClaim(token) {
  return () => modalIsCurrent(token);
}

// A check that stays true while this order is the one the view follows.
function newOrderClaim() {
  _payOrderSeq += 1;
  const seq = _payOrderSeq;
  const token = _payModalToken;
  return () => seq === _payOrderSeq && modalIsCurrent(token);
}

function stopPayTimers() {
  if (_payPolling !== null) {
    clearInterval(_payPolling);
    _payPolling = null;
  }
  if (_payCountdown !== null) {
    clearInterval(_payCountdown);
    _payCountdown = null;
  }
}

// ----- Decimal prices -----
//
// Prices arrive as JSON numbers or decimal texts. They are read exactly (as
// a whole number of digits and a decimal scale) so that rounding to whole
// yuan or to cents never meets a binary fraction.

const DECIMAL_RE = /^([+-]?)(\d*)(?:\.(\d*))?(?:[eE]([+-]?\d{1,3}))?$/;

// { neg, digits (BigInt), scale }: (neg ? -1 : 1) * digits / 10^scale, or
// null when the value is not a decimal number.
function readDecimal(value) {
  let text;
  if (typeof value === 'number') {
    if (!Number.isFinite(value)) return null;
    text = String(value);
  } else if (typeof value === 'string') {
    text = value.trim();
  } else {
    return null;
  }
  const m = DECIMAL_RE.exec(text);
  if (!m || (m[2] === '' && !m[3])) return null;
  const frac = m[3] || '';
  let digits = BigInt((m[2] || '0') + frac);
  let scale = frac.length - (m[4] ? parseInt(m[4], 10) : 0);
  if (scale < 0) {
    digits *= 10n ** BigInt(-scale);
    scale = 0;
  }
  return { neg: m[1] === '-' && digits !== 0n, digits, scale };
}

// The decimal rounded to `places` decimals, halves away from zero, as text
// with exactly that many decimals.
function roundDecimal(dec, places) {
  const num = dec.digits * 10n ** BigInt(places);
  const den = 10n ** BigInt(dec.scale);
  const q = (num * 2n + den) / (2n * den);
  const s = q.toString().padStart(places + 1, '0');
  const text = places > 0 ? `${s.slice(0, -places)}.${s.slice(-places)}` : s;
  return (dec.neg && q !== 0n ? '-' : '') + text;
}

// The plan's prices: usd, the dollar price (a missing or empty one is 0;
// NaN when the price is not a number); usdText, its shortest decimal form;
// cny, the yuan price at 7.2 rounded to whole yuan, halves up.
function priceDisplay(p) {
  const raw = p ? p.price_usd : null;
  const dec = raw === null || raw === undefined || raw === '' ? readDecimal('0') : readDecimal(raw);
  if (!dec) return { usd: NaN, usdText: '', cny: NaN, cnyText: '' };
  const usd = Number(`${dec.neg ? '-' : ''}${dec.digits}e-${dec.scale}`);
  const cnyText = roundDecimal({ neg: dec.neg, digits: dec.digits * USD_TO_CNY_TENTHS, scale: dec.scale + 1 }, 0);
  return { usd, usdText: String(usd), cny: Number(cnyText), cnyText };
}

// ----- Plan cards -----

function planName(p) {
  return typeof p.name === 'string' ? p.name : '';
}

function firstChars(text, n) {
  return Array.from(text).slice(0, n).join('');
}

function planFeatures(p) {
  const lines = [];
  if (p.duration_days !== null && p.duration_days !== undefined && p.duration_days !== 0) {
    lines.push(`${p.duration_days} 天有效期`);
  }
  if (typeof p.tier === 'string' && p.tier !== 'pro') lines.push(`${p.tier.toUpperCase()} 账号`);
  return lines;
}

// Who a recommended plan suits.
function planTarget(p) {
  const name = planName(p).trim();
  if (name.includes('入门版')) return '第一次用 Claude 的个人用户：日常问答、写作润色、轻量编程';
  if (name === 'Ridge 20 共享版') return '重度个人用户或小团队：整天写代码、处理长文档';
  if (name === 'Ridge 5') return '稳定日常使用的个人用户：编程助手、办公写作两不误';
  return null;
}

function planRecommended(p, price) {
  if (price.usd === 0 || p.duration_days !== 30) return false;
  const name = planName(p).trim();
  return name.includes('入门版') || name === 'Ridge 20 共享版' || name === 'Ridge 5';
}

// The plans dialog's content for this user: the groups of cards, in order.
// Each group is { title, recommended, items: [{ plan, price, button }] }.
function planGroups(plans, usedTrial, status) {
  const sub = status && status.subscription ? status.subscription : null;
  const subscribed = !!sub && sub.status === 'active';
  const currentId = subscribed && sub.plan_id ? sub.plan_id : null;
  const currentPlan = currentId === null ? null : plans.find((p) => p && p.id === currentId);
  const currentPrice = currentPlan ? priceDisplay(currentPlan).usd : 0;
  const ceiling = Number.isFinite(currentPrice) ? currentPrice : 0;

  const items = [];
  for (const plan of plans) {
    if (!plan || typeof plan !== 'object') continue;
    const price = priceDisplay(plan);
    // A price that is not a number cannot be shown or sold.
    if (!Number.isFinite(price.usd)) continue;
    if (!plan.is_active) continue;
    if (planName(plan).includes('团队')) continue;
    if (usedTrial && price.usd === 0) continue;
    if (subscribed && price.usd > 0 && plan.id !== currentId && !(price.usd > ceiling)) continue;

    let button;
    if (subscribed && plan.id === currentId) button = { label: '✓ 当前套餐', disabled: true, upgrade: false };
    else if (price.usd === 0 && subscribed) button = { label: '订阅到期后可激活', disabled: true, upgrade: false };
    else if (price.usd === 0) button = { label: '激活试用', disabled: false, upgrade: false };
    else if (subscribed && price.usd > ceiling) button = { label: '升级到此套餐', disabled: false, upgrade: true };
    else button = { label: '立即订阅', disabled: false, upgrade: false };

    items.push({ plan, price, button, current: subscribed && plan.id === currentId,
      recommended: planRecommended(plan, price) });
  }

  const byPrice = (a, b) => a.price.usd - b.price.usd;  // stable: list order for equal prices
  const groups = [];
  const recommended = items.filter((it) => it.recommended).sort(byPrice);
  if (recommended.length) groups.push({ title: '推荐套餐', recommended: true, items: recommended });

  const byDays = new Map();
  for (const it of items) {
    if (it.recommended) continue;
    const d = it.plan.duration_days;
    const days = d === null || d === undefined || d === 0 ? 30 : d;
    if (!byDays.has(days)) byDays.set(days, []);
    byDays.get(days).push(it);
  }
  for (const { days, title } of PLAN_GROUPS) {
    const list = byDays.get(days);
    if (list) groups.push({ title, recommended: false, items: list.sort(byPrice) });
    byDays.delete(days);
  }
  // Other durations get a group each after the usual ones, shortest first.
  const rest = Array.from(byDays.keys()).sort((a, b) => a - b);
  for (const days of rest) {
    groups.push({ title: `${days} 天`, recommended: false, items: byDays.get(days).sort(byPrice) });
  }
  return groups;
}

const ICON_STAR = '<svg width="12" height="12" viewBox="0 0 12 12" aria-hidden="true"><path d="M6 1l1.5 3.1 3.4.5-2.5 2.4.6 3.4L6 8.8 3 10.4l.6-3.4L1.1 4.6l3.4-.5z" fill="currentColor"/></svg>';
const ICON_PERSON = '<svg width="12" height="12" viewBox="0 0 12 12" fill="none" stroke="currentColor" stroke-width="1.2" aria-hidden="true"><circle cx="6" cy="4" r="2.2"/><path d="M1.8 11c.4-2.3 2.1-3.6 4.2-3.6s3.8 1.3 4.2 3.6" stroke-linecap="round"/></svg>';
const ICON_REFRESH = '<svg width="14" height="14" viewBox="0 0 14 14" fill="none" stroke="currentColor" stroke-width="1.4" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true"><path d="M12 7a5 5 0 1 1-1.5-3.6"/><path d="M12 1.8v2.6H9.4"/></svg>';

function planCardHtml(it) {
  const { plan, price, button } = it;
  const classes = ['plan-card'];
  if (it.recommended) classes.push('recommended');
  if (planName(plan).includes('入门版')) classes.push('tray-only');
  if (it.current) classes.push('current');

  const priceHtml = price.usd === 0
    ? '<div class="plan-price">免费</div>'
    : `<div class="plan-price">¥${escHtml(price.cnyText)}<span class="plan-price-currency">≈ $${escHtml(price.usdText)}</span></div>`;
  const target = it.recommended ? planTarget(plan) : null;
  const features = planFeatures(plan);
  if (typeof plan.description === 'string' && plan.description !== '') {
    features.push(firstChars(plan.description, PLAN_DESC_MAX));
  }
  const id = plan.id === null || plan.id === undefined ? '' : String(plan.id);
  return `
    <div class="${classes.join(' ')}">
      <div class="plan-name">${escHtml(planName(plan))}</div>
      <span class="plan-model-badge" title="Anthropic 官方 Claude 模型，非任何国产模型"><span class="plan-model-dot"></span>Anthropic Claude · Sonnet 4 + Opus 4.6/4.7</span>
      ${priceHtml}
      ${target ? `<div class="plan-target">${ICON_PERSON}<span>${escHtml(target)}</span></div>` : ''}
      <ul class="plan-features">${features.map((f) => `<li>${escHtml(f)}</li>`).join('')}</ul>
      <button type="button" class="btn-primary plan-select-btn"${button.disabled ? ' disabled' : ''}
        data-plan-id="${escHtml(id)}" data-plan-name="${escHtml(planName(plan))}"
        data-plan-cny="${escHtml(price.cnyText)}" data-plan-usd="${escHtml(price.usdText)}"
        data-is-upgrade="${button.upgrade ? '1' : '0'}">${escHtml(button.label)}</button>
    </div>`;
}

async function showPlansModal() {
  stopPayTimers();
  const mine = modalClaim(openModal('选择套餐'));
  const [plans, trial, status] = await Promise.allSettled([
    invoke('account_plans'),
    invoke('account_has_used_trial'),
    invoke('account_status'),
  ]);
  if (!mine()) return;
  const body = document.getElementById('modal-body');
  if (plans.status === 'rejected') {
    body.innerHTML = `<div class="empty-state">加载失败：${escHtml(errText(plans.reason))}</div>`;
    return;
  }
  const list = Array.isArray(plans.value) ? plans.value : [];
  const usedTrial = trial.status === 'fulfilled' && trial.value === true;
  const acct = status.status === 'fulfilled' ? status.value : null;
  const groups = planGroups(list, usedTrial, acct);
  if (groups.length === 0) {
    body.innerHTML = '<div class="empty-state">暂无可用套餐</div>';
    return;
  }
  body.innerHTML = groups.map((g) => `
    <section class="plan-group">
      <div class="plan-group-title">${g.recommended ? ICON_STAR : ''}<span>${escHtml(g.title)}</span></div>
      <div class="plan-grid">${g.items.map(planCardHtml).join('')}</div>
    </section>`).join('');
  body.querySelectorAll('.plan-select-btn').forEach((btn) => {
    btn.addEventListener('click', () => onPlanButton(btn));
  });
}

function onPlanButton(btn) {
  if (btn.disabled) return;
  const d = btn.dataset;
  const usd = readDecimal(d.planUsd);
  if (usd && usd.digits === 0n) {
    showActivationGuideModal();
    return;
  }
  startPayment({
    planId: d.planId,
    planName: d.planName,
    cny: d.planCny,
    usd: d.planUsd,
    isUpgrade: d.isUpgrade === '1',
  });
}

// ----- Activation guide -----

async function showActivationGuideModal() {
  stopPayTimers();
  const mine = modalClaim(openModal('激活试用'));
  let uid = '—';
  try {
    const status = await invoke('account_status');
    if (status && status.user && status.user.id !== null && status.user.id !== undefined && status.user.id !== '') {
      uid = String(status.user.id);
    }
  } catch (err) {
    console.warn('account_status failed:', errText(err));
  }
  if (!mine()) return;
  const short = Array.from(uid).length > UID_SHORT_LEN ? firstChars(uid, UID_SHORT_LEN) : uid;
  const body = document.getElementById('modal-body');
  body.innerHTML = `
    <div class="acct-uid-block">
      <div class="ag-uid-label">你的 UID（请复制后发到群里）</div>
      <div class="ag-uid-row">
        <span id="ag-uid" class="ag-uid-short" title="${escHtml(uid)}">${escHtml(short)}</span>
        <button id="ag-copy-uid" type="button" class="btn-text">复制</button>
      </div>
    </div>
    <div class="ag-heading">免费试用 3 天 · 每日 130 次</div>
    <ol class="ag-steps">
      <li>微信扫描下方二维码加入 Velmora 用户群</li>
      <li>把上方的 UID 发到群里</li>
      <li>工作人员激活后，点【刷新激活状态】</li>
    </ol>
    <div class="qr-box">
      <img class="qr-image" src="assets/qrcode-group.png" alt="用户群二维码" width="184" height="184">
      <div class="qr-caption">扫码加入 Velmora 用户群</div>
    </div>
    <button id="ag-refresh" type="button" class="btn-primary ag-refresh">${ICON_REFRESH}<span>刷新激活状态</span></button>`;

  const copyBtn = document.getElementById('ag-copy-uid');
  copyBtn.addEventListener('click', async () => {
    let copied = false;
    try {
      copied = (await copyToClipboard(uid)) === true;
    } catch (_) {
      copied = false;
    }
    copyBtn.textContent = copied ? '✓ 已复制' : '复制失败';
    setTimeout(() => { copyBtn.textContent = '复制'; }, UID_COPIED_MS);
  });

  const refreshBtn = document.getElementById('ag-refresh');
  const label = refreshBtn.innerHTML;
  refreshBtn.addEventListener('click', async () => {
    refreshBtn.disabled = true;
    refreshBtn.textContent = '检查中…';
    let status;
    try {
      status = await invoke('account_status');
    } catch (err) {
      console.warn('account_status failed:', errText(err));
      refreshBtn.innerHTML = label;
      refreshBtn.disabled = false;
      return;
    }
    if (status && status.activated === true) {
      refreshBtn.innerHTML = label;
      refreshBtn.disabled = false;
      if (mine()) closeModal();
      refreshAcctStatus({ force: true, silent: true });
      return;
    }
    refreshBtn.textContent = '尚未激活，稍后再试';
    setTimeout(() => {
      refreshBtn.innerHTML = label;
      refreshBtn.disabled = false;
    }, NOT_ACTIVATED_MS);
  });
}

// ----- Payment view -----

// What a refused order creation means for the user (first match wins).
const PAY_ERRORS = [
  [['429', '过于频繁', '过多'], '操作太频繁，请等 1 分钟后再试'],
  [['已有活跃'], '你当前已有有效套餐，到期后才能订阅新套餐'],
  [['支付宝', 'alipay'], '支付宝通道暂未开通，请使用微信支付'],
  [['500', 'utf-8'], '该支付方式暂时不可用，请稍后再试或换一种方式'],
  [['降级'], '不能降级到价格更低的套餐'],
  [['已经是该套餐'], '已经是该套餐了，无需升级'],
  [['没有活跃'], '你还没有有效订阅，请先订阅一个套餐'],
  [['网络', 'http'], '网络异常，请检查后重试'],
];

function paymentErrorMessage(text) {
  const t = String(text);
  for (const [needles, message] of PAY_ERRORS) {
    if (needles.some((n) => t.includes(n))) return message;
  }
  return '创建订单失败，请稍后再试';
}

// Text as the bytes of its UTF-8 form, one character per byte: the QR
// library's byte mode keeps only the low byte of each character.
function utf8Binary(text) {
  let out = '';
  for (const b of new TextEncoder().encode(text)) out += String.fromCharCode(b);
  return out;
}

// Draws a QR code of the text (level M, smallest version) into the
// container as one image.
function renderQRCode(container, value) {
  try {
    const qr = qrcode(0, 'M');
    qr.addData(utf8Binary(String(value)), 'Byte');
    qr.make();
    container.innerHTML = qr.createImgTag(QR_MODULE_PX, QR_MARGIN_PX, '支付二维码');
  } catch (err) {
    console.warn('qr code failed:', errText(err));
    container.innerHTML = '<div class="empty-state">二维码生成失败</div>';
  }
}

function setPayStatus(kind, text) {
  const el = document.getElementById('pay-status');
  if (!el) return;
  el.className = kind ? `pay-status ${kind}` : 'pay-status';
  el.textContent = text;
  el.hidden = text === '';
}

function countdownText(seconds) {
  const mm = String(Math.floor(seconds / 60)).padStart(2, '0');
  const ss = String(seconds % 60).padStart(2, '0');
  return `订单有效期：${mm}:${ss}`;
}

function startPayment(plan) {
  stopPayTimers();
  const upgrade = plan.isUpgrade === true;
  _payModalToken = openModal(upgrade ? '升级套餐 · 微信扫码支付' : '微信扫码支付');
  const body = document.getElementById('modal-body');
  body.innerHTML = `
    <div class="pay-card">
      <div class="pay-plan-name">${upgrade ? '升级到 ' : ''}${escHtml(plan.planName)}</div>
      <div class="pay-price">
        <span id="pay-amount" class="pay-amount">¥${escHtml(plan.cny)}</span>
        <span id="pay-amount-orig" class="pay-amount-orig">≈ $${escHtml(plan.usd)}</span>
      </div>
      ${upgrade ? '<div id="pay-upgrade-hint" class="pay-upgrade-hint">实际付款金额按剩余天数自动抵扣</div>' : ''}
      <div class="pay-method-tabs">
        <button type="button" class="pay-method-tab active" data-method="wechat">微信支付</button>
      </div>
      <div class="pay-qr-wrap"><div id="pay-qr" class="pay-qr"></div></div>
      <div id="pay-status" class="pay-status pending"></div>
      <div id="pay-countdown" class="pay-countdown"></div>
      <div class="pay-hint">用微信/支付宝扫上方二维码完成支付，付款成功后这页会自动跳转</div>
    </div>`;
  body.querySelectorAll('.pay-method-tab').forEach((tab) => {
    tab.addEventListener('click', () => {
      // A paid order ends the view's orders (see lockPayMethodTabs).
      if (tab.disabled) return;
      body.querySelectorAll('.pay-method-tab').forEach((t) => t.classList.toggle('active', t === tab));
      createPaymentOrder(plan, tab.dataset.method);
    });
  });
  createPaymentOrder(plan, 'wechat');
}

// Creates an order for the plan request and follows it: QR code, status
// poll and countdown. Each call starts over with a new order.
async function createPaymentOrder(plan, method) {
  stopPayTimers();
  const mine = newOrderClaim();
  const qrArea = document.getElementById('pay-qr');
  const countdown = document.getElementById('pay-countdown');
  if (!qrArea) return;
  qrArea.innerHTML = '';
  countdown.textContent = '';
  setPayStatus('pending', '创建订单中…');

  let order;
  try {
    order = await invoke('account_create_payment', {
      planId: String(plan.planId),
      paymentMethod: method,
      isUpgrade: plan.isUpgrade === true,
    });
  } catch (err) {
    if (mine()) setPayStatus('failed', '❌ ' + paymentErrorMessage(errText(err)));
    return;
  }
  if (!mine()) return;
  order = order || {};

  if (plan.isUpgrade === true && order.amount !== null && order.amount !== undefined) {
    const due = readDecimal(order.amount);
    if (due && !due.neg) {
      const cents = roundDecimal(due, 2);
      document.getElementById('pay-amount').textContent = `¥${cents}`;
      const orig = document.getElementById('pay-amount-orig');
      orig.textContent = `原价 ¥${plan.cny}`;
      orig.classList.add('struck');
      const hint = document.getElementById('pay-upgrade-hint');
      if (hint) hint.textContent = `已抵扣剩余天数价值，需补差价 ¥${cents}`;
    }
  }

  if (typeof order.qr_code !== 'string' || order.qr_code === '') {
    qrArea.innerHTML = '<div class="empty-state">未拿到支付链接</div>';
    setPayStatus('', '');
    return;
  }
  renderQRCode(qrArea, order.qr_code);
  setPayStatus('pending', '⏳ 等待扫码支付…');

  const orderId = order.order_id;
  _payPolling = setInterval(() => pollPaymentStatus(orderId, mine), PAY_POLL_MS);

  let remaining = PAY_VALID_SECONDS;
  countdown.textContent = countdownText(remaining);
  _payCountdown = setInterval(() => {
    remaining -= 1;
    if (remaining <= 0) {
      clearInterval(_payCountdown);
      _payCountdown = null;
      countdown.textContent = '订单已过期，请重新选择套餐';
      return;
    }
    countdown.textContent = countdownText(remaining);
  }, 1000);
}

// Once an order is paid the view takes no tab click: a click would create a
// second order for the plan just paid and cancel the automatic close.
function lockPayMethodTabs() {
  document.querySelectorAll('#modal-body .pay-method-tab').forEach((tab) => {
    tab.disabled = true;
  });
}

// One status call of the poll; its answer counts only while the order's
// view is still the one shown.
async function pollPaymentStatus(orderId, mine) {
  let answer;
  try {
    answer = await invoke('account_payment_status', { orderId });
  } catch (err) {
    if (mine()) console.warn('payment status failed:', errText(err));
    return;
  }
  if (!mine()) return;
  const status = answer ? answer.status : null;
  if (status === 'paid' || status === 'completed') {
    stopPayTimers();
    // Later answers for this order change nothing from here on.
    const stillShown = newOrderClaim();
    lockPayMethodTabs();
    setPayStatus('paid', '✅ 支付成功！正在激活…');
    try {
      await refreshAcctStatus({ force: true, silent: true });
    } catch (_) {
      // the dialog closes all the same
    }
    setTimeout(() => {
      if (stillShown()) closeModal();
    }, PAY_CLOSE_DELAY_MS);
  } else if (status === 'expired' || status === 'cancelled') {
    stopPayTimers();
    newOrderClaim();
    setPayStatus('failed', '❌ 订单已' + (status === 'expired' ? '过期' : '取消'));
  }
}

// ===== Usage and billing =====
//
// Two read-only dialogs of the active account view: the last seven days of
// gateway use, and the last 30 payment orders. Each opening loads afresh.

const USAGE_DAYS = 7;
const USAGE_PAGE_SIZE = 50;
const BILL_MAX_ROWS = 30;

// A token count in short form: 999, 1.5K, 2.0M (one decimal, rounded to
// the nearest; counts from 999950 to 999999 read 1000.0K).
function formatTokens(n) {
  if (n === null || n === undefined || Number.isNaN(n) || n === 0) return '0';
  const tenths = (unit) => {
    const q = Math.round(n / (unit / 10));
    return `${Math.floor(q / 10)}.${q % 10}`;
  };
  if (n >= 1000000) return tenths(1000000) + 'M';
  if (n >= 1000) return tenths(1000) + 'K';
  return String(n);
}

// A time text as the web API writes it (ISO 8601 date and time, with "T" or
// a space; with "Z", an offset, or no zone, which means local time), or null
// when it is not one. Read field by field rather than by the engine's own
// date parser, whose treatment of zone-less and non-ISO forms varies.
const TIME_TEXT_RE = /^(\d{4})-(\d{2})-(\d{2})(?:[T ](\d{2}):(\d{2})(?::(\d{2})(?:[.,](\d+))?)?)?\s*(Z|[+-]\d{2}(?::?\d{2})?)?$/i;

function parseTimeText(text) {
  if (typeof text !== 'string') return null;
  const m = TIME_TEXT_RE.exec(text.trim());
  if (!m) return null;
  const [y, mo, d] = [m[1], m[2], m[3]].map(Number);
  const h = m[4] ? Number(m[4]) : 0;
  const mi = m[5] ? Number(m[5]) : 0;
  const s = m[6] ? Number(m[6]) : 0;
  const ms = m[7] ? Number(m[7].slice(0, 3).padEnd(3, '0')) : 0;
  if (mo < 1 || mo > 12 || d < 1 || d > daysInMonth(y, mo) || h > 23 || mi > 59 || s > 59) return null;
  if (m[8]) {
    let offset = 0;
    if (m[8].toUpperCase() !== 'Z') {
      const digits = m[8].slice(1).replace(':', '');
      offset = Number(digits.slice(0, 2)) * 60 + (digits.length > 2 ? Number(digits.slice(2)) : 0);
      if (m[8][0] === '-') offset = -offset;
    }
    const utc = new Date(Date.UTC(y, mo - 1, d, h, mi, s, ms));
    if (y < 100) utc.setUTCFullYear(y);
    return new Date(utc.getTime() - offset * 60000);
  }
  // Built in its own year: the wall time counts by that year's clock
  // changes, not by those of some other year.
  if (y >= 100) return new Date(y, mo - 1, d, h, mi, s, ms);
  // The constructor reads the years 0 to 99 as 1900 to 1999; those early
  // years had no clock changes, so the date is set first and the time then.
  const early = new Date(0);
  early.setFullYear(y, mo - 1, d);
  early.setHours(h, mi, s, ms);
  return early;
}

function daysInMonth(y, mo) {
  const leap = (y % 4 === 0 && y % 100 !== 0) || y % 400 === 0;
  return [31, leap ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31][mo - 1];
}

function pad2(n) {
  return String(n).padStart(2, '0');
}

// MM-DD HH:mm in local time, or the text as it came.
function formatLogTime(value) {
  const t = parseTimeText(value);
  if (!t) return value === null || value === undefined ? '' : String(value);
  return `${pad2(t.getMonth() + 1)}-${pad2(t.getDate())} ${pad2(t.getHours())}:${pad2(t.getMinutes())}`;
}

function countOf(v) {
  return typeof v === 'number' && Number.isFinite(v) ? v : 0;
}

function usageSummaryHtml(daily) {
  let requests = 0;
  let input = 0;
  let output = 0;
  for (const day of daily) {
    if (!day) continue;
    requests += countOf(day.requests);
    input += countOf(day.input_tokens);
    output += countOf(day.output_tokens);
  }
  return `
    <div class="usage-summary">
      <div class="usage-summary-line">
        <span class="usage-summary-num">${requests}</span><span class="usage-summary-label">次调用</span>
      </div>
      <div class="usage-summary-line">
        <span class="usage-summary-mini">↑ ${formatTokens(input)} 输入</span>
        <span class="usage-summary-mini">↓ ${formatTokens(output)} 输出</span>
      </div>
    </div>`;
}

function usageLogRowHtml(log) {
  const code = log.status_code;
  const failed = code !== null && code !== undefined && code !== 0 && code !== 200;
  const model = typeof log.model === 'string' && log.model !== '' ? log.model : null;
  return `
    <div class="usage-log-row${failed ? ' usage-log-err' : ''}">
      <span class="usage-log-time">${escHtml(formatLogTime(log.created_at))}</span>
      <span class="usage-log-model" title="${model === null ? '' : escHtml(model)}">${model === null ? '—' : escHtml(model)}</span>
      <span class="usage-log-tokens"><span title="输入 tokens">↑${formatTokens(countOf(log.input_tokens))}</span><span title="输出 tokens">↓${formatTokens(countOf(log.output_tokens))}</span></span>
    </div>`;
}

function usageDetailsHtml(logs) {
  if (logs.length === 0) return '<div class="empty-state">最近 7 天没有调用记录</div>';
  return `
    <div class="usage-log-header"><span>时间</span><span>模型</span><span>tokens</span></div>
    <div class="usage-log-list">${logs.map((l) => usageLogRowHtml(l || {})).join('')}</div>`;
}

async function showUsageModal() {
  stopPayTimers();
  const mine = modalClaim(openModal('使用日志（最近 7 天）'));
  const asList = (v) => (Array.isArray(v) ? v : []);
  const [daily, logs] = await Promise.all([
    invoke('account_usage_daily', { days: USAGE_DAYS }).then(asList, () => []),
    invoke('account_usage_logs', { days: USAGE_DAYS, pageSize: USAGE_PAGE_SIZE }).then(asList, () => []),
  ]);
  if (!mine()) return;
  let html;
  try {
    html = usageSummaryHtml(daily) + usageDetailsHtml(logs);
  } catch (err) {
    html = `<div class="empty-state">加载失败：${escHtml(errText(err))}</div>`;
  }
  document.getElementById('modal-body').innerHTML = html;
}

// The amount of an order: the full price when there is one, else the amount
// paid; a number in its shortest form, a text as it came.
function billAmountText(order) {
  const given = (v) => v !== null && v !== undefined && v !== 0 && v !== false && v !== '';
  const v = given(order.original_amount) ? order.original_amount : given(order.amount) ? order.amount : null;
  if (v === null) return '—';
  if (typeof v === 'number' || typeof v === 'string') return String(v);
  return JSON.stringify(v);
}

function billCurrencySymbol(order) {
  const code = typeof order.currency === 'string' && order.currency !== '' ? order.currency.toUpperCase() : 'CNY';
  return code === 'USD' ? '$' : '¥';
}

function billRowHtml(order) {
  const plan = typeof order.plan_name === 'string' && order.plan_name !== '' ? order.plan_name : '—';
  const when = order.paid_at !== null && order.paid_at !== undefined && order.paid_at !== ''
    ? order.paid_at : order.created_at;
  const status = order.status === null || order.status === undefined ? '' : String(order.status);
  const paid = status === 'paid' || status === 'completed';
  return `
    <div class="bill-row">
      <div class="bill-info">
        <span class="bill-plan">${escHtml(plan)}</span>
        <span class="bill-date">${escHtml(formatDate(when))}</span>
      </div>
      <div class="bill-info bill-info-end">
        <span class="bill-amount">${billCurrencySymbol(order)} ${escHtml(billAmountText(order))}</span>
        <span class="bill-status${paid ? ' paid' : ''}">${escHtml(status)}</span>
      </div>
    </div>`;
}

async function showBillingModal() {
  stopPayTimers();
  const mine = modalClaim(openModal('账单（最近 30 笔）'));
  let orders;
  try {
    orders = await invoke('account_payment_history');
  } catch (err) {
    if (mine()) {
      document.getElementById('modal-body').innerHTML =
        `<div class="empty-state">加载失败：${escHtml(errText(err))}</div>`;
    }
    return;
  }
  if (!mine()) return;
  const body = document.getElementById('modal-body');
  if (!Array.isArray(orders) || orders.length === 0) {
    body.innerHTML = '<div class="empty-state">还没有任何订单</div>';
    return;
  }
  body.innerHTML = `<div class="bill-list">${orders.slice(0, BILL_MAX_ROWS).map((o) => billRowHtml(o || {})).join('')}</div>`;
}

// ===== Plugins tab =====
//
// Cards of the catalogue as the machine sees it (list_plugins), redrawn on
// every "manifest-refreshed" event; install and dismiss per card. Texts go
// into the cards' markup through escHtml (the account tab's).

// The last snapshot received; the card buttons look their entries up in it.
let currentSnapshot = null;

// The plugin store's status line. It goes into the header while the
// plugins tab is shown; under another tab it is only kept, and shown when
// the plugins tab comes back. A load starts when the script loads, so there
// is always one.
let pluginsStatusLine = TITLES.plugins.subtitle;

function setPluginsStatus(text) {
  pluginsStatusLine = text;
  if (shownTab === 'plugins') document.getElementById('subtitle').textContent = text;
}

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

// Fetches the catalogue and draws the plugin cards.
async function loadPlugins() {
  const list = document.getElementById('plugin-list');
  const empty = document.getElementById('empty-state');
  setPluginsStatus('加载中…');
  list.innerHTML = '';
  empty.hidden = true;
  try {
    const snap = await invoke('list_plugins');
    currentSnapshot = snap;
    renderSnapshot(snap);
  } catch (err) {
    console.error('list_plugins failed:', errText(err));
    setPluginsStatus('无法获取插件清单');
    empty.hidden = false;
  }
}

function renderSnapshot(snap) {
  const statuses = (snap && Array.isArray(snap.plugins)) ? snap.plugins : [];
  const total = statuses.length;
  const installed = statuses.filter(pluginInstalled).length;
  setPluginsStatus(total === 0 ? '暂无可用插件' : `共 ${total} 个插件，已安装 ${installed} 个`);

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
  if (hasUpdate) version = `v${escHtml(status.local_version)} → v${escHtml(plugin.version)}`;
  else if (installed) version = `v${escHtml(status.local_version)}`;
  else version = `v${escHtml(plugin.version)}`;

  const name = escHtml(plugin.name);
  let actions;
  if (hasUpdate) {
    actions = `<button class="btn-primary" type="button" data-action="install" data-name="${name}">`
      + `升级到 v${escHtml(plugin.version)}</button>`;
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
        <span class="plugin-name">${escHtml(pluginDisplayName(plugin))}</span>
        ${badge}
      </div>
      <span class="plugin-version">${version}</span>
    </div>
    <div class="plugin-desc">${escHtml(plugin.description)}</div>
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
      <div class="installing-overlay-text">${escHtml(message)}</div>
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
initAcctModal();
initAcctMainView();
initAcctSignInViews();
loadPlugins();
initFeishuTab();
setTimeout(() => refreshAcctStatus(), FIRST_REFRESH_DELAY_MS);
