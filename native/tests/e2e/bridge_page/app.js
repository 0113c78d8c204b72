// Drives the bridge the way the real page does and leaves traces the test can
// see from outside: registry writes through commands, and the window title.
(async function () {
  const status = document.getElementById('status');
  const say = (t) => { status.textContent = t; document.title = t; };
  try {
    const bridge = window.__VELMORA__;
    // A round trip: the answer decides the next call.
    const enabled = await bridge.invoke('telemetry_get_enabled', {});
    await bridge.invoke('telemetry_set_enabled', { enabled: !enabled });
    let rejected = '';
    try { await bridge.invoke('no_such_command', {}); } catch (e) { rejected = e; }
    // A message without the key must be refused: it asks to turn telemetry back on.
    await fetch('velmora://localhost/__bridge', { method: 'POST', body: JSON.stringify(
      { id: 999, kind: 'invoke', name: 'telemetry_set_enabled', args: { enabled: true } }) });
    // Every request of the channel carries the key: a waiting request
    // without it is refused at once, and gets none of the page's deliveries.
    const waits = [];
    for (const body of ['', 'wrong', JSON.stringify({ kind: 'wait', id: 0, key: 'f'.repeat(64) })]) {
      const r = await fetch('velmora://localhost/__bridge?wait', { method: 'POST', body });
      waits.push(r.status);
    }
    let opened = '';
    try { await bridge.shell.open('file:///etc/passwd'); } catch (e) { opened = e; }
    // Blocked by the policy: the violation must reach the program's log.
    const probe = document.createElement('img');
    probe.src = 'http://127.0.0.1:9/blocked.png';
    document.body.appendChild(probe);
    say('done|' + enabled + '|' + rejected + '|' + opened + '|' + waits.join(','));
  } catch (e) {
    say('failed|' + e);
  }
  // The test reads the outcome from the address handed to the system's opener.
  window.__VELMORA__.shell.open('https://result.example/' + encodeURIComponent(document.title));
})();
