// Starts the bot bridge the way the Feishu tab does, follows its events and
// status until it is online with a message seen, and leaves the outcome where
// the test can read it: the address handed to the system's opener.
(async function () {
  const bridge = window.__VELMORA__;
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const report = (t) => {
    document.getElementById('status').textContent = t;
    bridge.shell.open('https://result.example/' + encodeURIComponent(t));
  };
  // One deadline for both waits below, in wall-clock time: far beyond what a
  // busy machine needs, and shorter than the test's own wait for the outcome.
  const deadline = Date.now() + 100000;
  const seen = [];
  bridge.listen('feishu://event', (p) => seen.push(p && p.event));
  // The script may still be on its way (the refresh at start-up): try again.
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
    if (s.status.kind === 'Online' && s.message_count >= 1 && seen.includes('message')) {
      return report('online|' + s.message_count + '|' + seen.includes('connected'));
    }
    await sleep(50);
  }
  report('timeout|' + JSON.stringify(await bridge.invoke('feishu_get_status', {})));
})();
