// Full-stack page tests: the page served by the real core (build/bin/velmora-dev
// serve-page) in Debian's Chromium, against the maker simulation.
//
// Each test gets a world of its own: a maker simulation (build/bin/maker-sim),
// a stand-in world in a temp folder (VELMORA_WINHOST_HOME with the registry,
// the organisation plugin folder, the opened-urls log), a private session bus
// with an unlocked throw-away keyring, a page host and a fresh browser
// context on it. Chromium itself is started once per test file.
//
//   import assert from 'node:assert/strict';
//   import { fullstackTest } from './support/world.mjs';
//
//   fullstackTest('the footer shows the version', async (w) => {
//     await w.page.locator('#version-info').filter({ hasText: 'v0.2.26' }).waitFor();
//   });
//   fullstackTest('a declined prompt', { env: { VELMORA_WINHOST_UAC: 'deny' } }, async (w) => { ... });
//
// After the body, fullstackTest asserts that the page logged no console error
// and met no policy violation (options.allowConsoleErrors: regular
// expressions of errors the test expects), then tears the world down.
//
// Options: env (added to the page host's environment), prepare(w) (runs after
// the simulation, the stand-in world and the keyring are up and before the
// page host starts: seed the registry with w.reg(...), script the simulation
// with w.simPost(...)), clock (true: Playwright's clock is installed before the
// page loads; move it with w.page.clock.fastForward), open (false: the page
// is not loaded; call w.open()), timezoneId (the page's time zone, an IANA
// name; by default the machine's).
//
// The world (w):
//   page, context                  the page (loaded unless open: false), its browser context
//   hostUrl, hostOrigin, simUrl    the page host (http://127.0.0.1:PORT/) and the simulation
//   home, orgPlugins, env          the stand-in home, Claude's organisation plugin folder,
//                                  the page host's environment
//   dialogs                        every browser dialog: {type, message, title, text}; the
//                                  bridge's read "title\n\ntext", the page's own alert() has
//                                  no title
//   answerDialog(value)            queues the answer for the next dialog (true accepts, false
//                                  dismisses); unqueued alerts are accepted, questions declined
//   waitForDialog(pred, from)      the first dialog from index `from` matching pred
//   consoleErrors, violations()    what fullstackTest checks at the end
//   reg(...args)                   runs the reg stand-in: {code, output}
//   registry(), registryValue(key, name)   the stand-in's registry file; a value as
//                                  {type, data} (REG_DWORD data is a number), or null
//   openedUrls()                   addresses given to the rundll32 stand-in
//   simRequests(path), simFeedback(), simPost(path, body)   the simulation's control paths
//   simAccount()                   the simulation's default account (its dates are
//                                  counted from the day it started); with
//                                  pageTimeZone(), shownDate and shownLogTime give
//                                  what the page shows of them
//   hostOutput()                   the page host's stdout and stderr so far
//   stopHost()                     ends the page host (SIGTERM) and waits for it
//   waitFor(fn, what)              polls until fn() gives a truthy value (30 s deadline)
//   timings                        ms from the world's start to each start-up step
// startWorld(options) gives the same world without the test around it; close() it.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtemp, mkdir, readFile, rm } from 'node:fs/promises';
import { existsSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { launchBrowser, WINDOW } from '../../tests/support/session.mjs';
import { repoRoot } from '../../tests/support/paths.mjs';

export const BIN = path.join(repoRoot, 'build', 'bin');
export const WINHOST = path.join(repoRoot, 'build', 'winhost');
const DEADLINE_MS = 30_000;

// ----- processes ---------------------------------------------------------

// A child whose output is kept (and so never fills its pipe).
function startChild(program, args, { env, stdin } = {}) {
  const child = spawn(program, args, { env, stdio: [stdin === undefined ? 'ignore' : 'pipe', 'pipe', 'pipe'] });
  const out = { text: '' };
  child.stdout.setEncoding('utf8');
  child.stderr.setEncoding('utf8');
  child.stdout.on('data', (d) => { out.text += d; });
  child.stderr.on('data', (d) => { out.text += d; });
  if (stdin !== undefined) child.stdin.end(stdin);
  const exited = new Promise((resolve) => child.on('close', (code, signal) => resolve({ code, signal })));
  const spawnError = new Promise((resolve) => child.on('error', resolve));
  return { child, out, exited, spawnError, firstLine: () => firstLine(child, exited, spawnError, program) };
}

// The child's first line on stdout.
function firstLine(child, exited, spawnError, program) {
  return new Promise((resolve, reject) => {
    let seen = '';
    const timer = setTimeout(() => reject(new Error(`${program} printed no line within ${DEADLINE_MS} ms`)), DEADLINE_MS);
    child.stdout.on('data', (d) => {
      seen += d;
      const nl = seen.indexOf('\n');
      if (nl >= 0) {
        clearTimeout(timer);
        resolve(seen.slice(0, nl).trim());
      }
    });
    exited.then(({ code, signal }) => {
      clearTimeout(timer);
      reject(new Error(`${program} ended (${code ?? signal}) before printing its address`));
    });
    spawnError.then((e) => { clearTimeout(timer); reject(e); });
  });
}

// Ends a child with SIGTERM (SIGKILL if it does not go) and waits for it.
async function stop(started) {
  if (!started || started.child.exitCode !== null || started.child.signalCode !== null) return;
  started.child.kill('SIGTERM');
  const timer = setTimeout(() => started.child.kill('SIGKILL'), 10_000);
  await started.exited;
  clearTimeout(timer);
}

// A session bus of the world's own with an unlocked keyring on it. The
// keyring daemon has registered the Secret Service when its starter ends,
// and leaves with the bus.
async function startSessionBus(dir) {
  const env = { ...process.env, XDG_DATA_HOME: path.join(dir, 'keyring'), XDG_RUNTIME_DIR: path.join(dir, 'run') };
  await mkdir(env.XDG_DATA_HOME, { recursive: true });
  await mkdir(env.XDG_RUNTIME_DIR, { recursive: true, mode: 0o700 });
  const bus = startChild('dbus-daemon', ['--session', '--nofork', '--print-address=1'], { env });
  const address = await bus.firstLine();
  const keyring = startChild('gnome-keyring-daemon', ['--unlock', '--components=secrets'], {
    env: { ...env, DBUS_SESSION_BUS_ADDRESS: address },
    stdin: 'velmora-test',
  });
  const { code } = await keyring.exited;
  if (code !== 0) {
    await stop(bus);
    throw new Error(`gnome-keyring-daemon failed (${code}): ${keyring.out.text}`);
  }
  return { bus, address, runtimeDir: env.XDG_RUNTIME_DIR };
}

// ----- the browser --------------------------------------------------------

let browserStart = null;
function browser() {
  if (!browserStart) browserStart = launchBrowser();
  return browserStart;
}
after(async () => {
  if (browserStart) await (await browserStart).close();
});

// ----- the world ----------------------------------------------------------

// Polls fn until it gives a truthy value (returned) or the deadline passes.
export async function waitFor(fn, what, limitMs = DEADLINE_MS) {
  const end = Date.now() + limitMs;
  for (;;) {
    const value = await fn();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 25));
  }
}

