// The page in Chromium against a real development host: every route, a live
// session, history, the word list, every setting, the level check, a custom
// sound, model download and deletion, and a backend failure shown as is.
import assert from "node:assert/strict";
import { mkdirSync, rmSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import {
  commandsSent,
  go,
  holdReplies,
  installSparseModel,
  launchBrowser,
  microphoneRecorders,
  openPage,
  pageSuite,
  playTone,
  rebuilt,
  say,
  shot,
  startDevhost,
  startModelServer,
  tempDir,
  textOf,
  toastAfter,
  waitFor,
  waitForAnswer,
  waitForGone,
  waitForShown,
  waitForToast,
  waitInPage,
  writeScript,
  writeWav,
} from "./harness.mjs";

// How long the page gathers a slider's key presses before it saves them.
const KEY_GATHER_MS = 500;
const CREAM = "rgb(251, 243, 230)";
const INK = "rgb(28, 18, 16)";
const INK_DEEP = "rgb(13, 9, 8)";

async function colours(page) {
  return page.evaluate(() => ({
    app: getComputedStyle(document.getElementById("app")).backgroundColor,
    titlebar: getComputedStyle(document.getElementById("titlebar")).backgroundColor,
    sidebar: getComputedStyle(document.getElementById("sidebar")).backgroundColor,
    theme: document.getElementById("app").getAttribute("data-theme"),
    title: document.getElementById("title").textContent,
  }));
}

async function setRange(page, index, value) {
  await page.evaluate(
    ([i, v]) => {
      const input = document.querySelectorAll(".settings input[type=range]")[i];
      input.value = v;
      input.dispatchEvent(new Event("input", { bubbles: true }));
      input.dispatchEvent(new Event("change", { bubbles: true }));
    },
    [index, String(value)],
  );
}

async function savedSettings(host) {
  return (await host.invoke("get_settings")).body;
}

// Waits until the counter and the badge both show `total`.
async function waitForTotal(page, total) {
  await waitInPage(
    page,
    `the counter and the badge at ${total}`,
    (t) =>
      document.querySelector(".counter__figure")?.textContent === String(t) &&
      document.querySelector(".nav__count")?.textContent === String(t),
    total,
  );
}

describe("with a speech model", () => {
  let dir;
  let host;
  let page;
  let errors;

  const suite = pageSuite("data", (folder) => {
    installSparseModel(join(folder, "data"));
    const pass = ["Oh shit, damn it is cold."];
    const script = writeScript(
      folder,
      Array.from({ length: 40 }, () => pass),
    );
    return { data: join(folder, "data"), args: ["--recognition-script", script] };
  });

  before(() => ({ dir, host, page, errors } = suite));

  it("renders every route in its theme", async () => {
    assert.equal(await textOf(page, ".page-title"), "Ready");
    assert.deepEqual(await colours(page), {
      app: CREAM,
      titlebar: INK,
      sidebar: INK,
      theme: "light",
      title: "Live session",
    });
    assert.equal(await textOf(page, "#device"), "System default");
    await shot(page, "live");
    for (const [route, title, ready] of [
      ["history", "History", ".chart"],
      ["words", "Word list", ".tier h3"],
      ["settings", "Settings", ".settings .group"],
    ]) {
      await go(page, route);
      await waitForShown(page, ready);
      assert.deepEqual(await colours(page), {
        app: INK,
        titlebar: INK_DEEP,
        sidebar: INK_DEEP,
        theme: "dark",
        title,
      });
      await shot(page, route);
    }
    await go(page, "live");
  });

  it("runs a live session from the page", async () => {
    await page.fill("#session-name", "Evening walk");
    await page.click(".session-start .btn--primary");
    await waitForShown(page, ".page-title:text-is('Listening')");
    assert.match(await textOf(page, ".view__head p"), /^Evening walk · \d+:\d\d elapsed$/);
    assert.equal(await textOf(page, "#device"), "Microphone");
    say("oh shoot, damn it is cold out here today");
    await waitForShown(page, ".transcript .tile");
    await waitForShown(page, ".bleeped");
    await waitForShown(page, ".nav__count");
    const total = Number(await textOf(page, ".nav__count"));
    assert.ok(total >= 2, `two slips at least, got ${total}`);
    await waitForTotal(page, total);
    assert.equal(await textOf(page, ".bleeped__title"), "Bleeped");
    const tiles = await page.locator(".transcript .tile").allTextContents();
    assert.ok(tiles.includes("s***") && tiles.includes("d***"), tiles.join(","));
    assert.deepEqual((await page.locator(".hits__row .tile").allTextContents()).sort(), [
      "d***",
      "s***",
    ]);
    await shot(page, "live-session");

    // A double click is one dismissal: the second click would take a real slip off.
    // The reply waits until both clicks are in.
    const dismissal = await holdReplies(page, "dismiss_slip");
    await page.dblclick(".bleeped__no");
    await waitFor("the dismissal to run in the backend", () => dismissal.answered > 0);
    dismissal.release();
    await waitForToast(page, "Taken off the count. It won't trip on that again.");
    await dismissal.stop();
    await waitForGone(page, ".bleeped");
    await waitForTotal(page, total - 1);
    const dismissals = (await commandsSent(page)).filter((sent) => sent.command === "dismiss_slip");
    assert.equal(dismissals.length, 1);
    assert.equal((await host.invoke("session_snapshot")).body.total, total - 1);
    const words = await host.invoke("word_list");
    assert.deepEqual(words.body.userAllowed, ["damn"]);

    const summary = await toastAfter(page, () => page.click(".live__controls .btn"));
    assert.match(
      summary,
      new RegExp(`^${total - 1} slips? in \\d+:\\d\\d\\. It's on your record\\.$`),
    );
    await waitForShown(page, ".page-title:text-is('Ready')");
    assert.equal(await page.locator(".nav__count").count(), 0);
    assert.equal(await page.locator(".transcript p").count(), 1);
  });

  it("shows the session in History, renames it and deletes it after the question", async () => {
    await go(page, "history");
    await waitForShown(page, ".session strong:text-is('Evening walk')");
    await shot(page, "history");

    // A slow "All time" that answers after a quick "Today": only Today's reply is drawn.
    const slow = await holdReplies(page, "history", (args) => args.range === "all-time");
    const first = (await commandsSent(page)).length;
    await page.click(".pill:text-is('All time')");
    await page.click(".pill:text-is('Today')");
    await waitForAnswer(page, first + 1);
    slow.release();
    await waitForAnswer(page, first);
    await slow.stop();
    const today = (await host.invoke("history", { range: "today" })).body;
    assert.ok(today.days.length > 0);
    assert.equal(await textOf(page, ".page-title"), "Today");
    assert.deepEqual(
      await page.locator(".chart__label").allTextContents(),
      today.days.map((day) => day.initial),
    );

    page.once("dialog", (dialog) => {
      assert.equal(dialog.type(), "prompt");
      assert.equal(dialog.message(), "Call it what?");
      assert.equal(dialog.defaultValue(), "Evening walk");
      void dialog.accept("Morning walk");
    });
    await page.click(".session__actions button:text-is('Rename')");
    await waitForShown(page, ".session strong:text-is('Morning walk')");

    page.once("dialog", (dialog) => void dialog.accept("   "));
    await page.click(".session__actions button:text-is('Rename')");
    await waitForToast(page, "Give it some kind of name.");

    const asked = new Promise((resolve) =>
      page.once("dialog", (dialog) => {
        resolve(dialog.message());
        void dialog.dismiss();
      }),
    );
    await page.click(".session__actions .danger");
    assert.equal(await asked, 'Delete "Morning walk" and its counts? This can\'t be undone.');
    assert.equal((await host.invoke("history", { range: "all-time" })).body.recent.length, 1);
    assert.equal(await page.locator(".session").count(), 1);

    page.once("dialog", (dialog) => void dialog.accept());
    await page.click(".session__actions .danger");
    await waitForShown(page, ".sessions .note");
    assert.equal((await host.invoke("history", { range: "all-time" })).body.recent.length, 0);
  });

  it("changes the word list", async () => {
    await go(page, "words");
    await waitForShown(page, ".tier h3");
    const blasphemy = ".tier:nth-child(3) .tier__head .switch";
    assert.equal(await page.getAttribute(blasphemy, "aria-checked"), "false");
    await page.click(blasphemy);
    await waitForShown(page, `${blasphemy}[aria-checked=true]`);

    await page.click(".view__head .pill");
    await waitForShown(page, ".chip__plain");
    await page.fill("input[aria-label='Word to add']", "gosh darn");
    await page.selectOption("select[aria-label='Which tier']", "mild");
    await page.click(".adder .btn--primary");
    await waitForShown(page, ".tier:nth-child(1) .chip__plain:text-is('gosh darn')");

    await page.fill("input[aria-label='Word to add']", "a");
    const refusal = await toastAfter(page, () =>
      page.press("input[aria-label='Word to add']", "Enter"),
    );
    const direct = await host.invoke("add_word", { phrase: "a", tier: "strong" });
    assert.equal(direct.status, 400);
    assert.equal(refusal, direct.body);
    assert.equal(await page.inputValue("input[aria-label='Word to add']"), "a");

    await page.fill("input[aria-label='Word to ignore']", "scunthorpe");
    await page.click(".adder .btn:text-is('Ignore it')");
    const chip = ".allowed .chip:has-text('scunthorpe')";
    await waitForShown(page, chip);
    await shot(page, "words");
    await page.click(`${chip} .chip__x`);
    await waitForGone(page, chip);
    assert.deepEqual((await host.invoke("word_list")).body.userAllowed, ["damn"]);
  });

  it("saves every setting so that it survives a reload", async () => {
    await go(page, "settings");
    await rebuilt(page, () => setRange(page, 0, 0.5));
    await rebuilt(page, () => setRange(page, 1, 1.5));
    await rebuilt(page, () => setRange(page, 2, 0));
    await rebuilt(page, () => page.selectOption("select[aria-label='Input device']", { index: 1 }));
    const device = await page.$eval("select[aria-label='Input device']", (s) => s.value);
    assert.notEqual(device, "");
    await rebuilt(page, () =>
      page.selectOption("select[aria-label='How words are masked']", "vowels"),
    );
    await rebuilt(page, () => page.click(".group:nth-child(4) .row:nth-of-type(2) .switch"));
    await rebuilt(page, () => page.click(".group:nth-child(4) .row:nth-of-type(3) .switch"));
    await rebuilt(page, () => page.click(".sound:has-text('Bell')"));
    // The boost saves without a rebuild.
    await setRange(page, 3, 3);
    await waitFor("the boost of 3 saved", async () => (await savedSettings(host)).inputGain === 3);

    await page.reload();
    await waitForShown(page, ".nav__item[aria-current=page]");
    await go(page, "settings");
    await waitForShown(page, ".settings .group");
    assert.deepEqual(await page.locator(".row__value").allTextContents(), [
      "50%",
      "1.5×",
      "none",
      "3.0×",
    ]);
    assert.equal(await page.$eval("select[aria-label='Input device']", (s) => s.value), device);
    assert.equal(
      await page.$eval("select[aria-label='How words are masked']", (s) => s.value),
      "vowels",
    );
    assert.deepEqual(
      await page
        .locator(".group:nth-child(4) .switch")
        .evaluateAll((s) => s.map((e) => e.getAttribute("aria-checked"))),
      ["false", "true"],
    );
    assert.equal(await textOf(page, ".sound[aria-pressed=true] strong"), "Bell");
    assert.equal(await textOf(page, "#device"), device);
    const saved = (await host.invoke("get_settings")).body;
    assert.deepEqual(
      { ...saved, inputDevice: null },
      {
        inputDevice: null,
        inputGain: 3,
        sound: "bell",
        volume: 0.5,
        beepLength: 1.5,
        customSound: null,
        model: "base",
        censor: "vowels",
        beepCooldownMs: 0,
        showTranscript: false,
        alwaysOnTop: true,
      },
    );
    await shot(page, "settings");
  });

  it("the level check follows sound in the microphone and sets the boost", async () => {
    await page.click(".mictest .btn:text-is('Check my level')");
    await waitForShown(page, ".mictest .btn:text-is('Stop')");
    const tone = playTone(6);
    await waitInPage(page, "the meter to show the tone as too loud", () => {
      const fill = document.querySelector(".meter__fill");
      return (
        fill !== null && fill.style.width !== "0%" && fill.getAttribute("data-state") === "hot"
      );
    });
    assert.equal(
      await textOf(page, ".mictest__verdict"),
      "Too loud — it is hitting the ceiling and distorting. Turn the boost down.",
    );
    await page.locator(".mictest").scrollIntoViewIfNeeded();
    await shot(page, "settings-level-check");
    await page.click(".mictest .btn:text-is('Set it for me')");
    await waitFor("a lower boost saved", async () => (await savedSettings(host)).inputGain < 3);
    await waitInPage(
      page,
      "the boost slider to show the lower boost",
      () => document.querySelectorAll(".row__value")[3].textContent !== "3.0×",
    );
    await page.click(".mictest .btn:text-is('Stop')");
    await waitForShown(page, ".mictest .btn:text-is('Check my level')");
    assert.equal(await textOf(page, ".mictest__verdict"), "");
    await tone;
  });

  it("takes a custom sound through the file dialog", async () => {
    const wav = join(dir, "boop.wav");
    writeWav(wav);
    page.once("dialog", (dialog) => void dialog.accept(wav));
    await rebuilt(page, () => page.click(".sound:has-text('Custom file')"));
    await waitForToast(page, "Using boop.wav.");
    assert.equal(await textOf(page, ".sound[aria-pressed=true] span"), "boop.wav");
    assert.equal((await host.invoke("get_settings")).body.customSound, wav);
  });

  it("shows a backend failure's text unchanged", async () => {
    mkdirSync(join(dir, "data", "stats.json.tmp"));
    page.once("dialog", (dialog) => void dialog.accept());
    const shown = await toastAfter(page, () => page.click(".btn:text-is('Delete all stats')"));
    const direct = await host.invoke("clear_all_stats");
    assert.equal(direct.status, 400);
    assert.equal(shown, direct.body);
    assert.notEqual(shown, "Gone. Clean slate.");
    assert.deepEqual(errors, []);
  });
});

describe("a view left or used again while its call runs", () => {
  let host;
  let page;
  let errors;

  const suite = pageSuite(
    "calls",
    (dir) => {
      installSparseModel(join(dir, "data"));
      const script = writeScript(
        dir,
        Array.from({ length: 40 }, () => ["Quiet now."]),
      );
      return { data: join(dir, "data"), args: ["--recognition-script", script] };
    },
    // The page's timers stand still unless a test runs them.
    { clock: true },
  );

  before(async () => {
    ({ host, page, errors } = suite);
    await page.clock.pauseAt(await page.evaluate(() => Date.now() + 1000));
  });

  it("a session that starts after the live view is left is polled by no one; the backend's stop takes its badge off", async () => {
    const start = await holdReplies(page, "start_session");
    await page.fill("#session-name", "Walked off");
    await page.click(".session-start .btn--primary");
    await waitFor("the session to start in the backend", () => start.answered > 0);
    await go(page, "history");
    const sent = (await commandsSent(page)).length;
    start.release();
    await waitForShown(page, ".nav__count", "the badge of the session");
    await start.stop();
    await page.clock.runFor(1200);
    const polls = (await commandsSent(page))
      .slice(sent)
      .filter((c) => c.command === "session_snapshot");
    assert.deepEqual(polls, [], "the live view that was left polls the session");
    await shot(page, "history-badge");

    await host.invoke("stop_session");
    await waitForGone(page, ".nav__count", "the badge to go when the backend stops the session");
  });

  it("Check my level: a double click starts one check; one still starting when Settings is left closes the microphone", async () => {
    await go(page, "settings");
    await waitForShown(page, ".settings .group");
    const first = await holdReplies(page, "mic_test_start");
    const sent = (await commandsSent(page)).length;
    await page.dblclick(".mictest .btn:text-is('Check my level')");
    await waitFor("the check to open the microphone", () => first.answered > 0);
    first.release();
    await waitForShown(page, ".mictest .btn:text-is('Stop')");
    await first.stop();
    const starts = (await commandsSent(page))
      .slice(sent)
      .filter((c) => c.command === "mic_test_start");
    assert.equal(starts.length, 1);
    await page.click(".mictest .btn:text-is('Stop')");
    await waitFor("Stop to close the microphone", () => microphoneRecorders() === 0);

    const second = await holdReplies(page, "mic_test_start");
    await page.click(".mictest .btn:text-is('Check my level')");
    await waitFor("the check to open the microphone", () => second.answered > 0);
    assert.equal(microphoneRecorders(), 1);
    await go(page, "live");
    second.release();
    await waitFor(
      "the microphone to close after Settings was left",
      () => microphoneRecorders() === 0,
    );
    await second.stop();
  });

  it("arrow keys step a slider on through the rebuild that each save brings", async () => {
    await go(page, "settings");
    await waitForShown(page, ".settings .group");
    const volume = ".settings input[type=range]";
    const before = (await savedSettings(host)).volume;
    await page.focus(volume);
    for (const steps of [1, 2]) {
      // The keys are saved once a pause after the last press has passed.
      await rebuilt(page, async () => {
        await page.keyboard.press("ArrowRight");
        await page.clock.runFor(KEY_GATHER_MS);
      });
      const wanted = before + 0.05 * steps;
      await waitFor(
        `the volume saved at ${wanted}`,
        async () => Math.abs((await savedSettings(host)).volume - wanted) < 1e-6,
      );
    }
    assert.ok(await page.$eval(volume, (input) => input === document.activeElement));
    await shot(page, "settings-focus");
    assert.deepEqual(errors, []);
  });
});

describe("without a speech model", () => {
  let server;
  let browser;

  before(async () => {
    server = await startModelServer();
    browser = await launchBrowser();
  });

  after(async () => {
    await browser?.close();
    await server?.stop();
  });

  it("gates the live view and shows a running download's progress", async () => {
    const dir = tempDir("gate");
    const host = await startDevhost(dir, server.args("bytes=69930001,stall=5000000"));
    try {
      const { page, errors } = await openPage(browser, host);
      await waitForShown(page, ".gate h2:text-is('One download first')");
      assert.equal(await textOf(page, ".page-title"), "Almost");
      assert.equal(
        await textOf(page, ".gate .note"),
        "Pick a size in Settings — the base model is selected.",
      );
      await shot(page, "live-gate");
      await page.click(".gate .btn");
      await waitForShown(page, ".nav__item[data-route=settings][aria-current=page]");
      await waitForShown(page, ".model");
      await rebuilt(page, () => page.click(".model .btn:text-is('Download 78 MB')"));
      await waitForShown(page, "#download-progress .progress__fill");
      assert.equal(await textOf(page, "#download-progress .note"), "Downloading — 5 MB of 70 MB");
      assert.equal(
        await page.$eval("#download-progress .progress__fill", (f) => f.style.width),
        "7.2%",
      );
      await page.locator("#download-progress").scrollIntoViewIfNeeded();
      await shot(page, "settings-download");
      assert.deepEqual(errors, []);
      await page.close();
    } finally {
      await host.stop();
      rmSync(dir, { recursive: true, force: true });
    }
  });

  it("downloads a model, reports it ready and deletes it after the question", async () => {
    const dir = tempDir("download");
    const host = await startDevhost(dir, server.args("bytes=69930001"));
    try {
      const { page, errors } = await openPage(browser, host);
      await go(page, "settings");
      await waitForShown(page, ".model");
      await page.click(".model .btn:text-is('Download 78 MB')");
      await waitForToast(page, "Model ready. You can start a session.");
      await waitForShown(page, ".model[data-selected=true] .btn:text-is('In use')");
      assert.equal((await host.invoke("readiness")).body.modelInstalled, true);

      const asked = new Promise((resolve) =>
        page.once("dialog", (dialog) => {
          resolve(dialog.message());
          void dialog.dismiss();
        }),
      );
      await page.click(".model[data-selected=true] .btn:text-is('Delete')");
      assert.equal(await asked, "Delete this model? You can download it again later.");
      assert.equal((await host.invoke("models")).body[0].installed, true);

      page.once("dialog", (dialog) => void dialog.accept());
      await rebuilt(page, () => page.click(".model[data-selected=true] .btn:text-is('Delete')"));
      await waitForShown(page, ".model .btn:text-is('Download 78 MB')");
      assert.equal((await host.invoke("models")).body[0].installed, false);
      await go(page, "live");
      await waitForShown(page, ".gate");
      assert.deepEqual(errors, []);
      await page.close();
    } finally {
      await host.stop();
      rmSync(dir, { recursive: true, force: true });
    }
  });
});
