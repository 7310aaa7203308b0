// The title-bar band in a real browser engine: Debian's headless Chromium,
// fixture pages on two loopback origins, the band injected at document start
// after a recording stand-in for the shell's page-side API.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";

import {
  bandScript,
  launchChromium,
  PAGE_API,
  RESIZE_OBSERVER_PROBE,
  startServers,
} from "./fixtures.mjs";

let servers;
let browser;
let APP;
let OTHER;

before(async () => {
  servers = await startServers();
  ({ app: APP, other: OTHER } = servers.origins);
  browser = await launchChromium();
});

after(async () => {
  await browser?.close();
  await servers?.close();
});

// A fresh browser context with the page-side API (or a replacement for it)
// and the band injected into every document, one page, and the page errors.
async function open(t, url, { pageApi = PAGE_API, probeResize = false, platform = "macos" } = {}) {
  const context = await browser.newContext();
  t.after(() => context.close());
  for (const content of [pageApi, probeResize && RESIZE_OBSERVER_PROBE, bandScript(APP, platform)]) {
    if (content) await context.addInitScript({ content });
  }
  const page = await context.newPage();
  page.setDefaultTimeout(10_000);
  const errors = [];
  page.on("pageerror", (error) => errors.push(error.message));
  if (url) await page.goto(url.includes(":") ? url : APP + url);
  return { context, page, errors };
}

// The band's visible state, as the member would see it.
function bandState(page) {
  return page.evaluate(() => {
    const band = document.getElementById("orvane-band");
    const display = (selector) => getComputedStyle(band.querySelector(selector)).display;
    return {
      bands: document.querySelectorAll("#orvane-band").length,
      shell: band.dataset.shell,
      bodyPadding: getComputedStyle(document.body).paddingTop,
      background: getComputedStyle(band).backgroundColor,
      rect: (({ top, left, width, height }) => ({ top, left, width, height }))(band.getBoundingClientRect()),
      nav: display(".ob-nav"),
      chip: display(".ob-search"),
      home: display(".ob-home"),
      obLeft: band.style.getPropertyValue("--ob-left"),
      leftWidth: band.querySelector(".ob-left").getBoundingClientRect().width,
      scrolls: document.documentElement.scrollHeight > innerHeight,
    };
  });
}

const calls = (page) => page.evaluate(() => window.desktopCalls.splice(0));

async function centre(page, selector) {
  const box = await page.locator(selector).boundingBox();
  return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
}

// Runs `action` and checks that the page neither navigated nor reloaded.
async function expectStays(page, action) {
  const url = page.url();
  await page.evaluate(() => {
    window.stays = true;
  });
  await action();
  await page.waitForTimeout(300);
  assert.equal(page.url(), url);
  assert.equal(await page.evaluate(() => window.stays), true, "the document was replaced");
}

