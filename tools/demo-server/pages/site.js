// Another site in the shell's window may drag and zoom it, nothing more.
(() => {
  const report = (kind, detail) =>
    fetch('/report', { method: 'POST', body: JSON.stringify({ page: location.href, kind, detail }) });
  const desktop = window.orvaneDesktop;
  report('load', { api: Boolean(desktop) });
  addEventListener('pageshow', (event) => {
    if (event.persisted) report('restored', null);
  });
  let resizing;
  addEventListener('resize', () => {
    clearTimeout(resizing);
    resizing = setTimeout(() => report('resize', { width: innerWidth, height: innerHeight }), 200);
  });
  if (!desktop) return;
  desktop.event.emit('demo:echo', { from: 'another site' })
    .then(() => report('emit', 'allowed'), (error) => report('emit', String(error.message)));
  const win = desktop.window.getCurrentWindow();
  win.toggleMaximize().then(() => win.toggleMaximize())
    .then(() => report('zoom', 'allowed'), (error) => report('zoom', String(error.message)));
  win.isMaximized()
    .then(() => report('query', 'allowed'), (error) => report('query', String(error.message)));
})();
