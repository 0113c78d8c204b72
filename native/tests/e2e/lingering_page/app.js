// Starts the bot bridge the way the Feishu tab does and waits until the
// bridge has said "connected" and then "stopped" (the status is Idle again
// while its process lives on); leaves the outcome where the test can read
// it: the address handed to the system's opener.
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
  while (Date.now() < deadline) {
    const s = await bridge.invoke('feishu_get_status', {});
    if (seen.includes('connected') && seen.includes('stopped') && s.status.kind === 'Idle') {
      return report('lingering|' + s.status.kind);
    }
    await sleep(50);
  }
  report('timeout|' + JSON.stringify(seen) + '|' + JSON.stringify(await bridge.invoke('feishu_get_status', {})));
})();
