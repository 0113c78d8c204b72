// Helpers for the tests of the account modal's dialogs (plans, activation,
// payment, usage, billing): what the modal shows, and command answers that
// the test releases one by one.
import { settle } from './session.mjs';

// The modal as a user sees it.
export function modalState(s) {
  return s.page.evaluate(() => {
    const modal = document.getElementById('acct-modal');
    const text = (id) => {
      const el = document.getElementById(id);
      return el ? el.textContent.trim() : null;
    };
    return {
      open: !modal.hidden,
      title: text('modal-title'),
      body: document.getElementById('modal-body').innerText.trim(),
      payStatus: text('pay-status'),
      payStatusClass: document.getElementById('pay-status')?.className ?? null,
      countdown: text('pay-countdown'),
      amount: text('pay-amount'),
      amountOrig: text('pay-amount-orig'),
      upgradeHint: text('pay-upgrade-hint'),
      qrImages: document.querySelectorAll('#pay-qr img').length,
    };
  });
}

// Runs a page function by name and lets what it started settle.
export async function run(s, name, ...args) {
  await s.page.evaluate(([n, a]) => { window[n](...a); }, [name, args]);
  await settle(s.page);
  await settle(s.page);
}

export async function click(s, selector) {
  await s.page.click(selector);
  await settle(s.page);
  await settle(s.page);
}

// From here on, calls of the named command wait until the test answers
// them: held(s, name) lists the waiting calls' arguments, release(s, name,
// index, answer) settles one ({ ok } or { err }).
export async function holdCommand(s, name) {
  await s.page.evaluate((cmd) => {
    const held = (window.__held = window.__held || {});
    held[cmd] = [];
    const bridge = window.__VELMORA__;
    const before = bridge.invoke;
    bridge.invoke = (n, args) => {
      if (n !== cmd) return before(n, args);
      before(n, args).catch(() => {});  // recorded as usual
      return new Promise((resolve, reject) => held[cmd].push({ args, resolve, reject }));
    };
  }, name);
}

export function held(s, name) {
  return s.page.evaluate((cmd) => window.__held[cmd].map((h) => h.args), name);
}

export async function release(s, name, index, answer) {
  await s.page.evaluate(([cmd, i, a]) => {
    const h = window.__held[cmd][i];
    if ('err' in a) h.reject(a.err);
    else h.resolve(a.ok);
  }, [name, index, answer]);
  await settle(s.page);
  await settle(s.page);
}
