// Shared set-up of the page tests: two loopback origins serving small fixture
// pages, Debian's headless Chromium, and for the band's tests the band script
// as the shell injects it and a recording stand-in for the shell's page-side
// API.
import fs from "node:fs";
import http from "node:http";
import { chromium } from "playwright-core";

const BAND_SOURCE = new URL("../../src/web/band.js", import.meta.url);
const ORIGIN_LITERAL = '"__ORVANE_APP_ORIGIN__"';
const PLATFORM_LITERAL = '"__ORVANE_PLATFORM__"';

// The same replacements the shell makes: each quoted placeholder becomes its
// value as a JSON string literal. The platform is "macos" or "linux".
export function bandScript(appOrigin, platform = "macos") {
  let text = fs.readFileSync(BAND_SOURCE, "utf8");
  for (const [literal, value] of [[PLATFORM_LITERAL, platform], [ORIGIN_LITERAL, appOrigin]]) {
    if (text.split(literal).length !== 2) throw new Error(`band.js must hold ${literal} exactly once`);
    text = text.replace(literal, () => JSON.stringify(value));
  }
  return text;
}

// Stands in for the shell's page-side API: records the two window calls and
// refuses both, as the shell does when a permission is missing, so that an
// unhandled refusal would show up in `unhandled`.
export const PAGE_API = `(() => {
  window.desktopCalls = [];
  window.unhandled = [];
  window.addEventListener("unhandledrejection", (event) => window.unhandled.push(String(event.reason)));
  const refused = (name) => () => {
    window.desktopCalls.push(name);
    return Promise.reject(new Error(name + " refused"));
  };
  window.orvaneDesktop = {
    window: {
      getCurrentWindow: () => ({
        label: "main",
        startDragging: refused("startDragging"),
        toggleMaximize: refused("toggleMaximize"),
      }),
    },
  };
})();`;

// Counts resize observers and keeps the set of elements they observe, to
// check that the band keeps one observer on the current sidebar gap.
export const RESIZE_OBSERVER_PROBE = `(() => {
  const Native = window.ResizeObserver;
  window.resizeProbe = { created: 0, observed: new Set() };
  window.ResizeObserver = class extends Native {
    constructor(callback) { super(callback); window.resizeProbe.created += 1; }
    observe(element, options) { window.resizeProbe.observed.add(element); super.observe(element, options); }
    unobserve(element) { window.resizeProbe.observed.delete(element); super.unobserve(element); }
  };
})();`;

// Every fixture page records the Cmd+K and Ctrl+K keydowns that reach the
// document (the app's palette shortcut) and, after the band's own handler,
// every keydown that reaches the window with whether it had been cancelled.
const RECORDER = `
  window.palette = [];
  document.addEventListener("keydown", (event) => {
    if (!(event.metaKey || event.ctrlKey) || event.key !== "k") return;
    window.palette.push({ key: event.key, code: event.code, metaKey: event.metaKey, ctrlKey: event.ctrlKey,
                          bubbles: event.bubbles, cancelable: event.cancelable,
                          onDocument: event.target === document });
  });
  window.keys = [];
  window.addEventListener("keydown", (event) => window.keys.push({ key: event.key, cancelled: event.defaultPrevented }));
`;

// The app's page claims the browser keys of both platforms for itself.
const CLAIM_KEYS = `
  document.addEventListener("keydown", (event) => {
    if (["r", "[", "]", "F5", "ArrowLeft", "ArrowRight"].includes(event.key)) event.preventDefault();
  });
`;

// The room the shell says its window buttons take from each edge, as the
// two variables it puts on the page's root.
function windowButtons(query) {
  if (!query.has("buttons")) return "";
  const [left, right] = query.get("buttons").split(",").map(Number);
  return `<style>:root { --orvane-window-buttons-left: ${left}px; --orvane-window-buttons-right: ${right}px; }</style>`;
}

