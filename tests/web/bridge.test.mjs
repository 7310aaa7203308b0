// The page side of the bridge in a real browser engine: window.orvaneDesktop
// (bridge.js) and the Notification shim in the page's world, the forwarder
// (bridge-forwarder.js) in a script world of its own, as the shell injects
// them at document start. A stand-in for the shell plays its part of the
// token protocol: it reads what the forwarder posts to its message handler
// and calls the forwarder in its world to name the document, answer and
// deliver events.
import assert from "node:assert/strict";
import fs from "node:fs";
import { after, before, describe, test } from "node:test";

import { launchChromium, startServers } from "./fixtures.mjs";

const source = (name) => fs.readFileSync(new URL(`../../src/web/${name}`, import.meta.url), "utf8");
const FORWARDER = source("bridge-forwarder.js");
const BRIDGE = source("bridge.js");
const NOTIFICATION = source("notification.js");
const WORLD = "orvane-bridge";

// The shell's message handler as the forwarder's world sees it: each
// message posted is kept, as the shell would receive it.
const MESSAGE_HANDLER = `window.webkit = { messageHandlers: { orvane: {
  postMessage(message) { (globalThis.posted ??= []).push(structuredClone(message)); },
} } };`;

// In the page's world: every call's promise and how it settled, in the
// order the page made the calls, and every detail of the bridge's document
// events that the page can see.
const PAGE_PROBE = `(() => {
  window.settled = [];
  window.track = (promise) => {
    const index = settled.push({ state: "pending" }) - 1;
    promise.then(
      (value) => { settled[index] = { state: "resolved", value }; },
      (error) => { settled[index] = { state: "rejected", error: error.message, type: error.constructor.name }; },
    );
  };
  window.seen = [];
  for (const type of ["orvane:request", "orvane:response", "orvane:event", "orvane:ready", "orvane:renewed"]) {
    document.addEventListener(type, (event) => seen.push(String(event.detail)));
  }
})();`;

let servers;
let browser;
let APP;

before(async () => {
  servers = await startServers();
  APP = servers.origins.app;
  browser = await launchChromium();
});

after(async () => {
  await browser?.close();
  await servers?.close();
});

// A page of the app with the bridge injected, and the stand-in shell. Until
// `accept`, the document has not been named: what it sends waits.
async function open(t) {
  const context = await browser.newContext();
  t.after(() => context.close());
  const page = await context.newPage();
  page.setDefaultTimeout(10_000);
  const errors = [];
  page.on("pageerror", (error) => errors.push(error.message));
  const cdp = await context.newCDPSession(page);
  await cdp.send("Page.enable");
  for (const [script, worldName] of [
    [MESSAGE_HANDLER, WORLD],
    [FORWARDER, WORLD],
    [BRIDGE],
    [NOTIFICATION],
    [PAGE_PROBE],
  ]) {
    await cdp.send("Page.addScriptToEvaluateOnNewDocument", { source: script, worldName });
  }
  await page.goto(`${APP}/`);
  // The world the forwarder already runs in: the browser keeps one world
  // of each name in a frame.
  const { frameTree } = await cdp.send("Page.getFrameTree");
  const { executionContextId } = await cdp.send("Page.createIsolatedWorld", {
    frameId: frameTree.frame.id,
    worldName: WORLD,
  });
  const inWorld = async (expression) => {
    const { result, exceptionDetails } = await cdp.send("Runtime.evaluate", {
      expression,
      contextId: executionContextId,
      returnByValue: true,
    });
    if (exceptionDetails) throw new Error(exceptionDetails.exception?.description ?? exceptionDetails.text);
    return result.value;
  };
  const text = JSON.stringify;
  const shell = {
    accept: (token, requestBytes = 1 << 20, inFlight = 4) =>
      inWorld(`orvaneForwarder.accept(${text(token)}, ${requestBytes}, ${inFlight})`),
    reply: (token, answer) => inWorld(`orvaneForwarder.reply(${text(token)}, ${text(text(answer))})`),
    event: (token, message) => inWorld(`orvaneForwarder.event(${text(token)}, ${text(text(message))})`),
    // What the forwarder posted since the last look, each request read.
    posted: async () =>
      (await inWorld("(globalThis.posted ?? []).splice(0)")).map((m) => ({ ...m, request: JSON.parse(m.request) })),
    // The same, as the text of each request.
    postedText: async () => (await inWorld("(globalThis.posted ?? []).splice(0)")).map((m) => m.request),
  };
  const settled = () => page.evaluate(() => window.settled);
  return { page, shell, settled, errors };
}