describe("modes", () => {
  test("an app page with the sidebar: padded, the content an inset card, the chip shown", async (t) => {
    const { page, errors } = await open(t, "/app?gap=260");
    const { obLeft, leftWidth, ...state } = await bandState(page); // widths: see "left zone"
    assert.deepEqual(
      state,
      {
        bands: 1,
        shell: "app",
        bodyPadding: "40px",
        background: "rgb(17, 24, 39)", // the app's --sidebar
        rect: { top: 0, left: 0, width: 1280, height: 40 },
        nav: "flex",
        chip: "flex",
        home: "none",
        scrolls: false, // the viewport-tall page shell was shortened by the band
      },
    );
    const layout = await page.evaluate(() => {
      const slot = (name) => document.querySelector(`[data-slot="${name}"]`);
      const container = slot("sidebar-container").getBoundingClientRect();
      const inset = getComputedStyle(slot("sidebar-inset"));
      const controls = [...document.querySelectorAll("#orvane-band [data-ob]")];
      return {
        container: { top: container.top, bottom: container.bottom },
        inset: { margin: inset.margin, radius: inset.borderRadius, overflow: inset.overflow },
        chipLeft: document.querySelector("#orvane-band .ob-search").getBoundingClientRect().left,
        controls: controls.map((e) => [e.dataset.ob, e.getAttribute("aria-label") ?? e.textContent]),
      };
    });
    assert.deepEqual(layout, {
      container: { top: 40, bottom: 720 },
      inset: { margin: "0px 8px 8px 0px", radius: "12px", overflow: "hidden" },
      chipLeft: 260,
      controls: [
        ["back", "Back"],
        ["fwd", "Forward"],
        ["search", "Search sessions, agents, files\u2026\u2318K"],
        ["home", "Back to Orvane"],
      ],
    });
    assert.deepEqual(errors, []);
  });

  test("a signed-out app page: unpadded, a transparent strip without controls that still drags", async (t) => {
    const { page } = await open(t, "/signed-out");
    const state = await bandState(page);
    assert.equal(state.shell, "none");
    assert.equal(state.bodyPadding, "0px");
    assert.equal(state.background, "rgba(0, 0, 0, 0)");
    assert.deepEqual([state.nav, state.chip, state.home], ["none", "none", "none"]);
    assert.equal(state.leftWidth, 18); // only its padding: the zone shrank to its content
    // The viewport-tall page is not shortened: no band-tall strip under it.
    assert.equal(await page.evaluate(() => document.querySelector(".min-h-svh").offsetHeight), 720);
    await page.mouse.click(640, 20);
    assert.deepEqual(await calls(page), ["startDragging"]);
  });

  test("another site: a dark padded band with back, forward and a way back to the app", async (t) => {
    const { page } = await open(t, `${OTHER}/away`, { probeResize: true });
    const state = await bandState(page);
    assert.equal(state.shell, "away");
    assert.equal(state.bodyPadding, "40px");
    assert.equal(state.background, "rgb(10, 10, 10)"); // not the site's own --sidebar
    assert.deepEqual([state.nav, state.chip, state.home], ["flex", "none", "flex"]);
    assert.equal(state.obLeft, "148px");
    assert.equal(await page.evaluate(() => window.resizeProbe.created), 0); // nothing to follow here
    assert.equal(await page.locator("#orvane-band .ob-home").textContent(), "Back to Orvane");
    // The same on a site that enforces Trusted Types.
    const strict = (await open(t, `${OTHER}/away?trusted-types`)).page;
    assert.deepEqual(await bandState(strict), state);

    await page.locator("#orvane-band .ob-home").click();
    await page.waitForURL(`${APP}/`);
    await page.goBack(); // a new history entry, not a replacement
    assert.equal(page.url(), `${OTHER}/away`);
  });

  test("a single-page app switches between app and none as the sidebar mounts and unmounts", async (t) => {
    const { page } = await open(t, "/spa");
    const shellIs = (mode, padding) =>
      page.waitForFunction(
        ([m, p]) =>
          document.getElementById("orvane-band").dataset.shell === m &&
          getComputedStyle(document.body).paddingTop === p,
        [mode, padding],
      );
    await shellIs("none", "0px");
    await page.evaluate(() => window.signIn());
    await shellIs("app", "40px");
    assert.equal((await bandState(page)).obLeft, "260px");
    await page.evaluate(() => window.signOut());
    await shellIs("none", "0px");
    assert.equal((await bandState(page)).bands, 1);
  });
});

describe("left zone", () => {
  test("is as wide as the sidebar gap, and at least 148 pixels", async (t) => {
    for (const [gap, width] of [
      [48, 148], // a collapsed sidebar
      [260, 260],
    ]) {
      const { page } = await open(t, `/app?gap=${gap}`);
      const state = await bandState(page);
      assert.equal(state.obLeft, `${width}px`, `gap ${gap}`);
      assert.equal(state.leftWidth, width, `gap ${gap}`);
    }
  });

  test("follows a resize of the gap and its replacement, with one resize observer", async (t) => {
    const { page } = await open(t, "/app?gap=260", { probeResize: true });
    const obLeftIs = (value) =>
      page.waitForFunction(
        (v) => document.getElementById("orvane-band").style.getPropertyValue("--ob-left") === v,
        value,
      );
    const resizeGap = (width) =>
      page.evaluate((w) => {
        document.querySelector('[data-slot="sidebar-gap"]').style.width = `${w}px`;
      }, width);

    // A style change is no child-list mutation: only the resize observer sees it.
    await resizeGap(300);
    await obLeftIs("300px");

    await page.evaluate(() => {
      const fresh = document.createElement("div");
      fresh.dataset.slot = "sidebar-gap";
      fresh.style.cssText = "width: 200px; height: 1px";
      document.querySelector('[data-slot="sidebar-gap"]').replaceWith(fresh);
    });
    await obLeftIs("200px");
    await resizeGap(220); // seen only if the observer moved to the new element
    await obLeftIs("220px");
    assert.deepEqual(
      await page.evaluate(() => {
        const { created, observed } = window.resizeProbe;
        const gap = document.querySelector('[data-slot="sidebar-gap"]');
        return { created, observed: observed.size, current: observed.has(gap) };
      }),
      { created: 1, observed: 1, current: true },
    );
  });
});