export async function startWorld(options = {}) {
  const dir = await mkdtemp(path.join(os.tmpdir(), 'velmora-fullstack-'));
  const home = path.join(dir, 'winhost');
  const w = { dir, home, orgPlugins: path.join(home, 'Program Files', 'Claude', 'org-plugins'), timings: {} };
  // Milliseconds from the start of the world to each step (for measuring).
  const began = Date.now();
  const mark = (step) => { w.timings[step] = Date.now() - began; };
  const cleanups = [];
  w.close = async () => {
    // The page goes first, so that nothing it holds open sees the host end.
    if (w.context) await w.context.close().catch(() => {});
    for (const fn of cleanups.reverse()) {
      try { await fn(); } catch (e) { /* the rest still goes */ }
    }
    await rm(dir, { recursive: true, force: true });
  };
  try {
    await Promise.all(['AppData/Local', 'AppData/Roaming', 'Users/user', 'tmp'].map(
      (p) => mkdir(path.join(home, p), { recursive: true })));
    const contextStart = browser().then((b) => b.newContext({ viewport: WINDOW, deviceScaleFactor: 1,
      ...(options.timezoneId ? { timezoneId: options.timezoneId } : {}) }))
      .then((c) => { mark('browser context'); return c; });
    const simStart = (async () => {
      const sim = startChild(path.join(BIN, 'maker-sim'), ['--port', '0'], { env: process.env });
      cleanups.push(() => stop(sim));
      const url = await sim.firstLine();
      mark('simulation');
      return { sim, url };
    })();
    const busStart = startSessionBus(dir).then((b) => { cleanups.push(() => stop(b.bus)); mark('keyring'); return b; });
    const [{ url: simUrl }, bus, context] = await Promise.all([simStart, busStart, contextStart]);
    w.simUrl = simUrl;
    w.context = context;

    // The environment scripts/env prints, inside the world; no proxy.
    const env = { ...process.env };
    for (const k of ['http_proxy', 'https_proxy', 'HTTP_PROXY', 'HTTPS_PROXY', 'all_proxy', 'ALL_PROXY', 'DISPLAY',
      'WAYLAND_DISPLAY']) delete env[k];
    Object.assign(env, {
      PATH: `${WINHOST}:${process.env.PATH}`,
      VELMORA_WINHOST_HOME: home,
      XDG_DATA_HOME: path.join(home, 'AppData', 'Local'),
      LOCALAPPDATA: path.join(home, 'AppData', 'Local'),
      APPDATA: path.join(home, 'AppData', 'Roaming'),
      USERPROFILE: path.join(home, 'Users', 'user'),
      TMPDIR: path.join(home, 'tmp'),
      VELMORA_DEV_ENDPOINT: simUrl,
      VELMORA_WINHOST_OPEN: 'log',
      DBUS_SESSION_BUS_ADDRESS: bus.address,
      XDG_RUNTIME_DIR: bus.runtimeDir,
      ...(options.env || {}),
    });
    w.env = env;
    addHelpers(w);
    if (options.prepare) await options.prepare(w);

    const host = startChild(path.join(BIN, 'velmora-dev'), ['serve-page', '--port', '0'], { env });
    cleanups.push(() => stop(host));
    w.hostUrl = await host.firstLine();
    mark('page host');
    w.hostOrigin = new URL(w.hostUrl).origin;
    w.hostOutput = () => host.out.text;
    // Ends the page host as a user's Ctrl-C would (SIGTERM) and waits for it.
    w.stopHost = () => stop(host);

    // Nothing leaves the machine: the page host is not intercepted, the
    // rest is refused.
    await context.route((url) => !url.href.startsWith(w.hostOrigin + '/'), (route) => route.abort());
    const page = await context.newPage();
    w.page = page;
    await watchPage(w, page);
    if (options.clock) await page.clock.install();
    w.open = async () => {
      await page.goto(w.hostUrl);
      // The frame has started once the version label has its answer.
      await page.locator('#version-info').filter({ hasText: /^v/ }).waitFor();
      mark('page');
    };
    if (options.open !== false) await w.open();
    return w;
  } catch (e) {
    await w.close();
    throw e;
  }
}

