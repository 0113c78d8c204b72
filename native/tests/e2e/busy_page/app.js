// Keeps the event-loop thread busy: one synchronous command after another,
// each waiting for a slow child process (the test's `net`).
(async function () {
  for (;;) {
    try { await window.__VELMORA__.invoke('is_admin', {}); } catch (e) { /* keep going */ }
  }
})();
