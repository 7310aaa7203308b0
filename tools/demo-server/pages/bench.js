// The benchmarks' use of a demo page, each started on request only, so that
// every other load of the page knows nothing of them: in the shell by a
// link of its scheme at launch, in a browser by an option in the address.
// - Long use (bench/soak.sh; orvane://demo/soak, ?soak): a cycle a second of
//   what a member's day does to the app, kept going across the page's own
//   full loads for as long as the tab lives.
// - The bridge's round trip (bench/window.sh; orvane://demo/bridge-round-trip,
//   ?bridge-round-trip): app.getName() against the bare web view's echo of
//   a message, one call at a time, on the round-trips page, whose clock
//   counts tens of microseconds rather than whole milliseconds.
// - The restart's wait (bench/restart.sh; orvane://demo/update-restart, to
//   the running shell): the page asks at once for the restart into the
//   update the shell has installed.
// Each reports to the demo server as the demo page does.
(() => {
  'use strict';
  const desktop = window.orvaneDesktop;
  const send = (kind, detail) =>
    fetch('/report', { method: 'POST', body: JSON.stringify({ page: location.href, kind, detail }) })
      .catch(() => {});
  // Where the in-app navigations go, in turn: addresses the server answers
  // with this same page.
  const paths = (document.currentScript?.dataset.paths ?? '/').split(' ');
  const requested = async (name) => {
    if (new URLSearchParams(location.search).has(name)) return true;
    const links = desktop ? await desktop.deepLink.getCurrent().catch(() => null) : null;
    return Boolean(links?.some((link) => link === `orvane://demo/${name}`));
  };

  // ---- long use
  const SOAK = 'demo-soak';  // in session storage: the cycles done so far
  const PERIOD_MS = 1000;
  const soak = async () => {
    let cycle = Number(sessionStorage.getItem(SOAK) ?? 0);
    const heading = document.querySelector('h1');
    let echoed = null;
    if (desktop) {
      await desktop.event.listen('demo:soak-echo', (e) => echoed?.(e.payload));
    }
    // The shell's share: calls of the page API, an event that comes back, and
    // the tray's summary, which changes every cycle.
    const bridge = async () => {
      const names = Array.from({ length: 10 }, () => desktop.app.getName());
      const back = new Promise((resolve) => { echoed = resolve; });
      await desktop.event.emit('demo:soak-echo', { cycle });
      await Promise.all([...names, back]);
      await desktop.event.emit('tray:summary', {
        needsYou: [{ title: `Review cycle ${cycle}`, project: 'Atlas', href: '/sessions/1' }],
        running: [{ title: 'Draft the quarterly report', project: 'Atlas', href: '/sessions/2' },
                  { title: `Soak ${cycle % 7}`, project: 'Research', href: '/sessions/3' }],
        recent: Array.from({ length: 5 }, (_, i) => ({
          title: `Session ${(cycle + i) % 40}`, project: 'Research', href: `/sessions/${i + 1}` })),
        projects: [{ name: 'Atlas', href: '/projects/atlas' }, { name: 'Research', href: '/projects/research' }],
      });
    };
    const download = () => {
      const link = document.createElement('a');
      link.href = '/files/report.pdf';
      document.body.append(link);
      link.click();
      link.remove();
    };
    const step = async () => {
      cycle += 1;
      sessionStorage.setItem(SOAK, String(cycle));
      const path = paths[cycle % paths.length];
      if (cycle % 10 === 0) {
        await send('soak', { cycle, load: path });
        location.assign(path);
        return;
      }
      history.pushState({ cycle }, '', path);
      document.title = `Cycle ${cycle} — Orvane`;
      if (heading) heading.dataset.cycle = String(cycle);
      try {
        if (desktop) await bridge();
        if (cycle % 20 === 5 && Notification.permission === 'granted') {
          new Notification('Orvane', { body: `Cycle ${cycle} of long use` });
        }
      } catch (error) {
        send('error', String(error.message));
      }
      if (cycle % 50 === 25) download();
      send('soak', { cycle });
      setTimeout(step, PERIOD_MS);
    };
    setTimeout(step, PERIOD_MS);
  };

  // ---- the bridge's round trip
  const ROUND_TRIPS = 3000;
  const WARM_UP = 300;
  const percentile = (sorted, p) => sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * p))];
  // Each call's time, in ms, after the warm-up calls; and the mean of the
  // page script's own part, from the call to its return with the message
  // posted (the clock's steps are too coarse for each call's alone).
  const timeCalls = async (call) => {
    const times = [];
    let posting = 0;
    for (let i = 0; i < WARM_UP + ROUND_TRIPS; i += 1) {
      const start = performance.now();
      const answered = call(i);
      const posted = performance.now();
      await answered;
      if (i >= WARM_UP) {
        times.push(performance.now() - start);
        posting += posted - start;
      }
    }
    times.sort((a, b) => a - b);
    return { p50: percentile(times, 0.5), p99: percentile(times, 0.99), posting: posting / ROUND_TRIPS };
  };
  // The bare web view answers every message to its "echo" handler by
  // calling benchEcho with the same text, in this world.
  const echo = () => {
    const handler = window.webkit?.messageHandlers?.echo;
    if (!handler) return null;
    let answer = null;
    window.benchEcho = (text) => answer?.(text);
    return (i) => new Promise((resolve) => {
      answer = resolve;
      handler.postMessage(`{"id":${i + 1},"op":"app:get-name","args":{}}`);
    });
  };
  // The same request as app.getName() writes, handed to the shell's
  // forwarder straight, without the page API's promise and bookkeeping.
  const forwarded = () => {
    let answer = null;
    document.addEventListener('orvane:response', (e) => {
      if (JSON.parse(e.detail).id >= 900000000) answer?.();
    });
    return (i) => new Promise((resolve) => {
      answer = resolve;
      document.dispatchEvent(new CustomEvent('orvane:request',
        { detail: `{"id":${900000000 + i},"op":"app:get-name","args":{}}` }));
    });
  };
  const roundTrips = async () => {
    // First after the page's own start, which sends its first calls and
    // summary; then between the kinds of call, where the benchmark reads the
    // programs' CPU times.
    const pause = () => new Promise((resolve) => setTimeout(resolve, 1000));
    await pause();
    await send('round-trips', 'started');
    const kinds = desktop
      ? [['app.getName', () => desktop.app.getName()], ['forwarded', forwarded()]]
      : [['echo', echo()]];
    for (const [call, time] of kinds) {
      await pause();
      await send('round-trips', { call, ...await timeCalls(time) });
    }
  };

  const restartOnRequest = () => desktop?.event.listen('deep-link://new-url', (e) => {
    if (e.payload.includes('orvane://demo/update-restart')) desktop.event.emit('desktop:update-restart');
  });

  (async () => {
    await restartOnRequest();
    if (sessionStorage.getItem(SOAK) !== null || await requested('soak')) await soak();
    else if (await requested('bridge-round-trip')) await roundTrips();
  })().catch((error) => send('error', String(error.message)));
})();