describe("input", () => {
  test("band controls keep the focus and start no drag; a click on the chip opens the palette once", async (t) => {
    const { page } = await open(t, "/app?gap=260");
    // Record what the buttons do instead of leaving the page.
    await page.evaluate(() => {
      window.moves = [];
      history.back = () => window.moves.push("back");
      history.forward = () => window.moves.push("forward");
    });
    await page.focus("#field");
    for (const selector of ['[data-ob="back"]', '[data-ob="fwd"]', '[data-ob="search"]']) {
      const { x, y } = await centre(page, `#orvane-band ${selector}`);
      await page.mouse.click(x, y);
      assert.equal(await page.evaluate(() => document.activeElement.id), "field", selector);
    }
    assert.deepEqual(await calls(page), []);
    assert.deepEqual(await page.evaluate(() => window.moves), ["back", "forward"]);
    assert.deepEqual(await page.evaluate(() => window.palette), [
      { key: "k", code: "KeyK", metaKey: true, ctrlKey: false, bubbles: true, cancelable: true, onDocument: true },
    ]);
  });

  test("a primary press on free band area starts one drag, other mouse buttons none; refusals stay quiet", async (t) => {
    const { page } = await open(t, "/app?gap=260");
    const fill = await centre(page, "#orvane-band .ob-fill");
    await page.mouse.click(fill.x, fill.y);
    assert.deepEqual(await calls(page), ["startDragging"]);
    await page.mouse.click(40, 20); // the left zone, under the traffic lights
    assert.deepEqual(await calls(page), ["startDragging"]);
    await page.mouse.click(fill.x, fill.y, { button: "right" });
    await page.mouse.click(fill.x, fill.y, { button: "middle" });
    assert.deepEqual(await calls(page), []);
    assert.deepEqual(await page.evaluate(() => window.unhandled), []);
  });

  test("a double click zooms once on free area and not at all on a control", async (t) => {
    const { page } = await open(t, "/app?gap=260");
    for (const [target, expected] of [
      ["#orvane-band .ob-fill", ["startDragging", "toggleMaximize"]],
      ['#orvane-band [data-ob="fwd"]', []],
      ['#orvane-band [data-ob="search"] .ob-kbd', []],
    ]) {
      const { x, y } = await centre(page, target);
      await page.mouse.dblclick(x, y);
      assert.deepEqual(await calls(page), expected, target);
    }
  });

  test("Enter and Space on the focused chip open the palette as Cmd+K does", async (t) => {
    const { page } = await open(t, "/app?gap=260");
    await page.focus('#orvane-band [data-ob="search"]');
    await page.keyboard.press("Enter");
    await page.keyboard.press("Space");
    const cmdK = { key: "k", code: "KeyK", metaKey: true, ctrlKey: false, bubbles: true, cancelable: true,
                   onDocument: true };
    assert.deepEqual(await page.evaluate(() => window.palette), [cmdK, cmdK]);
    const keys = await page.evaluate(() => window.keys.filter((k) => k.key !== "k"));
    assert.deepEqual(keys, [
      { key: "Enter", cancelled: true },
      { key: " ", cancelled: true }, // no page scroll
    ]);
  });

  test("Cmd+[, Cmd+] and Cmd+R go back, go forward and reload", async (t) => {
    const { page } = await open(t, "/app?gap=260&n=1");
    await page.goto(`${APP}/app?gap=260&n=2`);
    await page.keyboard.press("Meta+BracketLeft");
    await page.waitForURL(/n=1$/);
    await page.keyboard.press("Meta+BracketRight");
    await page.waitForURL(/n=2$/);
    await page.evaluate(() => {
      window.before = true;
    });
    await Promise.all([page.waitForEvent("load"), page.keyboard.press("Meta+KeyR")]);
    assert.equal(await page.evaluate(() => window.before), undefined);
    assert.equal(page.url(), `${APP}/app?gap=260&n=2`);
  });

  test("keys the page cancelled, and Cmd with Shift, Control or Alt, do nothing", async (t) => {
    const press = (key) => (page) => page.keyboard.press(key);
    // Shift with Caps Lock on: the key is "r" with Shift held, which needs
    // the engine's own input call.
    const shiftedLowerR = async (page) => {
      const cdp = await page.context().newCDPSession(page);
      for (const type of ["keyDown", "keyUp"]) {
        await cdp.send("Input.dispatchKeyEvent", {
          type,
          key: "r",
          code: "KeyR",
          windowsVirtualKeyCode: 82,
          modifiers: 4 | 8, // Meta, Shift
        });
      }
    };
    for (const [path, keys] of [
      ["/app?gap=260&claim", { "Meta+KeyR": press("Meta+KeyR"), "Meta+[": press("Meta+BracketLeft"),
                               "Meta+]": press("Meta+BracketRight") }],
      ["/app?gap=260", { "Meta+Shift+KeyR": press("Meta+Shift+KeyR"), "Meta+Shift+r": shiftedLowerR,
                         "Control+Meta+[": press("Control+Meta+BracketLeft"),
                         "Alt+Meta+]": press("Alt+Meta+BracketRight") }],
    ]) {
      // History on both sides, so that back and forward have somewhere to go.
      const { page } = await open(t, "/signed-out");
      await page.goto(APP + path);
      await page.goto(`${APP}/`);
      await page.goBack();
      for (const [name, action] of Object.entries(keys)) {
        await expectStays(page, () => action(page));
        const last = await page.evaluate(() => window.keys.at(-1));
        // The page's own listener ran after the band's: the band left the key alone.
        if (!path.endsWith("claim")) assert.equal(last.cancelled, false, name);
      }
    }
  });
});

