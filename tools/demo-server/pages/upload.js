// An uploaded file's preview tries the shell's page API, reports what it
// was told, and goes back to the app.
(async () => {
  // Sent from an opaque origin, the report arrives but its answer cannot be
  // read.
  const report = (kind, detail) => fetch(new URL('/report', location.href), {
    method: 'POST', body: JSON.stringify({ page: location.href, kind, detail }) }).catch(() => {});
  const desktop = window.orvaneDesktop;
  const attempt = (call) => call().then((value) => ({ value }), (error) => ({ error: error.message }));
  await report('sandboxed', desktop && {
    name: await attempt(() => desktop.app.getName()),
    deepLink: await attempt(() => desktop.deepLink.getCurrent()),
    emit: await attempt(() => desktop.event.emit('tray:summary', { needsYou: [] })),
  });
  location.assign('/');
})();
