// Another site that pushes files at whoever opens it: as soon as it loads it
// starts downloads of its own, with no click, each in a frame of its own so
// that none cancels another, then reports how many.
(() => {
  const PUSHED = 8;
  for (let i = 0; i < PUSHED; i += 1) {
    const frame = document.createElement('iframe');
    frame.hidden = true;
    frame.src = `/files/pushed.txt?n=${i}`;
    document.body.append(frame);
  }
  fetch('/report', { method: 'POST', body: JSON.stringify({ page: location.href, kind: 'pushed', detail: PUSHED }) });
})();
