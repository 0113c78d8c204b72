// Starts the bot bridge the way the Feishu tab does, waits until it is
// online, says so (the address handed to the system's opener is where the
// test reads it), and then opens the native dialog that kind.js names
// (window.DIALOG_KIND, "ask" or "message", written by the test) with the
// title "e2e dialog". What the dialog answers is reported too.
(async function () {
  const bridge = window.__VELMORA__;
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const report = (t) => {
    document.getElementById('status').textContent = t;
    bridge.shell.open('https://result.example/' + encodeURIComponent(t));
  };
  // Far beyond what a busy machine needs, and shorter than the test's wait.
  const deadline = Date.now() + 100000;
  const seen = [];
  bridge.listen('feishu://event', (p) => seen.push(p && p.event));
  let started = '';
  while (started !== 'ok' && Date.now() < deadline) {
    try {
      await bridge.invoke('feishu_start', {});
      started = 'ok';
    } catch (e) {
      started = String(e);
      await sleep(100);
    }
  }
  if (started !== 'ok') return report('start failed|' + started);
  while (!seen.includes('connected') && Date.now() < deadline) await sleep(50);
  if (!seen.includes('connected')) return report('timeout|' + JSON.stringify(seen));
  report('dialog|' + window.DIALOG_KIND);
  const options = { title: 'e2e dialog', kind: 'info' };
  const answer = window.DIALOG_KIND === 'ask'
    ? await bridge.dialog.ask('还要继续吗？', options)
    : await bridge.dialog.message('一条消息', options);
  report('answered|' + String(answer));
})();