async function watchPage(w, page) {
  w.consoleErrors = [];
  page.on('console', (msg) => {
    if (msg.type() === 'error') w.consoleErrors.push(msg.text());
  });
  page.on('pageerror', (err) => w.consoleErrors.push(`page error: ${err.message}`));

  // Violations are recorded by a listener of the test's own, in place before
  // the page's scripts (Playwright's init scripts are not subject to the policy).
  await page.addInitScript(() => {
    const seen = [];
    Object.defineProperty(window, '__fullstackViolations', { value: seen });
    document.addEventListener('securitypolicyviolation', (e) => {
      seen.push(`${e.violatedDirective} ${e.blockedURI || 'inline'}`);
    });
  });
  w.violations = () => page.evaluate(() => window.__fullstackViolations.slice());

  w.dialogs = [];
  const answers = [];
  w.answerDialog = (value) => answers.push(value);
  page.on('dialog', async (dialog) => {
    const message = dialog.message();
    const split = message.indexOf('\n\n');
    const entry = {
      type: dialog.type(),
      message,
      title: split >= 0 ? message.slice(0, split) : '',
      text: split >= 0 ? message.slice(split + 2) : message,
    };
    w.dialogs.push(entry);
    const answer = answers.length ? answers.shift() : dialog.type() !== 'confirm';
    if (answer) await dialog.accept();
    else await dialog.dismiss();
  });
  // The next dialog after `seen` dialogs (default: any not yet seen by this
  // call's caller) that matches the predicate.
  w.waitForDialog = (predicate = () => true, from = 0) =>
    waitFor(() => w.dialogs.slice(from).find(predicate), 'a dialog');
}

