// The page's half of the bridge to native code, the same wherever the page is
// shown: it defines window.__VELMORA__ (invoke, listen, dialog.ask,
// dialog.message, shell.open) and window.__VELMORA_NATIVE__.deliver, numbers
// the page's requests and settles their promises from what native code
// delivers. How messages travel is the host's part, its transport; a host
// runs this function expression with the run's key and its transport:
//
//   (<this file>)('<key>', function connect(bridge) { ...; return transport; });
//
// bridge: { key, deliver(m), lost(reason) }. deliver takes one delivery of
// native code, ["settle", id, ok, value] or ["emit", name, payload], in the
// order native code made them; lost rejects every request still waiting.
// transport: { send(msg) } hands one message (an object carrying the key and
// an id) to native code; it may return a promise that rejects when the
// message could not be handed on, which rejects the request. A host whose
// dialogs are the page's own gives ask(text, options) and message(text,
// options) too (options: { title, kind }), returning promises.
(function (KEY, connect) {
  'use strict';
  if (window.__VELMORA__) return;
  var nextId = 1, pending = new Map(), listeners = new Map();

  function reason(e) { return String(e && e.message !== undefined ? e.message : e); }
  function settle(id, ok, value) {
    var p = pending.get(id);
    if (!p) return;
    pending.delete(id);
    (ok ? p.resolve : p.reject)(value);
  }
  function emit(event, payload) {
    (listeners.get(event) || []).slice().forEach(function (h) {
      try { h(payload); } catch (e) { console.error(e); }
    });
  }
  function deliver(m) {
    if (!Array.isArray(m)) return;
    if (m[0] === 'settle') settle(m[1], m[2], m[3]);
    else if (m[0] === 'emit') emit(m[1], m[2]);
  }
  function lost(why) {
    var waiting = Array.from(pending.values());
    pending.clear();
    waiting.forEach(function (p) { p.reject(why); });
  }

  var transport = connect(Object.freeze({ key: KEY, deliver: deliver, lost: lost }));
  function send(msg) {
    msg.key = KEY;
    return transport.send(msg);
  }
  function request(msg) {
    return new Promise(function (resolve, reject) {
      var id = nextId++;
      pending.set(id, { resolve: resolve, reject: reject });
      msg.id = id;
      function fail(e) { if (pending.delete(id)) reject(reason(e)); }
      try { Promise.resolve(send(msg)).catch(fail); } catch (e) { fail(e); }
    });
  }

  function options(o) { o = o || {}; return { title: String(o.title || ''), kind: String(o.kind || '') }; }
  function dialog(kind, text, o) {
    var opts = options(o);
    if (transport[kind]) return transport[kind](String(text), opts);
    return request({ kind: kind, text: String(text), title: opts.title, dialogKind: opts.kind });
  }
  var api = Object.freeze({
    invoke: function (name, args) {
      return request({ kind: 'invoke', name: String(name), args: args === undefined ? {} : args });
    },
    listen: function (event, handler) {
      var list = listeners.get(event) || [];
      list.push(handler);
      listeners.set(event, list);
      return Promise.resolve(function () {
        var l = listeners.get(event) || [];
        var i = l.indexOf(handler);
        if (i >= 0) l.splice(i, 1);
      });
    },
    dialog: Object.freeze({
      ask: function (text, o) { return dialog('ask', text, o); },
      message: function (text, o) { return dialog('message', text, o); }
    }),
    shell: Object.freeze({ open: function (url) { return request({ kind: 'open', url: String(url) }); } })
  });

  // Policy violations and uncaught errors of the page go to the program's log.
  function report(text) {
    try { Promise.resolve(send({ kind: 'log', id: 0, text: String(text) })).catch(function () {}); } catch (e) { /* no bridge */ }
  }
  document.addEventListener('securitypolicyviolation', function (e) {
    report('content security policy violation: ' + e.violatedDirective + ' ' + (e.blockedURI || 'inline'));
  });
  window.addEventListener('error', function (e) { report('error: ' + e.message + ' at ' + e.filename + ':' + e.lineno); });
  window.addEventListener('unhandledrejection', function (e) { report('unhandled rejection: ' + reason(e.reason)); });
  Object.defineProperty(window, '__VELMORA__', { value: api });
  Object.defineProperty(window, '__VELMORA_NATIVE__', { value: Object.freeze({ deliver: deliver }) });
})
