// Keeps the event-loop thread busy with one synchronous command that waits
// for a slow child process (the test's `net`, which waits for its gate).
(async function () {
  try { await window.__VELMORA__.invoke('is_admin', {}); } catch (e) { /* the test watches the window */ }
})();
