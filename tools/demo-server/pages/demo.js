// The demo app's use of the shell: it reports what it sees to the demo
// server (POST /report), so that tests can follow the page from outside.
(() => {
  const log = document.getElementById('log');
  const report = (kind, detail) => {
    if (log) log.textContent += kind + ' ' + JSON.stringify(detail ?? null) + '\n';
    return fetch('/report', { method: 'POST', body: JSON.stringify({ page: location.href, kind, detail }) });
  };
  const on = (id, type, fn) => document.getElementById(id)?.addEventListener(type, fn);
  // An attachment the page makes: it reports what it can reach.
  on('blob', 'click', (event) => {
    event.preventDefault();
    const attachment = `<!doctype html><title>Attachment</title><p>Attachment made by the page.</p>
      <script>fetch(new URL('/report', location.origin), { method: 'POST', body: JSON.stringify({
        page: 'attachment', kind: 'attachment', detail: { api: Boolean(window.orvaneDesktop),
          band: window.__orvaneBand === true, opener: window.opener !== null } }) });<\/script>`;
    window.open(URL.createObjectURL(new Blob([attachment], { type: 'text/html' })), '_blank');
  });
  // A page the app makes that saves a file of its own as soon as it opens,
  // without a click of its own: a generated report.
  on('blob-download', 'click', (event) => {
    event.preventDefault();
    const saver = `<!doctype html><title>Generated report</title><p>Saving the report.</p>
      <script>const link = document.createElement('a');
      link.href = URL.createObjectURL(new Blob(['%PDF-1.4\\n% Made by the page.\\n%%EOF\\n'],
        { type: 'application/pdf' }));
      link.download = 'report.pdf';
      document.body.append(link);
      link.click();<\/script>`;
    window.open(URL.createObjectURL(new Blob([saver], { type: 'text/html' })), '_blank');
  });
  on('back', 'click', (event) => {
    event.preventDefault();
    history.back();
  });
  // The app's own keys: Ctrl+B (Cmd+B on macOS) collapses and expands the
  // sidebar; Ctrl+K (Cmd+K) would open the command palette.
  document.addEventListener('keydown', (event) => {
    if (!(event.ctrlKey || event.metaKey)) return;
    if (event.key === 'b') {
      const sidebar = document.querySelector('[data-slot="sidebar"]');
      sidebar.dataset.state = sidebar.dataset.state === 'collapsed' ? 'expanded' : 'collapsed';
    } else if (event.key === 'k') {
      report('palette', { ctrl: event.ctrlKey, meta: event.metaKey, trusted: event.isTrusted });
    }
  });
  // Every key the page receives, in the order received: the shell hands keys
  // on unchanged, whatever it makes of them. Each report carries the whole
  // list, as reports may reach the server out of order.
  const keys = [];
  for (const type of ['keydown', 'keyup']) {
    addEventListener(type, (event) => {
      keys.push(`${type === 'keydown' ? (event.repeat ? 'repeat' : 'down') : 'up'} ${event.key}`);
      report('keys', keys);
    }, true);
  }
  on('dialog-open', 'click', () => { document.getElementById('dialog').hidden = false; });
  on('dialog-close', 'click', () => { document.getElementById('dialog').hidden = true; });
  on('notify', 'click', (event) => {
    event.preventDefault();
    new Notification('Orvane', { body: 'A notification from the page' });
  });

  const desktop = window.orvaneDesktop;
  report('load', { api: Boolean(desktop) });
  // What the member keeps between runs: the demo signs a new visitor in
  // with cookies (see /session) and counts visits in local storage.
  const visits = localStorage.getItem('demo-visits');
  localStorage.setItem('demo-visits', String(Number(visits ?? 0) + 1));
  fetch('/session').then((r) => r.text())
    .then((cookies) => report('storage', { cookies, visits }))
    .catch((error) => report('error', String(error.message)));
  report('viewport', { width: innerWidth, height: innerHeight });
  let resizing;
  addEventListener('resize', () => {
    clearTimeout(resizing);
    resizing = setTimeout(() => report('resize', { width: innerWidth, height: innerHeight }), 200);
  });
  if (!desktop) return;
  on('restart', 'click', (event) => {
    event.preventDefault();
    desktop.event.emit('desktop:update-restart');
  });
  // A download the server holds open, and calls to the shell that never
  // stop: whatever the member does next happens with both in flight.
  on('busy', 'click', (event) => {
    event.preventDefault();
    const call = () => desktop.app.getName().then(call, call);
    for (let i = 0; i < 8; i += 1) call();
    // A navigation, even one that becomes a download, stops the page's
    // fetches: the report goes first.
    report('busy', null).then(() => {
      const link = document.createElement('a');
      link.href = '/files/held.bin';
      link.click();
    });
  });
  // Back in the window from the back/forward cache: said at once, for the
  // tests of the window's navigation; then that the bridge still answers and
  // events still arrive, for the tests of the bridge.
  addEventListener('pageshow', async (event) => {
    if (!event.persisted) return;
    report('cached', null);
    report('restored', { name: await desktop.app.getName() });
    await desktop.event.emit('demo:echo', { from: 'restored' });
  });
  // A request nested far deeper than any real one is refused, and the shell
  // goes on. The tests ask for it with a deep link; it is not sent at load,
  // as the benchmarks load this page as the app: its 20,000 levels grow the
  // web process's stack as no real page does.
  const DEEP_REQUEST = 'orvane://demo/deep-request';
  const sendDeepRequest = () => {
    const deep = JSON.parse('['.repeat(20000) + ']'.repeat(20000));
    return desktop.event.emit('demo:deep', deep).then(
      () => report('deep', 'accepted'), (error) => report('deep', error.message));
  };
  // The app's own page floods the bridge on request: 100 requests of 1 MiB
  // at once, handed to the forwarder as the page API hands each, without
  // waiting for answers. It reports when the shell has answered them all.
  const FLOOD = 'orvane://demo/flood';
  const flood = () => {
    const ID = 900000002;
    const COUNT = 100;
    const request = `{"id":${ID},"op":"event:emit","args":{"event":"demo:flood","payload":"${'x'.repeat(1024 * 1024 - 100)}"}}`;
    let answered = 0;
    let refused = 0;
    const start = performance.now();
    const onAnswer = (e) => {
      const answer = JSON.parse(e.detail);
      if (answer.id !== ID) return;
      answered += 1;
      if (!answer.ok) refused += 1;
      if (answered < COUNT) return;
      document.removeEventListener('orvane:response', onAnswer);
      report('flood-answered', { answered, refused, seconds: Math.round((performance.now() - start) / 1000) });
    };
    document.addEventListener('orvane:response', onAnswer);
    for (let i = 0; i < COUNT; i += 1) {
      document.dispatchEvent(new CustomEvent('orvane:request', { detail: request }));
    }
    report('flood', { sent: COUNT });
  };
  // A call to the shell made on request, so that tests can see the bridge
  // answer at a moment of their choosing.
  const PING = 'orvane://demo/ping';
  const events = ['demo:echo', 'deep-link://new-url', 'tray:navigate', 'tray:new-session',
                  'desktop:update-ready', 'dictation:fn'];
  // The dictation key's states heard, in order, the whole list each time.
  const dictation = [];
  Promise.all(events.map((name) => desktop.event.listen(name, (e) => {
    report('event', { event: e.event, payload: e.payload });
    if (e.event === 'dictation:fn') {
      dictation.push(e.payload.state);
      report('dictation', dictation);
    }
    if (e.event === 'tray:navigate' && typeof e.payload === 'string') history.pushState({}, '', e.payload);
    if (e.event === 'deep-link://new-url' && e.payload.includes(DEEP_REQUEST)) sendDeepRequest();
    if (e.event === 'deep-link://new-url' && e.payload.includes(FLOOD)) flood();
    if (e.event === 'deep-link://new-url' && e.payload.includes(PING)) {
      desktop.app.getName().then((name) => report('pong', name));
    }
  }))).then(async () => {
    report('listening', events);
    // An update installed before the page listened was announced to nobody:
    // the page asks, as the hosted app does, and hears of it again if so.
    await desktop.event.emit('desktop:update-status');
    report('app', { name: await desktop.app.getName(), version: await desktop.app.getVersion(),
                    identifier: await desktop.app.getIdentifier(),
                    link: await desktop.deepLink.getCurrent() });
    await desktop.event.emit('demo:echo', { from: location.pathname });
    // What the tray mirrors: sessions that need the member, running and
    // recent ones, projects.
    await desktop.event.emit('tray:summary', {
      needsYou: [{ title: 'Review the launch plan', project: 'Atlas', href: '/sessions/1' }],
      running: [{ title: 'Draft the quarterly report', project: 'Atlas', href: '/sessions/2' }],
      recent: [{ title: 'Customer interview notes', project: 'Research', href: '/sessions/3' }],
      projects: [{ name: 'Atlas', href: '/projects/atlas' }, { name: 'Research', href: '/projects/research' }],
    });
    report('summary', 'sent');
  }).catch((error) => report('error', String(error.message)));
})();
