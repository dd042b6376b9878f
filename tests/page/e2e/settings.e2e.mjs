// A person's double click on the controls of Settings and History in Chromium
// against a real development host: each changes one thing and raises no refusal;
// and a stop on its way is followed by a live view built while it runs.
import assert from "node:assert/strict";
import { rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import {
  commandsSent,
  go,
  holdReplies,
  installSparseModel,
  launchBrowser,
  openPage,
  personDoubleClick,
  shot,
  startDevhost,
  startModelServer,
  tempDir,
  textOf,
  toastsShown,
  waitForToastTexts,
  waitFor,
  waitForShown,
  waitInPage,
  writeScript,
} from "./harness.mjs";

const STOP = ".live__controls .btn:text-is('Stop')";

function allAnswered(page) {
  return waitInPage(page, "every command answered", () =>
    window.__qbCommands.every((entry) => entry.answered),
  );
}

async function sentSince(page, from, command) {
  return (await commandsSent(page)).slice(from).filter((entry) => entry.command === command);
}

describe("one change per double click, and a stop on its way", () => {
  let server;
  let browser;
  const running = [];

  before(async () => {
    server = await startModelServer();
    browser = await launchBrowser();
  });

  after(async () => {
    for (const stop of running.splice(0).reverse()) await stop();
    await browser?.close();
    await server?.stop();
  });

  // A development host of its own with the base model in place; `args` adds to its
  // arguments, and `prepare` fills its data folder.
  async function hostFor(args = [], prepare = () => undefined) {
    const dir = tempDir("settings");
    const data = join(dir, "data");
    installSparseModel(data);
    prepare(data);
    const script = writeScript(
      dir,
      Array.from({ length: 40 }, () => ["Quiet now."]),
    );
    const host = await startDevhost(data, ["--recognition-script", script, ...args]);
    running.push(async () => {
      await host.stop();
      rmSync(dir, { recursive: true, force: true });
    });
    return { host, data };
  }

  // A person's double click on `selector` while the reply to `command` is held, so
  // that the second click comes before the first one's reply has redrawn anything.
  async function doubleClickHeld(page, selector, command) {
    const held = await holdReplies(page, command);
    await page.locator(selector).first().scrollIntoViewIfNeeded();
    await personDoubleClick(page, selector);
    await waitFor(`the backend to answer ${command}`, () => held.answered > 0);
    held.release();
    await allAnswered(page);
    await held.stop();
  }

  it("a double click on Download starts one download, with no toast", async () => {
    const gate = "double-download";
    const { host } = await hostFor(server.args(`bytes=69930001,stall=5000000,until=${gate}`));
    const { page, errors } = await openPage(browser, host);
    await go(page, "settings");
    await waitForShown(page, ".model .btn:text-is('Download 78 MB')");
    const from = (await commandsSent(page)).length;
    await doubleClickHeld(page, ".model .btn:text-is('Download 78 MB')", "start_model_download");
    await waitForShown(
      page,
      "#download-progress .progress__fill",
      "the rebuilt view to show the progress",
    );
    await allAnswered(page);
    assert.equal((await sentSince(page, from, "start_model_download")).length, 1);
    assert.equal((await sentSince(page, from, "save_settings")).length, 1);
    await waitForToastTexts(page);
    assert.deepEqual(await toastsShown(page), []);
    assert.equal((await host.invoke("get_settings")).body.model, "tiny");
    await page.locator("#download-progress").scrollIntoViewIfNeeded();
    await shot(page, "settings-double-click-download");
    server.release(gate);
    await waitFor(
      "the download to end",
      async () => !(await host.invoke("download_status")).body.active,
    );
    assert.deepEqual(errors, []);
    await page.close();
  });

  it("a double click on Use this saves once", async () => {
    const { host, data } = await hostFor();
    installSparseModel(data, "ggml-tiny.en.bin", 70_000_000);
    const { page, errors } = await openPage(browser, host);
    await go(page, "settings");
    await waitForShown(page, ".model .btn:text-is('Use this')");
    const from = (await commandsSent(page)).length;
    await doubleClickHeld(page, ".model .btn:text-is('Use this')", "save_settings");
    await waitForShown(page, ".model[data-selected=true] .btn:text-is('In use')");
    await allAnswered(page);
    assert.equal((await sentSince(page, from, "save_settings")).length, 1);
    await waitForToastTexts(page);
    assert.deepEqual(await toastsShown(page), []);
    assert.equal((await host.invoke("get_settings")).body.model, "tiny");
    await page.locator(".models").scrollIntoViewIfNeeded();
    await shot(page, "settings-double-click-use-this");
    assert.deepEqual(errors, []);
    await page.close();
  });

  it("a double click on a session's Rename or Delete in History changes that session once", async () => {
    const { host } = await hostFor([], (data) => {
      const session = (id, name, started) => ({ id, name, started, listened_secs: 1800 });
      const sessions = [
        session("20250314-090000", "Older", "2025-03-14T09:00:00+01:00"),
        session("20250315-090000", "Newer", "2025-03-15T09:00:00+01:00"),
      ];
      writeFileSync(join(data, "stats.json"), JSON.stringify({ version: 1, sessions }));
    });
    const { page, errors } = await openPage(browser, host);
    const questions = [];
    page.on("dialog", (dialog) => {
      questions.push(dialog.message());
      void (dialog.type() === "prompt" ? dialog.accept("Renamed") : dialog.accept());
    });
    await go(page, "history");
    await page.click(".pill:text-is('All time')");
    await waitForShown(page, ".session strong:text-is('Newer')");
    const from = (await commandsSent(page)).length;
    const first = ".session:first-of-type";

    await doubleClickHeld(page, `.session__actions button:text-is('Rename')`, "rename_session");
    await waitForShown(page, ".session strong:text-is('Renamed')");
    await allAnswered(page);
    assert.deepEqual(questions, ["Call it what?"]);
    assert.equal((await sentSince(page, from, "rename_session")).length, 1);
    await shot(page, "settings-history-renamed");

    await doubleClickHeld(page, ".session__actions .danger", "delete_session");
    await waitFor(
      "the deleted session to go",
      async () => (await page.locator(".session").count()) === 1,
    );
    await allAnswered(page);
    assert.deepEqual(questions, [
      "Call it what?",
      'Delete "Renamed" and its counts? This can\'t be undone.',
    ]);
    assert.equal((await sentSince(page, from, "delete_session")).length, 1);
    await waitForToastTexts(page);
    assert.deepEqual(await toastsShown(page), []);
    const left = (await host.invoke("history", { range: "all-time" })).body.recent.map(
      (row) => row.name,
    );
    assert.deepEqual(left, ["Older"]);
    assert.equal(await textOf(page, `${first} strong`), "Older");
    await shot(page, "settings-history-deleted");
    assert.deepEqual(errors, []);
    await page.close();
  });

  it("a live view built while a stop is on its way offers no Stop and shows the end once it answers", async () => {
    const { host } = await hostFor();
    const { page, errors } = await openPage(browser, host);
    await page.fill("#session-name", "Came back");
    await page.click(".session-start .btn--primary");
    await waitForShown(page, STOP);
    await page.evaluate(() => (window.__qbToasts.length = 0));
    const from = (await commandsSent(page)).length;
    // The polls' replies are held too: the page keeps the session it holds until the stop answers.
    const polls = await holdReplies(page, "session_snapshot");
    const stop = await holdReplies(page, "stop_session");
    await page.click(STOP);
    await waitFor("the session to stop in the backend", () => stop.answered > 0);
    await go(page, "history");
    await go(page, "live");
    // The view shows the session with its Stop, or, once the backend's stopped event
    // has come, "Ready" with its Start: neither acts until the stop answers.
    const control = ".live__controls button";
    await waitForShown(page, control);
    assert.match(await textOf(page, ".page-title"), /^(Listening|Ready)$/);
    assert.deepEqual(
      await page
        .locator(control)
        .evaluateAll((buttons) => buttons.map((b) => [b.textContent, b.disabled])),
      [[(await textOf(page, ".page-title")) === "Listening" ? "Stop" : "Start", true]],
    );
    await page.locator(control).click({ force: true });
    if ((await page.locator("#session-name").count()) > 0) {
      await page.focus("#session-name");
      await page.keyboard.press("Enter");
    }
    await shot(page, "settings-live-stop-on-its-way");

    stop.release();
    await waitForShown(
      page,
      ".page-title:text-is('Ready')",
      "the view to show the end once the stop answers",
    );
    await waitForShown(page, ".session-start .btn--primary:not([disabled])");
    polls.release();
    await stop.stop();
    await polls.stop();
    await allAnswered(page);
    assert.equal((await sentSince(page, from, "stop_session")).length, 1);
    assert.deepEqual(await sentSince(page, from, "start_session"), []);
    await waitForToastTexts(page);
    const toasts = await toastsShown(page);
    assert.equal(toasts.length, 1, `toasts: ${toasts}`);
    assert.match(toasts[0], /^Clean session — \d+:\d\d without a slip\.$/);
    assert.equal(await page.locator(".nav__count").count(), 0);
    assert.equal((await host.invoke("session_snapshot")).body, null);
    await shot(page, "settings-live-stopped");
    assert.deepEqual(errors, []);
    await page.close();
  });
});
