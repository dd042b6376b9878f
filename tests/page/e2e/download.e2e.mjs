// A model download in Chromium against a real development host and its local
// HTTPS model server: the page polls it once, reports its end once, refreshes
// what the frame holds, and rebuilds nothing but a Settings view.
import assert from "node:assert/strict";
import { rmSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import {
  commandsSent,
  go,
  holdReplies,
  installSparseModel,
  launchBrowser,
  openPage,
  rebuilt,
  say,
  shot,
  startDevhost,
  startModelServer,
  tempDir,
  textOf,
  toastsShown,
  waitFor,
  waitForShown,
  waitInPage,
  writeScript,
} from "./harness.mjs";

const DOWNLOAD_POLL_MS = 400;
const READY = "Model ready. You can start a session.";
// The tiny model's body: it waits after 5 MB until the test lets it go on.
const HELD_BODY = "bytes=69930001,stall=5000000";

const sentOf = (sent, command) => sent.filter((entry) => entry.command === command).length;

// Runs the page's paused clock on, a little at a time, until `check` holds.
function runUntil(page, what, check) {
  return waitFor(what, async () => {
    await page.clock.runFor(DOWNLOAD_POLL_MS / 4);
    return check();
  });
}

function allAnswered(page) {
  return waitInPage(page, "every command answered", () =>
    window.__qbCommands.every((entry) => entry.answered),
  );
}

async function downloadEnded(host) {
  await waitFor(
    "the download to end in the backend",
    async () => !(await host.invoke("download_status")).body.active,
  );
  return (await host.invoke("download_status")).body;
}

describe("a model download", () => {
  let server;
  const running = [];

  before(async () => {
    server = await startModelServer();
  });

  after(async () => {
    for (const stop of running.splice(0).reverse()) await stop();
    await server?.stop();
  });

  // A browser of its own: a page's clock is its browser context's, and a test that
  // pauses it must leave the next test's timers alone.
  async function browserFor() {
    const browser = await launchBrowser();
    running.push(() => browser.close());
    return browser;
  }

  // A development host of its own whose download of the tiny model waits for
  // `release(gate)`; `prepare` fills the data folder and gives more arguments.
  async function hostFor(gate, options, prepare = () => []) {
    const dir = tempDir("download");
    const data = join(dir, "data");
    const extra = prepare(data, dir);
    const host = await startDevhost(data, [...server.args(`${options},until=${gate}`), ...extra]);
    const stop = async () => {
      await host.stop();
      rmSync(dir, { recursive: true, force: true });
    };
    running.push(stop);
    return { host, dir };
  }

  for (const { ending, options, file } of [
    { ending: "finishes", options: HELD_BODY, file: "download-finished" },
    { ending: "fails", options: `${HELD_BODY},cut=6000000`, file: "download-failed" },
  ]) {
    it(`one that ${ending} is toasted once, refreshes the frame once, and is polled no more`, async () => {
      const gate = `settings-${ending}`;
      const { host } = await hostFor(gate, options);
      const { page, errors } = await openPage(await browserFor(), host, { clock: true });
      await page.clock.pauseAt(await page.evaluate(() => Date.now() + 1000));
      await go(page, "settings");
      await waitForShown(page, ".model");
      const from = (await commandsSent(page)).length;
      const toastsFrom = (await toastsShown(page)).length;
      // The save rebuilds the view; the new view finds the download running.
      await rebuilt(page, () => page.click(".model .btn:text-is('Download 78 MB')"));
      await allAnswered(page);
      await runUntil(page, "the rebuilt view to show the progress", () =>
        page.locator("#download-progress .progress__fill").isVisible(),
      );
      assert.equal(await textOf(page, "#download-progress .note"), "Downloading — 5 MB of 70 MB");
      const ticks = sentOf((await commandsSent(page)).slice(from), "download_status");
      await page.clock.runFor(4 * DOWNLOAD_POLL_MS);
      await allAnswered(page);
      assert.equal(
        sentOf((await commandsSent(page)).slice(from), "download_status") - ticks,
        4,
        "one poll for the page",
      );
      await page.locator("#download-progress").scrollIntoViewIfNeeded();
      await shot(page, "download-progress");

      server.release(gate);
      const status = await downloadEnded(host);
      const text = status.error ?? READY;
      assert.equal(
        status.error !== null,
        ending === "fails",
        `the download's end: ${status.error}`,
      );
      await runUntil(
        page,
        "the end to be toasted",
        async () => (await toastsShown(page)).length > toastsFrom,
      );
      // Every poll tick that could still report it has run and been answered.
      await page.clock.runFor(2 * DOWNLOAD_POLL_MS);
      await allAnswered(page);
      const sent = (await commandsSent(page)).slice(from);
      assert.deepEqual((await toastsShown(page)).slice(toastsFrom), [text]);
      // The save's rebuild and the end's refresh.
      assert.deepEqual([sentOf(sent, "get_settings"), sentOf(sent, "readiness")], [2, 2]);
      const ended = (await commandsSent(page)).length;
      await page.clock.runFor(5 * DOWNLOAD_POLL_MS);
      assert.deepEqual((await commandsSent(page)).slice(ended), [], "commands after the end");

      // The Settings view shown at the end is built anew from the refreshed state.
      const tiny = ".model[data-selected=true]";
      await waitForShown(
        page,
        `${tiny} .btn:text-is('${ending === "finishes" ? "In use" : "Download 78 MB"}')`,
      );
      assert.equal(await page.locator("#download-progress *").count(), 0);
      await page.locator(".models").scrollIntoViewIfNeeded();
      await shot(page, file);
      assert.deepEqual(errors, []);
      await page.close();
    });
  }

  it("one that ends while the live view shows a session leaves its transcript and slip card", async () => {
    const { host } = await hostFor("live", HELD_BODY, (data, dir) => {
      installSparseModel(data);
      const passes = Array.from({ length: 40 }, () => ["Oh shit, damn it is cold."]);
      return ["--recognition-script", writeScript(dir, passes)];
    });
    const { page, errors } = await openPage(await browserFor(), host);
    await page.fill("#session-name", "Cold walk");
    await page.click(".session-start .btn--primary");
    await waitForShown(page, ".page-title:text-is('Listening')");

    await go(page, "settings");
    await rebuilt(page, () => page.click(".model .btn:text-is('Download 78 MB')"));
    await waitForShown(page, "#download-progress .progress__fill");
    await go(page, "live");
    await waitForShown(page, ".page-title:text-is('Listening')");
    say("oh shoot, damn it is cold out here today");
    // The utterance is committed and nothing more is on its way.
    await waitInPage(page, "a committed line with its catches and the slip card", () => {
      const line = document.querySelector(
        ".transcript p:not(.transcript__now):not(.transcript__off) .tile",
      );
      return (
        line !== null &&
        document.querySelector(".bleeped") !== null &&
        document.querySelector(".transcript__now") === null
      );
    });
    const line = await textOf(page, ".transcript p:not(.transcript__off)");
    await page.evaluate(() => {
      document
        .querySelector(".transcript p:not(.transcript__off)")
        .setAttribute("data-kept", "line");
      document.querySelector(".bleeped").setAttribute("data-kept", "card");
      document.querySelector(".view__head").setAttribute("data-kept", "head");
    });
    const from = (await commandsSent(page)).length;
    const toastsFrom = (await toastsShown(page)).length;

    server.release("live");
    await downloadEnded(host);
    await waitFor(
      "the end to be toasted",
      async () => (await toastsShown(page)).length > toastsFrom,
    );
    await waitInPage(
      page,
      "the refresh answered",
      (i) => {
        const refresh = window.__qbCommands
          .slice(i)
          .filter((c) => c.command === "get_settings" || c.command === "readiness");
        return refresh.length === 2 && refresh.every((c) => c.answered);
      },
      from,
    );
    // The live view polls its session every 120 ms: ten of its polls take more
    // than two download poll periods, time enough for a second report or poll.
    const refreshed = (await commandsSent(page)).length;
    await waitFor(
      "ten session polls",
      async () => sentOf((await commandsSent(page)).slice(refreshed), "session_snapshot") >= 10,
    );
    const sent = (await commandsSent(page)).slice(from);
    assert.deepEqual((await toastsShown(page)).slice(toastsFrom), [READY]);
    assert.deepEqual([sentOf(sent, "get_settings"), sentOf(sent, "readiness")], [1, 1]);
    assert.equal(
      sentOf((await commandsSent(page)).slice(refreshed), "download_status"),
      0,
      "polls after the end",
    );
    assert.deepEqual(
      await page
        .locator("[data-kept]")
        .evaluateAll((nodes) => nodes.map((node) => node.getAttribute("data-kept"))),
      ["head", "line", "card"],
    );
    assert.equal(await textOf(page, "[data-kept=line]"), line);
    assert.equal(await textOf(page, ".page-title"), "Listening");
    await shot(page, "download-live-session");

    // The wrong catch can still be taken back.
    const total = (await host.invoke("session_snapshot")).body.total;
    await page.click(".bleeped__no");
    await waitFor("the toast of the dismissal", async () =>
      (await toastsShown(page)).includes("Taken off the count. It won't trip on that again."),
    );
    assert.equal((await host.invoke("session_snapshot")).body.total, total - 1);
    await page.click(".live__controls .btn");
    await waitForShown(page, ".page-title:text-is('Ready')");
    assert.deepEqual(errors, []);
    await page.close();
  });

  it("volume presses just before a download ends are shown and stored by the view its end rebuilds", async () => {
    const { host } = await hostFor("keys", HELD_BODY, (data) => {
      installSparseModel(data);
      return [];
    });
    assert.equal((await host.invoke("start_model_download", { size: "tiny" })).status, 200);
    const { page, errors } = await openPage(await browserFor(), host, { clock: true });
    await page.clock.pauseAt(await page.evaluate(() => Date.now() + 1000));
    await go(page, "settings");
    await runUntil(page, "the view to show the progress", () =>
      page.locator("#download-progress .progress__fill").isVisible(),
    );
    const volume = page.getByRole("slider", { name: "Volume", exact: true });
    const start = (await host.invoke("get_settings")).body.volume;
    const wanted = `${Math.round((start + 0.15) * 100)}%`;
    await volume.focus();
    server.release("keys");
    await downloadEnded(host);
    // The page's clock stands still: the poll hears of the end on its next tick, which
    // comes within one period, before the presses' 500 ms are over.
    for (let i = 0; i < 3; i++) await page.keyboard.press("ArrowRight");
    assert.equal(await volume.getAttribute("aria-valuetext"), wanted);
    await rebuilt(page, () => page.clock.runFor(DOWNLOAD_POLL_MS));
    await waitFor("the rebuilt view to give the Volume slider the focus", () =>
      volume.evaluate((node) => node === document.activeElement),
    );
    assert.equal(await volume.getAttribute("aria-valuetext"), wanted);
    assert.equal(await textOf(page, ".row__value"), wanted);
    assert.equal((await host.invoke("get_settings")).body.volume, start, "not saved yet");
    await runUntil(
      page,
      `the volume stored at ${wanted}`,
      async () =>
        `${Math.round((await host.invoke("get_settings")).body.volume * 100)}%` === wanted,
    );
    await allAnswered(page);
    await waitForShown(page, ".settings .group");
    assert.equal(await volume.getAttribute("aria-valuetext"), wanted);
    assert.equal(await textOf(page, ".row__value"), wanted);
    await shot(page, "download-volume-kept");
    assert.deepEqual(errors, []);
    await page.close();
  });

  for (const downloading of [false, true]) {
    it(`a Settings view left before its resume answered starts no poll${downloading ? "; a later one joins the running download" : ""}`, async () => {
      const gate = `resume-${downloading}`;
      const { host } = await hostFor(gate, HELD_BODY);
      const settings = (await host.invoke("get_settings")).body;
      await host.invoke("save_settings", { incoming: { ...settings, model: "tiny" } });
      // A download the page did not start: it learns of it from download_status.
      if (downloading)
        assert.equal((await host.invoke("start_model_download", { size: "tiny" })).status, 200);
      const { page, errors } = await openPage(await browserFor(), host, { clock: true });
      await page.clock.pauseAt(await page.evaluate(() => Date.now() + 1000));
      await waitForShown(page, ".gate h2:text-is('One download first')");

      const resume = await holdReplies(page, "download_status");
      await go(page, "settings");
      await waitFor("the resume to be answered by the backend", () => resume.answered > 0);
      await go(page, "history");
      const left = (await commandsSent(page)).length;
      resume.release();
      await allAnswered(page);
      await resume.stop();
      await page.clock.runFor(5 * DOWNLOAD_POLL_MS);
      await allAnswered(page);
      assert.equal(
        sentOf((await commandsSent(page)).slice(left), "download_status"),
        0,
        "polls after Settings was left",
      );
      if (!downloading) {
        assert.deepEqual(errors, []);
        await page.close();
        return;
      }

      await go(page, "settings");
      await runUntil(page, "the new Settings view to show the progress", () =>
        page.locator("#download-progress .progress__fill").isVisible(),
      );
      assert.equal(await textOf(page, "#download-progress .note"), "Downloading — 5 MB of 70 MB");
      await page.locator("#download-progress").scrollIntoViewIfNeeded();
      await shot(page, "download-joined");
      await go(page, "live");
      await waitForShown(page, ".gate h2:text-is('One download first')");
      await page.evaluate(() =>
        document.querySelector(".view__head").setAttribute("data-kept", ""),
      );
      const toastsFrom = (await toastsShown(page)).length;
      server.release(gate);
      await downloadEnded(host);
      await runUntil(page, "the gate to give way to Start", () =>
        page.locator(".session-start .btn--primary").isVisible(),
      );
      await page.clock.runFor(2 * DOWNLOAD_POLL_MS);
      await allAnswered(page);
      assert.deepEqual((await toastsShown(page)).slice(toastsFrom), [READY]);
      assert.equal(await page.locator(".gate").count(), 0);
      assert.equal(await textOf(page, ".page-title"), "Ready");
      assert.equal(
        await page.locator(".view__head[data-kept]").count(),
        1,
        "the live view was built anew",
      );
      await shot(page, "download-live-ready");
      assert.deepEqual(errors, []);
      await page.close();
    });
  }
});
