// Drives the bridge through the edges a real page meets and reports each
// stage through the system's opener (an address the test reads):
//
//   first document: a request held at the service stays out; calls whose
//     texts hold a lone UTF-16 surrogate, and one nested too deeply; then the
//     page reloads itself.
//   second document: a request held at the service, then navigations within
//     the document and a subframe's load while it is out ("ready"); the test
//     releases the first document's request and then this one, whose answer
//     must be its own. Then navigations away from the page: one made by a
//     script (refused), links followed (to the browser, within the scope).
(async function () {
  const bridge = window.__VELMORA__;
  const report = (stage, data) =>
    bridge.shell.open('https://result.example/' + encodeURIComponent(stage + '|' + JSON.stringify(data)));
  // A call that never settles is what these stages look for; the test's own
  // deadline is longer.
  const settled = (p, what) => Promise.race([
    p.then((v) => ['ok', v], (e) => ['err', String(e)]),
    new Promise((resolve) => setTimeout(() => resolve(['hung', what]), 90000)),
  ]);
  try {
    if (!location.search.includes('doc=2')) {
      // The first request of this document: held at the service, and still
      // out when the page reloads.
      bridge.invoke('updater_check', {});
      const name = await settled(bridge.invoke('no\ud83dpe', {}), 'a lone surrogate in the name');
      const args = await settled(bridge.invoke('app_get_version', { note: 'x\udc00', ['k\ud800']: 1 }),
        'lone surrogates in the arguments');
      // Deeper than native code reads: refused, and the page is told why.
      let deep = 'x';
      for (let i = 0; i < 200; i += 1) deep = [deep];
      const refused = await settled(bridge.invoke('dismiss_plugin', { name: deep }), 'a message too deep');
      await report('first', { name, args, refused: [refused[0], refused[1].split(':')[0]] });
      history.replaceState(null, '', '?doc=2');
      location.reload();
      return;
    }
    // The first request of this document, held at the service too.
    const plans = settled(bridge.invoke('account_plans', {}), 'the plans');
    location.hash = '#moved';
    history.pushState(null, '', '?doc=2#pushed');
    await new Promise((resolve) => {
      const frame = document.createElement('iframe');
      frame.onload = resolve;
      frame.src = 'style.css';
      document.body.append(frame);
    });
    await report('ready', {});
    const got = await plans;
    const shape = got[0] === 'ok' ? (Array.isArray(got[1]) ? 'a list of ' + got[1].length : typeof got[1]) : got;

    // Each attempt is followed by a round trip, which reaches the program
    // after the attempt's navigation request.
    const roundTrip = () => bridge.invoke('app_get_version', {});
    location.href = 'https://away.example/by-script';
    await roundTrip();
    const link = (href) => {
      const a = document.createElement('a');
      a.href = href;
      document.body.append(a);
      a.click();
    };
    link('https://velmora.example/followed');
    await roundTrip();
    link('ftp://velmora.example/outside-the-scope');
    await roundTrip();
    await report('second', { plans: shape, at: location.href });
  } catch (e) {
    await report('failed', String(e));
  }
})();
