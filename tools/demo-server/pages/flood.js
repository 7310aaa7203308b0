// Another site's page that floods the shell's bridge without a click: as
// many requests of 1 MiB as it can hand over for a few seconds, straight to
// the shell's forwarder as any page script can. It reports how many it sent
// and how many were answered by then.
(() => {
  const report = (kind, detail) =>
    fetch('/report', { method: 'POST', body: JSON.stringify({ page: location.href, kind, detail }) });
  const ID = 900000001;
  const request = `{"id":${ID},"op":"window:is-maximized","args":{"pad":"${'x'.repeat(1024 * 1024 - 80)}"}}`;
  let answered = 0;
  let error = null;
  document.addEventListener('orvane:response', (e) => {
    const answer = JSON.parse(e.detail);
    if (answer.id !== ID) return;
    answered += 1;
    error = answer.error ?? null;
  });
  const start = performance.now();
  let sent = 0;
  while (sent < 1300 && performance.now() - start < 8000) {
    document.dispatchEvent(new CustomEvent('orvane:request', { detail: request }));
    sent += 1;
  }
  report('flood', { sent, answered, error });
})();