function addHelpers(w) {
  w.waitFor = waitFor;
  w.reg = (...args) => new Promise((resolve, reject) => {
    const run = startChild(path.join(WINHOST, 'reg'), args, { env: w.env });
    run.spawnError.then(reject);
    run.exited.then(({ code }) => resolve({ code, output: run.out.text }));
  });
  w.registry = async () => {
    const file = path.join(w.home, 'registry.json');
    return existsSync(file) ? JSON.parse(await readFile(file, 'utf8')) : {};
  };
  // The value's entry as the stand-in stores it; keys and names without
  // regard to case, as reg.exe matches them; null when absent.
  w.registryValue = async (key, name) => {
    const full = key.replace(/^HKCU\\/i, 'HKEY_CURRENT_USER\\').toLowerCase();
    const reg = await w.registry();
    const k = Object.keys(reg).find((x) => x.toLowerCase() === full);
    if (!k) return null;
    const n = Object.keys(reg[k]).find((x) => x.toLowerCase() === name.toLowerCase());
    return n === undefined ? null : reg[k][n];
  };
  w.openedUrls = async () => {
    const file = path.join(w.home, 'opened-urls.log');
    return existsSync(file) ? (await readFile(file, 'utf8')).split('\n').filter(Boolean) : [];
  };
  const simGet = async (p) => (await fetch(w.simUrl + p)).json();
  w.simRequests = async (p) => (await simGet('/__sim/requests')).filter((r) => !p || r.path === p);
  w.simFeedback = () => simGet('/__sim/feedback');
  w.simAccount = () => simGet('/__sim/account');
  w.pageTimeZone = () => w.page.evaluate(() => Intl.DateTimeFormat().resolvedOptions().timeZone);
  w.simPost = async (p, body) => {
    const res = await fetch(w.simUrl + p, {
      method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body ?? {}),
    });
    assert.ok(res.ok, `the simulation refused ${p}: ${res.status}`);
    return res.json();
  };
}

// A date-time text of the simulation as the page shows it in a time zone:
// the calendar date ("2026/1/5") and the log time ("01-05 18:02").
export function shownDate(iso, timeZone) {
  return new Intl.DateTimeFormat('zh-CN', { timeZone, year: 'numeric', month: 'numeric', day: 'numeric' })
    .format(new Date(iso));
}
export function shownLogTime(iso, timeZone) {
  const parts = Object.fromEntries(new Intl.DateTimeFormat('en-GB', {
    timeZone, month: '2-digit', day: '2-digit', hour: '2-digit', minute: '2-digit', hourCycle: 'h23',
  }).formatToParts(new Date(iso)).map((p) => [p.type, p.value]));
  return `${parts.month}-${parts.day} ${parts.hour}:${parts.minute}`;
}

// A test in a world of its own: fullstackTest(name, [options,] body).
export function fullstackTest(name, options, body) {
  if (typeof options === 'function') [options, body] = [{}, options];
  return test(name, async (t) => {
    const w = await startWorld(options);
    try {
      const started = Date.now();
      await body(w);
      // Where the test's time went (shown in the test runner's report).
      t.diagnostic(`start-up steps (ms): ${JSON.stringify(w.timings)}; body ${Date.now() - started} ms`);
      const allowed = options.allowConsoleErrors || [];
      assert.deepEqual(w.consoleErrors.filter((e) => !allowed.some((re) => re.test(e))), [], 'console errors');
      assert.deepEqual(await w.violations(), [], 'policy violations');
    } catch (e) {
      if (w.hostOutput) e.message += `\n--- page host output\n${w.hostOutput()}`;
      throw e;
    } finally {
      await w.close();
    }
  });
}