describe("window buttons", () => {
  // Where the band's controls and its drag area are, against the room the
  // shell says the window buttons take.
  const geometry = (page) =>
    page.evaluate(() => {
      const rect = (selector) => {
        const box = document.querySelector(`#orvane-band ${selector}`).getBoundingClientRect();
        return { left: box.left, right: box.right };
      };
      return { back: rect('[data-ob="back"]'), fwd: rect('[data-ob="fwd"]'), fill: rect(".ob-fill") };
    });

  test("controls keep 10 pixels clear of the buttons on either side, on app pages and other sites", async (t) => {
    for (const [path, buttons, backLeft, fillRight] of [
      // Without the shell's values: macOS's traffic lights, ending at 70.
      ["/app?gap=0", null, 80, 1280 - 14],
      [`${OTHER}/away`, null, 80, 1280 - 14],
      ["/app?gap=0", [120, 0], 130, 1280 - 14],
      [`${OTHER}/away`, [120, 0], 130, 1280 - 14],
      // Buttons on the right: the left zone keeps its own padding.
      ["/app?gap=0", [0, 110], 18, 1280 - 120],
      [`${OTHER}/away`, [0, 110], 18, 1280 - 120],
    ]) {
      const url = buttons ? `${path}${path.includes("?") ? "&" : "?"}buttons=${buttons}` : path;
      const { page } = await open(t, url);
      const { back, fwd, fill } = await geometry(page);
      assert.equal(back.left, backLeft, url);
      assert.equal(fwd.left, back.right + 2, url);
      assert.equal(fill.right, fillRight, url);
    }
  });

  test("a sidebar wider than the buttons' floor sets the zone; a move of the buttons is followed at once", async (t) => {
    const { page } = await open(t, "/app?gap=0&buttons=120,0");
    assert.equal((await bandState(page)).leftWidth, 198);
    // No change to the page's elements: the style alone follows the new value.
    await page.evaluate(() =>
      document.documentElement.style.setProperty("--orvane-window-buttons-left", "200px"));
    assert.equal((await bandState(page)).leftWidth, 278);
    const wide = (await open(t, "/app?gap=300&buttons=120,0")).page;
    assert.equal((await bandState(wide)).leftWidth, 300);
  });
});

