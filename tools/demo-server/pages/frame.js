// A cross-origin frame inside an app page: it gets no page API and cannot
// reach the app page's document to pass messages as the app.
(() => {
  const report = (kind, detail) =>
    fetch('/report', { method: 'POST', body: JSON.stringify({ page: location.href, kind, detail }) });
  report('load', { api: Boolean(window.orvaneDesktop) });
  let reached = 'no';
  try {
    parent.document.dispatchEvent(new CustomEvent('orvane:request', {
      detail: JSON.stringify({ id: 1, op: 'event:emit', args: { event: 'demo:echo', payload: 'forged' } }),
    }));
    reached = 'yes';
  } catch (error) {
    reached = error.name;
  }
  report('reach-parent', reached);
})();
