// The feedback dialog: opening, the telemetry switch, submitting with or
// without a signed-in user, the ticket, the error with its retry.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { settle } from './support/session.mjs';
import { pageTests } from './support/pages.mjs';

const pages = pageTests();

async function open(answers) {
  return pages.open({ answers: { telemetry_get_enabled: { ok: true }, telemetry_set_enabled: { ok: null },
    ...answers } });
}

function view(s) {
  return s.page.evaluate(() => {
    const shown = ['input', 'loading', 'done', 'error'].filter((n) => !document.getElementById('fb-step-' + n).hidden);
    return {
      open: !document.getElementById('fb-modal').hidden,
      visible: getComputedStyle(document.getElementById('fb-modal')).display !== 'none',
      steps: shown,
      desc: document.getElementById('fb-desc').value,
      telemetry: document.getElementById('fb-telemetry-toggle').checked,
      ticket: document.getElementById('fb-ticket-id').textContent,
      error: document.getElementById('fb-error-msg').textContent,
    };
  });
}

async function click(s, id) {
  await s.page.click('#' + id);
  await settle(s.page);
  await settle(s.page);
}

test('hidden at load; both entries open it on the input step with the switch as the program says', async () => {
  const s = await open({ telemetry_get_enabled: { ok: false } });
  assert.equal((await view(s)).open, false);
  assert.equal((await view(s)).visible, false);
  await click(s, 'open-feedback');
  let v = await view(s);
  assert.deepEqual([v.open, v.visible, v.steps, v.telemetry], [true, true, ['input'], false]);
  // Ticking the box switches telemetry on at once.
  await click(s, 'fb-telemetry-toggle');
  assert.deepEqual((await s.invocations('telemetry_set_enabled')).map((c) => c.args), [{ enabled: true }]);
  await s.page.fill('#fb-desc', 'typed');
  await click(s, 'fb-cancel');
  assert.equal((await view(s)).open, false);
  await click(s, 'open-feedback-top');
  v = await view(s);
  assert.deepEqual([v.open, v.steps, v.desc], [true, ['input'], '']);
});

test('a signed-in user with id 17 and a trimmed description; the ticket is shown, then reopening starts over', async () => {
  const s = await open({ account_status: { ok: { logged_in: true, user: { id: '17' } } },
    submit_feedback: { ok: 'FB-100001' } });
  await click(s, 'open-feedback');
  await s.page.fill('#fb-desc', '  白屏了  ');
  await click(s, 'fb-submit');
  assert.deepEqual((await s.invocations('submit_feedback')).map((c) => c.args), [{ description: '白屏了', userId: 17 }]);
  const v = await view(s);
  assert.deepEqual([v.steps, v.ticket], [['done'], 'FB-100001']);
  await click(s, 'fb-close-done');
  await click(s, 'open-feedback');
  assert.deepEqual((await view(s)).steps, ['input']);
  assert.equal((await view(s)).desc, '');
});

test('without a user and with blanks only, userId is null and the description empty', async () => {
  const s = await open({ account_status: { err: 'not logged in' }, submit_feedback: { ok: '' } });
  // The account tab's start-up refresh logs the same rejection.
  s.consoleErrors.splice(0, s.consoleErrors.length,
    ...s.consoleErrors.filter((e) => !e.startsWith('account_status failed')));
  await click(s, 'open-feedback');
  await s.page.fill('#fb-desc', '   ');
  await click(s, 'fb-submit');
  assert.deepEqual((await s.invocations('submit_feedback')).map((c) => c.args), [{ description: '', userId: null }]);
  assert.equal((await view(s)).ticket, '???');
});

test('an error shows its first 200 characters; retry keeps the description', async () => {
  const long = 'HTTP 500: ' + 'x'.repeat(290);
  const s = await open({ account_status: { ok: { logged_in: false, user: null } }, submit_feedback: { err: long } });
  await click(s, 'open-feedback');
  await s.page.fill('#fb-desc', 'keep me');
  await click(s, 'fb-submit');
  let v = await view(s);
  assert.deepEqual([v.steps, v.error], [['error'], long.slice(0, 200)]);
  await click(s, 'fb-retry');
  v = await view(s);
  assert.deepEqual([v.steps, v.desc, v.open], [['input'], 'keep me', true]);
  await click(s, 'fb-modal-close');
  assert.equal((await view(s)).open, false);
});