describe("Linux keys", () => {
  test("Ctrl+[ and Alt+Left go back, Ctrl+] and Alt+Right forward, Ctrl+R and F5 reload", async (t) => {
    const { page } = await open(t, "/app?gap=260&n=1", { platform: "linux" });
    await page.goto(`${APP}/app?gap=260&n=2`);
    for (const [back, forward] of [["Control+BracketLeft", "Control+BracketRight"], ["Alt+ArrowLeft", "Alt+ArrowRight"]]) {
      await page.keyboard.press(back);
      await page.waitForURL(/n=1$/);
      await page.keyboard.press(forward);
      await page.waitForURL(/n=2$/);
    }
    for (const key of ["Control+KeyR", "F5"]) {
      await page.evaluate(() => {
        window.before = true;
      });
      await Promise.all([page.waitForEvent("load"), page.keyboard.press(key)]);
      assert.equal(await page.evaluate(() => window.before), undefined, key);
    }
  });

  test("macOS chords, extra modifiers and keys the page cancelled do nothing", async (t) => {
    for (const [path, keys] of [
      ["/app?gap=260&claim", ["Control+KeyR", "F5", "Control+BracketLeft", "Alt+ArrowLeft", "Alt+ArrowRight"]],
      ["/app?gap=260", ["Meta+KeyR", "Meta+BracketLeft", "Control+Shift+KeyR", "Control+Alt+BracketLeft",
                        "Shift+F5", "Control+F5", "Alt+Shift+ArrowRight", "Meta+Alt+ArrowLeft"]],
    ]) {
      const { page } = await open(t, "/signed-out", { platform: "linux" });
      await page.goto(APP + path);
      await page.goto(`${APP}/`);
      await page.goBack();
      for (const key of keys) {
        await expectStays(page, () => page.keyboard.press(key));
        const last = await page.evaluate(() => window.keys.at(-1));
        if (!path.endsWith("claim")) assert.equal(last.cancelled, false, key);
      }
    }
  });

  test("the chip reads Ctrl K and opens the palette with Ctrl+K", async (t) => {
    const { page } = await open(t, "/app?gap=260", { platform: "linux" });
    assert.equal(await page.textContent("#orvane-band .ob-kbd"), "Ctrl K");
    const { x, y } = await centre(page, '#orvane-band [data-ob="search"]');
    await page.mouse.click(x, y);
    await page.focus('#orvane-band [data-ob="search"]');
    await page.keyboard.press("Enter");
    const ctrlK = { key: "k", code: "KeyK", metaKey: false, ctrlKey: true, bubbles: true, cancelable: true,
                    onDocument: true };
    assert.deepEqual(await page.evaluate(() => window.palette), [ctrlK, ctrlK]);
  });
});

describe("documents without a band", () => {
  test("a second injection draws no second band", async (t) => {
    const { page } = await open(t, "/app?gap=260", { probeResize: true });
    const count = () =>
      page.evaluate(() => document.querySelectorAll("#orvane-band, #orvane-band-style").length);
    await page.addScriptTag({ content: bandScript(APP) });
    assert.equal(await count(), 2);
    // The second run stopped at once: no second set of observers either.
    assert.equal(await page.evaluate(() => window.resizeProbe.created), 1);

    // Even past the guard, the band is built once per document.
    await page.evaluate(() => delete window.__orvaneBand);
    await page.addScriptTag({ content: bandScript(APP) });
    assert.equal(await count(), 2);
  });

  test("blob:, data: and about: documents get no band and no key handler", async (t) => {
    const { page } = await open(t, "/app?gap=260");
    const [blob] = await Promise.all([
      page.waitForEvent("popup"),
      page.evaluate(() => {
        const attachment = new Blob(["<p>attachment</p>"], { type: "text/html" });
        window.open(URL.createObjectURL(attachment));
      }),
    ]);
    await blob.waitForLoadState();
    // The blob document shares the app's origin: only its protocol keeps the band out.
    assert.equal(await blob.evaluate(() => location.origin), APP);

    const data = (await open(t, "data:text/html,<p>data</p>")).page;
    const about = (await open(t, "about:blank")).page;
    for (const [name, doc] of [["blob", blob], ["data", data], ["about", about]]) {
      const state = await doc.evaluate(() => {
        window.seen = [];
        window.addEventListener("keydown", (event) => event.key === "r" && window.seen.push(event.defaultPrevented));
        return {
          ran: window.__orvaneBand,
          band: document.querySelector("#orvane-band, #orvane-band-style"),
        };
      });
      assert.deepEqual(state, { ran: true, band: null }, name);
      await doc.keyboard.press("Meta+KeyR");
      assert.deepEqual(await doc.evaluate(() => window.seen), [false], name);
    }
  });

  test("frames inside a page get no band", async (t) => {
    const { page } = await open(t, "/frames");
    const frames = page.frames().filter((frame) => frame !== page.mainFrame());
    assert.deepEqual(frames.map((frame) => new URL(frame.url()).origin).sort(), [APP, OTHER].sort());
    for (const frame of frames) {
      assert.equal(await frame.evaluate(() => document.querySelector("#orvane-band, #orvane-band-style")), null);
    }
    assert.equal((await bandState(page)).bands, 1);
  });

  test("without the page-side API, presses and double clicks on the band do nothing and raise nothing", async (t) => {
    for (const pageApi of [null, "window.orvaneDesktop = {};", "window.orvaneDesktop = { window: {} };"]) {
      const { page, errors } = await open(t, "/app?gap=260", { pageApi });
      const fill = await centre(page, "#orvane-band .ob-fill");
      await page.mouse.click(fill.x, fill.y);
      await page.mouse.dblclick(fill.x, fill.y);
      assert.equal((await bandState(page)).shell, "app", String(pageApi));
      assert.deepEqual(errors, [], String(pageApi));
    }
  });
});
