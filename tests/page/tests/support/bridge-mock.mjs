// The mock of window.__VELMORA__ that the tests put in place of the program's
// bridge. It runs in the page before any of the page's scripts, records every
// call, answers from a table that a test sets (and may change later), and lets
// the test emit native events. What it promises of window.__VELMORA__ is what
// the program's own page half (native/src/main/bridge_page.js) does, checked
// there by bridge-page.test.mjs.
//
// Answer table: keys are command names, or 'dialog.ask', 'dialog.message',
// 'shell.open'; values are { ok: value } or { err: text }. A command without an
// answer rejects as the program's dispatcher does ("command X not found");
// dialogs and shell.open without an answer resolve (ask with false).
// { defer: true } keeps the call waiting until the test answers it with
// __mock.answerDeferred(key, answer), oldest call first.

export function installBridgeMock(answers) {
  const state = { calls: [], listeners: {}, answers: answers || {}, violations: [], deferred: {} };

  const record = (entry) => state.calls.push(JSON.parse(JSON.stringify(entry)));
  const respond = (key, fallback) => {
    const answer = state.answers[key];
    if (!answer) return fallback();
    if (answer.defer) {
      return new Promise((resolve, reject) => {
        (state.deferred[key] = state.deferred[key] || []).push({ resolve, reject });
      });
    }
    if ('err' in answer) return Promise.reject(answer.err);
    return Promise.resolve(answer.ok);
  };

  window.__VELMORA__ = {
    invoke(name, args) {
      record({ kind: 'invoke', name, args: args === undefined ? null : args });
      return respond(name, () => Promise.reject(`command ${name} not found`));
    },
    listen(event, handler) {
      record({ kind: 'listen', name: event });
      (state.listeners[event] = state.listeners[event] || []).push(handler);
      return Promise.resolve(() => {});
    },
    dialog: {
      ask(text, options) {
        record({ kind: 'ask', text, options });
        return respond('dialog.ask', () => Promise.resolve(false));
      },
      message(text, options) {
        record({ kind: 'message', text, options });
        return respond('dialog.message', () => Promise.resolve());
      },
    },
    shell: {
      open(url) {
        record({ kind: 'shell.open', url });
        return respond('shell.open', () => Promise.resolve());
      },
    },
  };

  document.addEventListener('securitypolicyviolation', (e) => {
    state.violations.push(`${e.violatedDirective} ${e.blockedURI}`);
  });

  window.__mock = {
    calls: () => state.calls,
    violations: () => state.violations,
    setAnswer: (key, answer) => { state.answers[key] = answer; },
    waiting: (key) => (state.deferred[key] || []).length,
    answerDeferred: (key, answer) => {
      const call = (state.deferred[key] || []).shift();
      if (!call) throw new Error(`no call of ${key} is waiting`);
      if ('err' in answer) call.reject(answer.err);
      else call.resolve(answer.ok);
    },
    emit: (event, payload) => (state.listeners[event] || []).forEach((h) => h(payload)),
  };
}
