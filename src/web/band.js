// The title-bar band: a 40-pixel strip drawn across the top of every page of
// the main window. It holds the back and forward buttons and a search chip on
// the app's pages, a "Back to Orvane" button on other sites, moves the window
// when dragged, zooms it when double-clicked, and adds the browser keys the
// window otherwise lacks (reload, back, forward), in the platform's own form.
// The shell injects it before the page's own scripts, with the app origin
// written into APP_ORIGIN and the platform ("macos" or "linux") into PLATFORM.
(() => {
  "use strict";

  if (window.__orvaneBand) return;
  window.__orvaneBand = true;

  // Windows that the page opens inherit the script (a blob: attachment, for
  // example); they have no app shell to make room in. Embedded frames are part
  // of the page around them and get no band of their own.
  if (location.protocol !== "https:" && location.protocol !== "http:") return;
  if (window.top !== window) return;

  const APP_ORIGIN = "__ORVANE_APP_ORIGIN__";
  const PLATFORM = "__ORVANE_PLATFORM__";
  const MAC = PLATFORM === "macos";
  const AWAY = location.origin !== APP_ORIGIN;
  const BAND_HEIGHT = 40;

  // The window's own buttons sit over the band. The shell says how far they
  // reach in from each edge of the window in two variables of the page's
  // root; without them the band assumes macOS's traffic lights, which end at
  // x = 70 (18 inset, three 12-pixel lights, two 8-pixel gaps).
  const BUTTONS_LEFT = "--orvane-window-buttons-left";
  const BUTTONS_RIGHT = "--orvane-window-buttons-right";
  const TRAFFIC_LIGHTS_END = 70;
  // After the buttons a 10-pixel gap, then the 58-pixel button group and its
  // 10-pixel right padding; never less than the zone's own 18-pixel padding.
  function minLeft() {
    const value = parseFloat(getComputedStyle(document.documentElement).getPropertyValue(BUTTONS_LEFT));
    const buttonsEnd = Number.isFinite(value) && value >= 0 ? value : TRAFFIC_LIGHTS_END;
    return Math.max(buttonsEnd + 10, 18) + 58 + 10;
  }

  const desktop = window.orvaneDesktop;
  const appWindow =
    desktop && desktop.window && typeof desktop.window.getCurrentWindow === "function"
      ? desktop.window.getCurrentWindow()
      : null;

  // Pages of the app origin: make room for the band where the app shell is
  // mounted, and turn the flat sidebar into one surface with the band, the
  // content floating on it as an inset card.
  const SHELL_STYLE = [
    "body { padding-top: var(--orvane-band) !important; }",
    'body:has([data-slot="sidebar"]) .min-h-svh { min-height: calc(100svh - var(--orvane-band)) !important; }',
    'body:has([data-slot="sidebar"]) .min-h-dvh { min-height: calc(100dvh - var(--orvane-band)) !important; }',
    'body:has([data-slot="sidebar"]) .min-h-screen { min-height: calc(100vh - var(--orvane-band)) !important; }',
    '[data-slot="sidebar-container"] { top: var(--orvane-band) !important; bottom: 0 !important; height: auto !important; }',
    "body { background: var(--sidebar) !important; }",
    '[data-slot="sidebar-inner"] { background: var(--sidebar) !important; }',
    '[data-slot="sidebar-container"] { padding: 0 8px 8px !important; border-right: 0 !important; }',
    '[data-slot="sidebar-inset"]:has([data-slot="project-layout"]) { height: calc(100dvh - var(--orvane-band) - 8px) !important; }',
    '[data-slot="sidebar-inset"] { margin: 0 8px 8px 0 !important; border-radius: 12px !important; overflow: hidden !important; box-shadow: 0 1px 3px rgba(0, 0, 0, 0.35) !important; }',
    'body:has([data-slot="sidebar"]) [data-slot="dialog-content"].fixed, body:has([data-slot="sidebar"]) [data-slot="alert-dialog-content"] { top: calc(50% + var(--orvane-band) / 2) !important; }',
    'body:has([data-slot="sidebar"]) .fixed.inset-0:has(> [data-slot="dialog-content"]) { top: var(--orvane-band) !important; }',
    'body:has([data-slot="sidebar"]) [data-slot="dialog-content"], body:has([data-slot="sidebar"]) [data-slot="alert-dialog-content"] { max-height: calc(100dvh - var(--orvane-band) - 16px) !important; }',
    "[data-radix-popper-content-wrapper] { z-index: 2147483001 !important; }",
    'body:not(:has([data-slot="sidebar"])) { padding-top: 0 !important; }',
    'body:not(:has([data-slot="sidebar"])) #orvane-band { background: transparent; }',
  ];

  // Pages of other sites: a dark strip above the page.
  const AWAY_STYLE = [
    "body { padding-top: var(--orvane-band) !important; }",
    "#orvane-band { background: #0a0a0a !important; }",
  ];

  const BAND_STYLE = [
    `:root { --orvane-band: ${BAND_HEIGHT}px; }`,
    // Widths include padding and borders whatever the page's own default, so
    // that the zones measure the same on every site.
    "#orvane-band, #orvane-band * { box-sizing: border-box; }",
    "#orvane-band { position: fixed; top: 0; left: 0; right: 0; height: var(--orvane-band); z-index: 2147483000; display: flex; align-items: center; background: var(--sidebar, #0a0a0a); font-family: -apple-system, BlinkMacSystemFont, system-ui, sans-serif; user-select: none; -webkit-user-select: none; }",
    'body:has([data-slot$="-overlay"][data-state="open"]) #orvane-band::after { content: ""; position: absolute; inset: 0; background: rgba(0, 0, 0, 0.5); pointer-events: none; }',
    // The floor is also kept here, so that the zone follows the window buttons
    // at once when the desktop moves them.
    `#orvane-band .ob-left { flex: none; display: flex; align-items: center; width: max(var(--ob-left, 240px), calc(max(var(${BUTTONS_LEFT}, ${TRAFFIC_LIGHTS_END}px) + 10px, 18px) + 68px)); padding-left: 18px; gap: 2px; }`,
    "#orvane-band .ob-nav { display: flex; align-items: center; gap: 2px; margin-left: auto; padding-right: 10px; }",
    "#orvane-band button { width: 28px; height: 28px; border-radius: 7px; display: flex; align-items: center; justify-content: center; background: transparent; border: 0; padding: 0; cursor: default; color: var(--muted-foreground, #8b8b8b); }",
    "#orvane-band button:hover { background: var(--sidebar-accent, rgba(255,255,255,0.07)); color: var(--sidebar-accent-foreground, #ededed); }",
    "#orvane-band button:focus-visible { outline: 2px solid #7ea9f0; outline-offset: 1px; }",
    "#orvane-band button:disabled { opacity: 0.35; }",
    `#orvane-band .ob-right { flex: 1; min-width: 0; display: flex; align-items: center; padding-right: max(14px, calc(var(${BUTTONS_RIGHT}, 0px) + 10px)); gap: 0; }`,
    "#orvane-band .ob-search { display: flex; align-items: center; gap: 9px; width: 320px; max-width: 100%; height: 28px; background: var(--background, #131313); border: 1px solid var(--border, rgba(255,255,255,0.11)); border-radius: 8px; padding: 0 9px; color: var(--muted-foreground, #8b8b8b); font-size: 12.5px; cursor: text; }",
    "#orvane-band .ob-search:hover { border-color: var(--ring, rgba(255,255,255,0.2)); }",
    "#orvane-band .ob-label { flex: 1; min-width: 0; text-align: left; white-space: nowrap; overflow: hidden; text-overflow: ellipsis; }",
    "#orvane-band .ob-kbd { flex: none; white-space: nowrap; font-size: 10.5px; color: var(--muted-foreground, #8b8b8b); border: 1px solid var(--border, rgba(255,255,255,0.14)); border-radius: 3px; padding: 0 5px; }",
    "#orvane-band .ob-fill { flex: 1; align-self: stretch; }",
    '#orvane-band[data-shell="none"] .ob-nav, #orvane-band[data-shell="none"] .ob-search { display: none; }',
    '#orvane-band[data-shell="none"] .ob-left { width: auto; }',
    "#orvane-band .ob-home { display: none; width: auto; padding: 0 10px; font-size: 12.5px; }",
    '#orvane-band[data-shell="away"] .ob-search { display: none; }',
    '#orvane-band[data-shell="away"] .ob-home { display: flex; }',
  ];

  // The band's content as [tag, attributes, ...children]; a string child is
  // text. It is built with DOM calls rather than assigned as markup: sites
  // that enforce Trusted Types (sign-in pages among them) refuse markup
  // assignment, and the band would be missing exactly where it is the way
  // back to the app.
  const icon = (path) => [
    "svg",
    {
      width: "17",
      height: "17",
      viewBox: "0 0 24 24",
      fill: "none",
      stroke: "currentColor",
      "stroke-width": "2",
      "stroke-linecap": "round",
      "stroke-linejoin": "round",
    },
    ["path", { d: path }],
  ];

  const CONTENT = [
    [
      "div",
      { class: "ob-left" },
      [
        "div",
        { class: "ob-nav" },
        ["button", { type: "button", "data-ob": "back", "aria-label": "Back" }, icon("m15 18-6-6 6-6")],
        ["button", { type: "button", "data-ob": "fwd", "aria-label": "Forward" }, icon("m9 18 6-6-6-6")],
      ],
    ],
    [
      "div",
      { class: "ob-right" },
      [
        "div",
        { class: "ob-search", "data-ob": "search", role: "button", tabindex: "0" },
        [
          "svg",
          {
            width: "14",
            height: "14",
            viewBox: "0 0 24 24",
            fill: "none",
            stroke: "currentColor",
            "stroke-width": "2.2",
            "stroke-linecap": "round",
          },
          ["circle", { cx: "11", cy: "11", r: "7" }],
          ["path", { d: "m20 20-3.5-3.5" }],
        ],
        // The chip's and the button's texts are fixed by the product.
        ["span", { class: "ob-label" }, "Search sessions, agents, files\u2026"],
        ["span", { class: "ob-kbd" }, MAC ? "\u2318K" : "Ctrl K"],
      ],
      ["button", { type: "button", class: "ob-home", "data-ob": "home" }, "Back to Orvane"],
      ["div", { class: "ob-fill" }],
    ],
  ];

  const SVG_NS = "http://www.w3.org/2000/svg";
  const SVG_TAGS = new Set(["svg", "path", "circle"]);

  function element([tag, attributes, ...children]) {
    const node = SVG_TAGS.has(tag)
      ? document.createElementNS(SVG_NS, tag)
      : document.createElement(tag);
    for (const [name, value] of Object.entries(attributes)) node.setAttribute(name, value);
    for (const child of children) node.append(typeof child === "string" ? child : element(child));
    return node;
  }

  // Presses on these keep their click but never drag or zoom the window.
  const CONTROLS = 'button, [data-ob="search"]';

  const ignore = () => {};

  // The app opens its command palette from a document-level Cmd+K (Ctrl+K
  // off macOS) listener; the chip re-fires that key rather than reaching into
  // the app.
  function openPalette() {
    document.dispatchEvent(
      new KeyboardEvent("keydown", {
        key: "k",
        code: "KeyK",
        metaKey: MAC,
        ctrlKey: !MAC,
        bubbles: true,
        cancelable: true,
      }),
    );
  }

  // The band owns dragging and double-click zoom itself: the shell's own
  // drag-region handling would also react to the double click and toggle the
  // zoom twice.
  function wireDragging(band) {
    band.addEventListener("mousedown", (event) => {
      if (event.button !== 0) return;
      if (event.target.closest(CONTROLS)) {
        // The control keeps its click but not the keyboard focus: the app's
        // palette hands the focus back to whatever had it when it closes, and
        // on the band that would be out of reach of the app's arrow keys.
        event.preventDefault();
        return;
      }
      // The second press of a double click: a native drag started here can
      // swallow the release that completes the double click.
      if (event.detail !== 1) return;
      if (appWindow) appWindow.startDragging().catch(ignore);
    });
    band.addEventListener("dblclick", (event) => {
      if (event.target.closest(CONTROLS)) return;
      if (appWindow) appWindow.toggleMaximize().catch(ignore);
    });
  }

  // Signed-in and signed-out pages can be the same document of a single-page
  // app, so the mode is kept current rather than decided once.
  function syncShell(band) {
    let shell = "none";
    if (AWAY) shell = "away";
    else if (document.querySelector('[data-slot="sidebar"]')) shell = "app";
    band.setAttribute("data-shell", shell);
  }

  // The left zone follows the live sidebar so that the chip starts at the
  // content column's edge; the floor keeps the buttons clear of the window's
  // own buttons when the sidebar is collapsed.
  function syncWidth(band) {
    const gap = document.querySelector('[data-slot="sidebar-gap"]');
    const width = gap ? gap.getBoundingClientRect().width : 0;
    band.style.setProperty("--ob-left", `${Math.max(width, minLeft())}px`);
  }

  function build() {
    if (document.getElementById("orvane-band")) return;

    const style = document.createElement("style");
    style.id = "orvane-band-style";
    style.textContent = (AWAY ? AWAY_STYLE : SHELL_STYLE).concat(BAND_STYLE).join("\n");
    document.head.appendChild(style);

    const band = document.createElement("div");
    band.id = "orvane-band";
    band.append(...CONTENT.map(element));
    document.body.appendChild(band);

    band.querySelector('[data-ob="back"]').addEventListener("click", () => history.back());
    band.querySelector('[data-ob="fwd"]').addEventListener("click", () => history.forward());
    // The app root rather than back in history: going back from a sign-in
    // page lands on the redirect that sent the member there.
    band.querySelector('[data-ob="home"]').addEventListener("click", () => location.assign(APP_ORIGIN));
    const search = band.querySelector('[data-ob="search"]');
    search.addEventListener("click", openPalette);
    search.addEventListener("keydown", (event) => {
      if (event.key !== "Enter" && event.key !== " ") return;
      event.preventDefault();
      openPalette();
    });

    wireDragging(band);
    syncShell(band);
  }

  function start() {
    build();
    const band = document.getElementById("orvane-band");
    if (!band) return;

    // Another site's mode never changes and its layout is not ours to follow.
    if (AWAY) {
      syncShell(band);
      syncWidth(band);
      return;
    }

    // One resize observer, moved to the current sidebar-gap element whenever
    // the app replaces it.
    const resizeObserver =
      typeof ResizeObserver === "function" ? new ResizeObserver(() => syncWidth(band)) : null;
    let tracked = null;
    const retrack = () => {
      syncShell(band);
      syncWidth(band);
      const gap = document.querySelector('[data-slot="sidebar-gap"]');
      if (resizeObserver && gap !== tracked) {
        if (tracked) resizeObserver.unobserve(tracked);
        if (gap) resizeObserver.observe(gap);
        tracked = gap;
      }
    };
    retrack();
    new MutationObserver(retrack).observe(document.body, { childList: true, subtree: true });
  }

  // The browser keys, as each platform has them: Cmd+R, Cmd+[ and Cmd+] on
  // macOS; Ctrl+R or F5, Alt+Left or Ctrl+[, and Alt+Right or Ctrl+]
  // elsewhere. Only the exact chord counts: with another modifier held the
  // key is not ours.
  const CHORD_KEYS = new Map([["r", "reload"], ["[", "back"], ["]", "forward"]]);
  const ARROW_KEYS = new Map([["ArrowLeft", "back"], ["ArrowRight", "forward"]]);
  function browserKey({ key, metaKey: meta, ctrlKey: ctrl, altKey: alt, shiftKey: shift }) {
    if (shift) return undefined;
    if (MAC) return meta && !ctrl && !alt ? CHORD_KEYS.get(key) : undefined;
    if (meta) return undefined;
    if (ctrl && !alt) return CHORD_KEYS.get(key);
    if (alt && !ctrl) return ARROW_KEYS.get(key);
    if (!ctrl && !alt && key === "F5") return "reload";
    return undefined;
  }

  const ACTIONS = {
    reload: () => location.reload(),
    back: () => history.back(),
    forward: () => history.forward(),
  };

  // The window has no menu items for these keys and the app binds none of
  // them; listening in the bubble phase leaves any key the page claims (by
  // cancelling it) to the page.
  window.addEventListener("keydown", (event) => {
    if (event.defaultPrevented) return;
    const action = browserKey(event);
    if (!action) return;
    event.preventDefault();
    ACTIONS[action]();
  });

  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", start);
  else start();
})();