// The app's layout classes and theme, as far as the band depends on them: its
// base styles (border-box sizing, no default margins), the page shell sized by the viewport,
// the sidebar container fixed to the viewport's full height, and the theme
// variables.
const APP_HEAD = `<style>
  *, ::before, ::after { box-sizing: border-box; margin: 0; }
  :root { --sidebar: rgb(17, 24, 39); --background: rgb(3, 7, 18); --border: rgb(55, 65, 81); }
  body { margin: 0; background: white; }
  .flex { display: flex; }
  .min-h-svh { min-height: 100svh; }
  [data-slot="sidebar-gap"] { height: 1px; }
  [data-slot="sidebar-container"] { position: fixed; top: 0; bottom: 0; left: 0; height: 100svh; border-right: 1px solid gray; }
  [data-slot="sidebar-inset"] { flex: 1; background: white; }
</style>`;

export function appShell(gap) {
  return `<div data-slot="sidebar-wrapper" class="flex min-h-svh">
  <div data-slot="sidebar">
    <div data-slot="sidebar-gap" style="width: ${gap}px"></div>
    <div data-slot="sidebar-container" style="width: ${gap}px"><div data-slot="sidebar-inner">Sessions</div></div>
  </div>
  <main data-slot="sidebar-inset"><input id="field" aria-label="Message"><p>Content</p></main>
</div>`;
}

const SIGNED_OUT = `<div class="min-h-svh"><h1>Sign in</h1><input id="field" aria-label="Email"></div>`;

function html(title, head, body, script = "") {
  return `<!doctype html><html><head><meta charset="utf-8"><title>${title}</title>${head}
<script>${RECORDER}${script}</script></head><body>${body}</body></html>`;
}

function fixture(url, origins) {
  const query = url.searchParams;
  switch (url.pathname) {
    case "/":
      return html("Orvane", APP_HEAD, "<h1>Home</h1>");
    case "/app":
      return html("App", APP_HEAD + windowButtons(query), appShell(Number(query.get("gap") ?? 260)),
                  query.has("claim") ? CLAIM_KEYS : "");
    case "/signed-out":
      return html("Signed out", APP_HEAD, SIGNED_OUT);
    case "/spa":
      // One document that signs in and out by swapping what is mounted.
      return html("SPA", APP_HEAD, `<div id="root">${SIGNED_OUT}</div>`, `
        window.signIn = () => { document.getElementById("root").innerHTML = ${JSON.stringify(appShell(260))}; };
        window.signOut = () => { document.getElementById("root").innerHTML = ${JSON.stringify(SIGNED_OUT)}; };`);
    case "/frames":
      return html("Frames", APP_HEAD, `${appShell(260)}
        <iframe id="same" src="${origins.app}/app?gap=260"></iframe>
        <iframe id="other" src="${origins.other}/away"></iframe>`);
    case "/away":
      // Another site with a sidebar colour of its own (the band stays dark)
      // and the browser's default box sizing.
      return html("Sign in with Example",
                  "<style>:root { --sidebar: rgb(200, 0, 0); } body { margin: 0; }</style>" + windowButtons(query),
                  "<h1>Sign in</h1>");
    default:
      return null;
  }
}

async function listen(handler) {
  const server = http.createServer(handler);
  await new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(0, "127.0.0.1", resolve);
  });
  return server;
}

// Two origins on loopback: the app at 127.0.0.1:<port> and another site at
// localhost:<other port>, both serving the fixture pages.
export async function startServers() {
  const origins = {};
  const handler = (request, response) => {
    const url = new URL(request.url, "http://fixture");
    const body = fixture(url, origins);
    response.writeHead(body === null ? 404 : 200, {
      "content-type": "text/html; charset=utf-8",
      "cache-control": "no-store",
      // As sign-in pages of large sites do: no markup assignment from scripts.
      ...(url.searchParams.has("trusted-types") && {
        "content-security-policy": "require-trusted-types-for 'script'",
      }),
    });
    response.end(body ?? "not found");
  };
  const app = await listen(handler);
  const other = await listen(handler);
  origins.app = `http://127.0.0.1:${app.address().port}`;
  origins.other = `http://localhost:${other.address().port}`;
  const close = async () => {
    for (const server of [app, other]) {
      server.closeAllConnections();
      await new Promise((resolve) => server.close(resolve));
    }
  };
  return { origins, close };
}

// Debian's Chromium, headless; Playwright gives it a fresh profile folder of
// its own and removes it on close.
export function launchChromium() {
  return chromium.launch({
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: [
      "--headless",
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
}
