// The sync command round trip through the real bridge, timed in the page:
// after a warm-up, back-to-back calls of a cheap sync command, each timed
// from the call to its settled promise. The distribution goes back to native
// code through the bridge, as an address opened with the system's handler
// (the rundll32 stand-in writes it down for the benchmark).
//
// WebKit's page clock (performance.now()) steps in whole milliseconds, as
// coarse as the figure itself, so each reading is refined against the
// clock's steps: a call starts right at a step, and once it has ended a spin
// loop counts its turns until the next step, where the next call starts. The
// turns, at the pace the loop keeps over whole steps (measured every 50
// calls), give the part of the last millisecond that the clock does not
// show. Two figures need no spin loop: the share of calls that ended before
// the clock's next step (took under 1 ms), and the mean of plain
// back-to-back calls.
(async function () {
  const SHOWN = true, WARM_UP = 300, CALLS = 2000, COMMAND = 'app_get_version';
  const bridge = window.__VELMORA__;
  const status = document.getElementById('status');
  const report = (fields) =>
    bridge.shell.open('https://bench.example/roundtrip?' + new URLSearchParams(fields).toString());
  const now = () => performance.now();
  // Spins until the clock steps; the step's time and the turns it took.
  function nextStep() {
    const last = now();
    let t = last, turns = 0;
    while (t === last) { t = now(); turns++; }
    return [t, turns];
  }
  try {
    // Timed while the window is shown, as when someone uses the page.
    if (SHOWN) while (document.visibilityState !== 'visible')
      await new Promise((r) => document.addEventListener('visibilitychange', r, { once: true }));
    // The program's own start-up work settles first (page clock).
    await new Promise((r) => setTimeout(r, 1000));
    for (let i = 0; i < WARM_UP; i++) await bridge.invoke(COMMAND, {});
    const begin = now();
    for (let i = 0; i < CALLS; i++) await bridge.invoke(COMMAND, {});
    const plainMean = (now() - begin) / CALLS;

    const fine = new Float64Array(CALLS);
    let under = 0, perMs = 0, [t0] = nextStep();
    for (let i = 0; i < CALLS; i++) {
      if (i % 50 === 0) {
        const [a] = nextStep(), [, n1] = nextStep(), [b, n2] = nextStep();
        perMs = (n1 + n2) / (b - a);
        t0 = b;
      }
      await bridge.invoke(COMMAND, {});
      const t1 = now();
      const [step, left] = nextStep();
      if (t1 === t0) under++;
      fine[i] = t1 + 1 - Math.min(1, left / perMs) - t0;
      t0 = step;
    }
    const f = Array.from(fine).sort((x, y) => x - y);
    const at = (q) => f[Math.min(CALLS - 1, Math.max(0, Math.ceil(q * CALLS) - 1))];
    const ms = (v) => v.toFixed(3);
    status.textContent = 'done';
    await report({
      calls: CALLS, visibility: document.visibilityState, median: ms(at(0.5)), p90: ms(at(0.9)),
      p99: ms(at(0.99)), max: ms(f[CALLS - 1]), mean: ms(f.reduce((a, b) => a + b, 0) / CALLS),
      under_1ms: (under / CALLS).toFixed(3), plain_mean: ms(plainMean)
    });
  } catch (e) {
    status.textContent = 'failed';
    report({ error: String(e && e.message || e) });
  }
})();