describe("requests and answers", () => {
  test("wait for the named document, then go with its token, its origin and an id each", async (t) => {
    const { page, shell, errors } = await open(t);
    await page.evaluate(() => {
      track(orvaneDesktop.app.getName());
      track(orvaneDesktop.invoke("window:title"));
      track(orvaneDesktop.event.emit("saved", { n: 1 }));
    });
    assert.deepEqual(await shell.posted(), []);

    await shell.accept("token-1");
    assert.deepEqual(await shell.posted(), [
      { token: "token-1", origin: APP, request: { id: 1, op: "app:get-name", args: {} } },
      { token: "token-1", origin: APP, request: { id: 2, op: "window:title", args: {} } },
      { token: "token-1", origin: APP, request: { id: 3, op: "event:emit", args: { event: "saved", payload: { n: 1 } } } },
    ]);
    // Once named, a request goes at once; the id stands first, where the
    // shell reads it before anything else.
    await page.evaluate(() => track(orvaneDesktop.window.getCurrentWindow().isMaximized()));
    assert.deepEqual(await shell.postedText(), ['{"id":4,"op":"window:is-maximized","args":{}}']);
    assert.deepEqual(errors, []);
  });

  test("settle the promise of their id in any order; an answer under another token is ignored", async (t) => {
    const { page, shell, settled } = await open(t);
    await shell.accept("token-1");
    await page.evaluate(() => {
      track(orvaneDesktop.app.getVersion());
      track(orvaneDesktop.app.getName());
      track(orvaneDesktop.app.getIdentifier());
    });
    assert.equal((await shell.posted()).length, 3);

    await shell.reply("token-1", { id: 2, ok: true, value: "Orvane" });
    await shell.reply("token-1", { id: 1, ok: false, error: "not allowed" });
    // Another document's token, or none: the page never hears of it.
    await shell.reply("token-0", { id: 3, ok: true, value: "forged" });
    await shell.reply("", { id: 3, ok: true, value: "forged" });
    // A second answer to a settled id, and one to an id never sent.
    await shell.reply("token-1", { id: 2, ok: true, value: "again" });
    await shell.reply("token-1", { id: 99, ok: true, value: "stray" });
    assert.deepEqual(await settled(), [
      { state: "rejected", error: "not allowed", type: "Error" },
      { state: "resolved", value: "Orvane" },
      { state: "pending" },
    ]);
    await shell.reply("token-1", { id: 3, ok: true, value: "app.orvane.Orvane" });
    assert.deepEqual((await settled())[2], { state: "resolved", value: "app.orvane.Orvane" });

    // Nothing the page's world sees of the bridge carries the token.
    assert.equal(await page.evaluate(() => seen.some((detail) => detail.includes("token-1"))), false);
  });
});

describe("the forwarder's bounds", () => {
  test("a request longer than the shell reads is refused in the page; it takes no slot", async (t) => {
    const { page, shell, settled } = await open(t);
    await shell.accept("token-1", 64);
    await page.evaluate(() => {
      // Request text of exactly `length` characters for the next id.
      const sized = (id, length) => {
        const empty = JSON.stringify({ id, op: "x", args: { s: "" } }).length;
        return orvaneDesktop.invoke("x", { s: "a".repeat(length - empty) });
      };
      track(sized(1, 64));
      track(sized(2, 65));
      track(orvaneDesktop.invoke("y"));
    });
    const posted = await shell.postedText();
    assert.deepEqual(posted.map((request) => [JSON.parse(request).id, request.length]), [[1, 64], [3, 27]]);
    assert.deepEqual((await settled())[1], {
      state: "rejected",
      error: "the request is larger than 64 bytes",
      type: "Error",
    });
  });

  test("no more requests than the shell takes are unanswered at once; the rest wait in order", async (t) => {
    const { page, shell, settled } = await open(t);
    await shell.accept("token-1", 1 << 20, 2);
    await page.evaluate(() => {
      for (let i = 0; i < 5; i += 1) track(orvaneDesktop.invoke("op", { i }));
    });
    const ids = async () => (await shell.posted()).map((m) => [m.token, m.request.id]);
    assert.deepEqual(await ids(), [["token-1", 1], ["token-1", 2]]);
    // An answer under another token frees no slot.
    await shell.reply("token-0", { id: 1, ok: true, value: null });
    assert.deepEqual(await ids(), []);
    await shell.reply("token-1", { id: 1, ok: true, value: null });
    assert.deepEqual(await ids(), [["token-1", 3]]);

    // Named anew (back from the back/forward cache): what went under the
    // old token is never answered and no longer counts.
    await shell.accept("token-2", 1 << 20, 2);
    assert.deepEqual(await ids(), [["token-2", 4], ["token-2", 5]]);
    await shell.reply("token-1", { id: 2, ok: true, value: null });
    await shell.reply("token-2", { id: 5, ok: true, value: "five" });
    assert.deepEqual(
      (await settled()).map((s) => s.state),
      ["resolved", "pending", "pending", "pending", "resolved"],
    );
  });
});

