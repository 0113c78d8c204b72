// The page's half of the bridge to native code, the same wherever the page is
// shown: it defines window.__VELMORA__ (invoke, listen, dialog.ask,
// dialog.message, shell.open) and window.__VELMORA_NATIVE__.deliver, numbers
// the page's requests and settles their promises from what native code
// delivers. How messages travel is the host's part, its transport; a host
// runs this function expression with the run's key and its transport:
//
//   (<this file>)('<key>', function connect(bridge) { ...; return transport; });
//
// bridge: { key, deliver(m), lost(reason), open(url) }. deliver takes one
// delivery of native code, ["settle", id, ok, value] or ["emit", name,
// payload], in the order native code made them; lost rejects every request
// still waiting; open is shell.open, for a host that hands the page's own
// navigations elsewhere.
// transport: { send(text) } hands one message to native code, as JSON text
// of an object whose first members are the key and the id; it may return a
// promise that rejects when the message could not be handed on, which
// rejects the request. A host whose dialogs are the page's own gives
// ask(text, options) and message(text, options) too (options: { title,
// kind }), returning promises.
//
// Request ids are unique across the page's documents: each document starts
// at a random number, so an answer meant for a document before a reload
// matches nothing of the one after it, and a delivery for an id that is not
// waiting is dropped. Texts are sent as well-formed Unicode: a lone UTF-16
// surrogate (half of an emoji, as a clipboard may give it) becomes U+FFFD.
(function (KEY, connect) {
  'use strict';
  if (window.__VELMORA__) return;
  var pending = new Map(), listeners = new Map();
  var nextId = firstId();

  // 1 to 2^52: the ids that follow stay exact in a double and in native
  // code's 64-bit integers.
  function firstId() {
    var hi = 0, lo = 0;
    try {
      var r = new Uint32Array(2);
      window.crypto.getRandomValues(r);
      hi = r[0] & 0xfffff;
      lo = r[1];
    } catch (e) {
      hi = Math.floor(Math.random() * 0x100000);
      lo = Math.floor(Math.random() * 0x100000000);
    }
    return hi * 0x100000000 + lo + 1;
  }

  var SURROGATES = /[\ud800-\udbff][\udc00-\udfff]|[\ud800-\udfff]/g;
  function wellFormed(s) {
    if (typeof s.toWellFormed === 'function') return s.toWellFormed();
    return s.replace(SURROGATES, function (m) { return m.length === 2 ? m : '\ufffd'; });
  }
  // JSON.stringify's replacer: every text and every member name well-formed.
  function clean(name, value) {
    if (typeof value === 'string') return wellFormed(value);
    if (value && typeof value === 'object' && !Array.isArray(value)) {
      var names = Object.keys(value);
      for (var i = 0; i < names.length; i++) {
        if (wellFormed(names[i]) === names[i]) continue;
        var copy = {};
        names.forEach(function (n) { copy[wellFormed(n)] = value[n]; });
        return copy;
      }
    }
    return value;
  }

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

  var transport;
  // The key and the id come first, so that native code can answer a message
  // it refuses to read whole.
  function send(id, fields) {
    var msg = { key: KEY, id: id };
    Object.keys(fields).forEach(function (n) { msg[n] = fields[n]; });
    return transport.send(JSON.stringify(msg, clean));
  }
  function request(fields) {
    return new Promise(function (resolve, reject) {
      var id = nextId++;
      pending.set(id, { resolve: resolve, reject: reject });
      function fail(e) { if (pending.delete(id)) reject(reason(e)); }
      try { Promise.resolve(send(id, fields)).catch(fail); } catch (e) { fail(e); }
    });
  }
  function open(url) { return request({ kind: 'open', url: String(url) }); }

  transport = connect(Object.freeze({ key: KEY, deliver: deliver, lost: lost, open: open }));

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
    shell: Object.freeze({ open: open })
  });

  // Policy violations and uncaught errors of the page go to the program's log.
  function report(text) {
    try { Promise.resolve(send(0, { kind: 'log', text: String(text) })).catch(function () {}); } catch (e) { /* no bridge */ }
  }
  document.addEventListener('securitypolicyviolation', function (e) {
    report('content security policy violation: ' + e.violatedDirective + ' ' + (e.blockedURI || 'inline'));
  });
  window.addEventListener('error', function (e) { report('error: ' + e.message + ' at ' + e.filename + ':' + e.lineno); });
  window.addEventListener('unhandledrejection', function (e) { report('unhandled rejection: ' + reason(e.reason)); });
  Object.defineProperty(window, '__VELMORA__', { value: api });
  Object.defineProperty(window, '__VELMORA_NATIVE__', { value: Object.freeze({ deliver: deliver }) });
})
