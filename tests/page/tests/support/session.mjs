// Chromium and one page per test: Debian's chromium driven by playwright-core,
// the page served by the tests' own server, the bridge mock injected first.
import { chromium } from 'playwright-core';
import { installBridgeMock } from './bridge-mock.mjs';
import { startPageServer } from './server.mjs';

export const CHROMIUM = process.env.VELMORA_CHROMIUM || '/usr/bin/chromium';
export const VERSION = '0.2.26';
export const CHANGELOG = '- 插件商店支持一键升级\n- 修复托盘菜单偶尔无响应';

// The page's time zone: dates are shown in local time.
export const TIME_ZONE = 'Asia/Shanghai';

// account_status without a stored session.
export const SIGNED_OUT_STATUS = {
  logged_in: false, user: null, activated: false, api_key: null, api_key_prefix: null,
  registry_key_prefix: null, subscription: null, error: null,
};

// The window's logical size.
export const WINDOW = { width: 760, height: 610 };

// Each launch gets a fresh temporary profile from playwright-core.
export async function launchBrowser() {
  return chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
}

// Starts the browser and the page server for one test file; returns the
// environment with open(options) and close().
export async function startEnvironment() {
  const browser = await launchBrowser();
  const server = await startPageServer();
  return {
    browser,
    server,
    open: (options) => openPage(browser, server, options),
    close: async () => {
      await browser.close();
      await server.close();
    },
  };
}

// Opens the page. options.answers overrides the bridge mock's answer table;
// options.clock (default true) installs a controllable clock first, so tests
// move time with page.clock.runFor(ms) instead of waiting.
export async function openPage(browser, server, options = {}) {
  const answers = {
    app_get_version: { ok: VERSION },
    app_get_changelog: { ok: CHANGELOG },
    list_plugins: { ok: { plugins: [], fetched_at: '2025-03-07T01:00:00+00:00' } },
    account_status: { ok: SIGNED_OUT_STATUS },
    ...(options.answers || {}),
  };
  // options.timezoneId changes the page's time zone (an IANA name).
  const context = await browser.newContext({ viewport: WINDOW, deviceScaleFactor: 1,
    timezoneId: options.timezoneId || TIME_ZONE });
  // Nothing leaves the machine: the page's own server answers, the rest is
  // refused.
  await context.route('**/*', (route) => {
    const url = route.request().url();
    if (url.startsWith(server.origin + '/')) return route.continue();
    return route.abort();
  });

  const page = await context.newPage();
  const consoleErrors = [];
  page.on('console', (msg) => {
    if (msg.type() === 'error') consoleErrors.push(msg.text());
  });
  page.on('pageerror', (err) => consoleErrors.push(`page error: ${err.message}`));
  // options.beforeLoad(page): runs before the page is loaded (to watch its requests).
  if (options.beforeLoad) options.beforeLoad(page);

  await page.addInitScript(installBridgeMock, answers);
  const useClock = options.clock !== false;
  const startTime = Date.parse('2025-03-07T09:00:00+08:00');
  // options.holdClock: the clock stands still from the very start, so that
  // the page's start-up timers wait for the test (installed a minute early,
  // as an installed clock runs until it is paused, and pausing cannot go back).
  if (useClock) await page.clock.install({ time: options.holdClock ? startTime - 60_000 : startTime });
  if (useClock && options.holdClock) await page.clock.pauseAt(startTime);
  await page.goto(`${server.origin}/index.html`);
  // From here on the page's time moves only when a test moves it.
  if (useClock && !options.holdClock) await page.clock.pauseAt(startTime + 60_000);
  // The frame has started once the version label has its answer (or failure).
  await page.waitForFunction(() => window.__mock.calls().some((c) => c.name === 'app_get_version'));
  await settle(page);

  const session = {
    page,
    context,
    consoleErrors,
    calls: (kind) => page.evaluate((k) => window.__mock.calls().filter((c) => !k || c.kind === k), kind),
    invocations: async (name) => (await session.calls('invoke')).filter((c) => c.name === name),
    violations: () => page.evaluate(() => window.__mock.violations()),
    emit: (event, payload) => page.evaluate(([e, p]) => window.__mock.emit(e, p), [event, payload]),
    setAnswer: (key, answer) => page.evaluate(([k, a]) => window.__mock.setAnswer(k, a), [key, answer]),
    // Answers the oldest waiting call of a { defer: true } answer.
    answerDeferred: async (key, answer) => {
      await page.evaluate(([k, a]) => window.__mock.answerDeferred(k, a), [key, answer]);
      await settle(page);
    },
    waiting: (key) => page.evaluate((k) => window.__mock.waiting(k), key),
    // Advances the page's clock and lets the promises that follow run.
    advance: async (ms) => {
      await page.clock.runFor(ms);
      await settle(page);
    },
    close: () => context.close(),
  };
  return session;
}

// Lets pending promise callbacks in the page run (a few turns of the
// page's task queue, independent of the installed clock).
export async function settle(page) {
  for (let i = 0; i < 3; i += 1) await page.evaluate(() => new Promise((r) => queueMicrotask(r)));
}
