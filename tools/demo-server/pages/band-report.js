// Where the shell's band puts its controls, reported to the demo server
// whenever that changes, so that window tests can hold them against the
// window buttons they see on screen. Served to the app and to the other site.
(() => {
  const report = (detail) =>
    fetch('/report', { method: 'POST', body: JSON.stringify({ page: location.href, kind: 'band', detail }) });
  const span = (element) => {
    if (!element || getComputedStyle(element).display === 'none') return null;
    const box = element.getBoundingClientRect();
    return [Math.round(box.left), Math.round(box.right)];
  };
  const room = (side) => getComputedStyle(document.documentElement)
    .getPropertyValue(`--orvane-window-buttons-${side}`).trim();
  let last = '';
  let settling;
  const measure = () => {
    clearTimeout(settling);
    // After the sidebar's own transition has ended.
    settling = setTimeout(() => {
      const band = document.getElementById('orvane-band');
      if (!band) return;
      const detail = {
        shell: band.dataset.shell,
        buttons: { left: room('left'), right: room('right') },
        back: span(band.querySelector('[data-ob="back"]')),
        search: span(band.querySelector('[data-ob="search"]')),
        home: span(band.querySelector('[data-ob="home"]')),
        fill: span(band.querySelector('.ob-fill')),
      };
      const text = JSON.stringify(detail);
      if (text === last) return;
      last = text;
      report(detail);
    }, 400);
  };
  addEventListener('load', () => {
    measure();
    // The sidebar's state and the band's own width are attributes.
    new MutationObserver(measure).observe(document.documentElement, { attributes: true, subtree: true });
    addEventListener('resize', measure);
  });
})();