describe("events", () => {
  test("reach the listeners of their name until they unlisten, also after the document is named anew", async (t) => {
    const { page, shell, settled } = await open(t);
    await shell.accept("token-1");
    await page.evaluate(() => {
      window.heard = [];
      window.unlisten = {};
      const listen = (name, event, handler) =>
        orvaneDesktop.event.listen(event, handler).then((stop) => { unlisten[name] = stop; });
      listen("first", "tray-action", () => { throw new Error("a listener's own fault"); });
      listen("second", "tray-action", (message) => heard.push(message));
      listen("other", "status", (message) => heard.push(message));
      track(orvaneDesktop.event.listen("status", "not a function"));
    });
    assert.deepEqual(
      (await shell.posted()).map((m) => m.request),
      [
        { id: 1, op: "event:listen", args: { event: "tray-action" } },
        { id: 2, op: "event:listen", args: { event: "tray-action" } },
        { id: 3, op: "event:listen", args: { event: "status" } },
      ],
    );
    assert.deepEqual(await settled(), [
      { state: "rejected", error: "listen needs a handler function", type: "TypeError" },
    ]);
    for (const [id, value] of [[1, 11], [2, 12], [3, 13]]) await shell.reply("token-1", { id, ok: true, value });

    await shell.event("token-1", { event: "tray-action", payload: { item: "show" } });
    await shell.event("token-0", { event: "tray-action", payload: { item: "forged" } });
    assert.deepEqual(await page.evaluate(() => heard.splice(0)), [
      { event: "tray-action", id: 12, payload: { item: "show" } },
    ]);

    // Named anew, the page asks for each listener again and keeps the new ids.
    await shell.accept("token-2");
    const renewed = await shell.posted();
    assert.deepEqual(
      renewed.map((m) => [m.token, m.request.op, m.request.args.event]),
      [
        ["token-2", "event:listen", "tray-action"],
        ["token-2", "event:listen", "tray-action"],
        ["token-2", "event:listen", "status"],
      ],
    );
    for (const [index, m] of renewed.entries()) {
      await shell.reply("token-2", { id: m.request.id, ok: true, value: 21 + index });
    }
    await shell.event("token-1", { event: "status", payload: "old token" });
    await page.evaluate(() => {
      unlisten.second();
    });
    assert.deepEqual((await shell.posted()).map((m) => m.request.args), [{ event: "tray-action", id: 22 }]);
    await page.evaluate(() => {
      unlisten.second();
    });
    assert.deepEqual(await shell.posted(), []);
    await shell.event("token-2", { event: "tray-action", payload: { item: "quit" } });
    await shell.event("token-2", { event: "status", payload: "ready" });
    assert.deepEqual(await page.evaluate(() => heard.splice(0)), [{ event: "status", id: 23, payload: "ready" }]);
  });
});

describe("the Notification shim", () => {
  test("a notification asks the shell and fires show or error with its answer", async (t) => {
    const { page, shell } = await open(t);
    await shell.accept("token-1");
    const permission = await page.evaluate(() => {
      window.fired = [];
      const notify = (title, options) => {
        const notification = new Notification(title, options);
        notification.onshow = () => fired.push(`${notification.title}: onshow`);
        notification.addEventListener("show", () => fired.push(`${notification.title}: show`));
        notification.onerror = () => fired.push(`${notification.title}: onerror`);
        return notification;
      };
      const first = notify("Build finished", { body: "All green", tag: "ci", data: { run: 7 } });
      notify("Reminder");
      return { permission: Notification.permission, tag: first.tag, data: first.data, body: first.body };
    });
    assert.deepEqual(permission, { permission: "granted", tag: "ci", data: { run: 7 }, body: "All green" });
    assert.deepEqual(
      (await shell.posted()).map((m) => m.request),
      [
        { id: 1, op: "notification:notify", args: { title: "Build finished", body: "All green" } },
        { id: 2, op: "notification:notify", args: { title: "Reminder", body: "" } },
      ],
    );
    await shell.reply("token-1", { id: 2, ok: false, error: "notifications are not allowed" });
    await shell.reply("token-1", { id: 1, ok: true, value: null });
    assert.deepEqual(await page.evaluate(() => fired), [
      "Reminder: onerror",
      "Build finished: show",
      "Build finished: onshow",
    ]);
  });

  test("requestPermission gives the shell's answer, and denied when the shell refuses", async (t) => {
    const { page, shell, settled } = await open(t);
    await shell.accept("token-1");
    await page.evaluate(() => {
      window.callbacks = [];
      track(Notification.requestPermission((answer) => callbacks.push(answer)));
      track(Notification.requestPermission());
    });
    assert.deepEqual(
      (await shell.posted()).map((m) => m.request.op),
      ["notification:request-permission", "notification:request-permission"],
    );
    await shell.reply("token-1", { id: 1, ok: true, value: "granted" });
    await shell.reply("token-1", { id: 2, ok: false, error: "no permission" });
    assert.deepEqual(await settled(), [
      { state: "resolved", value: "granted" },
      { state: "resolved", value: "denied" },
    ]);
    assert.deepEqual(await page.evaluate(() => callbacks), ["granted"]);
  });
});
