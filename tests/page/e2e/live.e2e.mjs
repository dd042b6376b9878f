// The live view in Chromium against a real development host while a start or a
// stop is on its way: one session per intent, and a live view built meanwhile
// that shows the session once its start answers.
import assert from "node:assert/strict";
import { join } from "node:path";
import { before, beforeEach, describe, it } from "node:test";
import { setTimeout as delay } from "node:timers/promises";
import {
  commandsSent,
  go,
  holdReplies,
  installSparseModel,
  pageSuite,
  shot,
  textOf,
  toastsShown,
  waitFor,
  waitForShown,
  waitForToastTexts,
  waitInPage,
  writeScript,
} from "./harness.mjs";

const START = ".session-start .btn--primary";
const STOP = ".live__controls .btn:text-is('Stop')";

// Waits until the page has read the reply to every command it sent.
function waitForReplies(page) {
  return waitInPage(page, "the replies to every command sent", () =>
    window.__qbCommands.every((entry) => entry.answered),
  );
}

async function sentSince(page, from, command) {
  return (await commandsSent(page)).slice(from).filter((sent) => sent.command === command);
}

// Releases the held reply `ms` from now, the pace at which the backend is made to
// answer, and not before `checked` (the test's look at the page meanwhile) is done.
function releaseAfter(held, ms, checked = Promise.resolve()) {
  void Promise.all([delay(ms), checked]).then(() => held.release());
}

// A promise and the function that settles it.
function signal() {
  let done;
  const promise = new Promise((resolve) => (done = resolve));
  return { promise, done };
}

// A person's double click on `selector` whose first click's reply redraws the controls
// before the second click comes: the second click, count 2, lands on `under`.
async function doubleClickAcrossRedraw(page, held, selector, under) {
  const box = await page.locator(selector).first().boundingBox();
  const x = box.x + box.width / 2;
  const y = box.y + box.height / 2;
  await page.mouse.move(x, y);
  await page.mouse.down({ clickCount: 1 });
  await page.mouse.up({ clickCount: 1 });
  await waitFor("the first click's command to run in the backend", () => held.answered > 0);
  held.release();
  await waitForShown(page, under);
  const next = await page.locator(under).first().boundingBox();
  assert.ok(
    x >= next.x && x <= next.x + next.width && y >= next.y && y <= next.y + next.height,
    `${under} is not under the pointer`,
  );
  await page.mouse.down({ clickCount: 2 });
  await page.mouse.up({ clickCount: 2 });
  await held.stop();
}

describe("the live view while a start or a stop is on its way", () => {
  let host;
  let page;
  let errors;

  const suite = pageSuite("live", (dir) => {
    installSparseModel(join(dir, "data"));
    const script = writeScript(
      dir,
      Array.from({ length: 40 }, () => ["Quiet now."]),
    );
    return { data: join(dir, "data"), args: ["--recognition-script", script] };
  });

  before(async () => {
    ({ host, page, errors } = suite);
    await page.evaluate(() => (window.__qbToasts.length = 0));
  });

  // Each case starts on a live view with no session, and its own toasts.
  beforeEach(async () => {
    await waitForReplies(page);
    if ((await host.invoke("session_snapshot")).body !== null) await host.invoke("stop_session");
    await go(page, "history");
    await go(page, "live");
    await waitForShown(page, ".page-title:text-is('Ready')");
    await page.evaluate(() => (window.__qbToasts.length = 0));
  });

  it("Enter twice while the start is on its way starts one session", async () => {
    const start = await holdReplies(page, "start_session");
    const from = (await commandsSent(page)).length;
    await page.fill("#session-name", "Twice");
    await page.focus("#session-name");
    await page.keyboard.press("Enter");
    releaseAfter(start, 600);
    await delay(80);
    await page.keyboard.press("Enter");
    await waitForShown(page, ".page-title:text-is('Listening')");
    await waitForReplies(page);
    await start.stop();
    assert.equal((await sentSince(page, from, "start_session")).length, 1);
    await waitForToastTexts(page);
    assert.deepEqual(await toastsShown(page), []);
    assert.equal((await host.invoke("session_snapshot")).body.name, "Twice");
    assert.deepEqual(errors, []);
  });

  it("a double click on Start starts one session, and on Stop stops it once", async () => {
    const from = (await commandsSent(page)).length;
    await doubleClickAcrossRedraw(page, await holdReplies(page, "start_session"), START, STOP);
    await waitForReplies(page);
    assert.equal((await sentSince(page, from, "start_session")).length, 1);
    assert.deepEqual(await sentSince(page, from, "stop_session"), []);
    assert.equal((await host.invoke("session_snapshot")).body.listening, true);
    await shot(page, "live-double-click-start");

    await doubleClickAcrossRedraw(page, await holdReplies(page, "stop_session"), STOP, START);
    await waitForReplies(page);
    assert.equal((await sentSince(page, from, "start_session")).length, 1);
    assert.equal((await sentSince(page, from, "stop_session")).length, 1);
    assert.equal((await host.invoke("session_snapshot")).body, null);
    assert.equal(await textOf(page, ".page-title"), "Ready");
    await waitForToastTexts(page);
    assert.equal((await toastsShown(page)).length, 1, "the stop's summary only");
  });

  it("a live view built while the start is on its way shows the session once it answers", async () => {
    const sent = (await commandsSent(page)).length;
    const start = await holdReplies(page, "start_session");
    await page.fill("#session-name", "Came back");
    await page.click(START);
    await waitFor("the session to start in the backend", () => start.answered > 0);
    const checked = signal();
    releaseAfter(start, 2500, checked.promise);
    await go(page, "history");
    await go(page, "live");
    // The start is still on its way: this view offers no Start that acts.
    assert.equal(await page.locator(START).isDisabled(), true);
    await page.focus("#session-name");
    await page.keyboard.press("Enter");
    await shot(page, "live-start-on-its-way");
    checked.done();

    await waitForShown(
      page,
      ".page-title:text-is('Listening')",
      "the view to show the session once the start answers",
    );
    await start.stop();
    const from = (await commandsSent(page)).length;
    await waitForShown(page, STOP);
    await waitForShown(page, ".nav__count", "the badge of the session");
    assert.match(await textOf(page, ".view__head p"), /^Came back · \d+:\d\d elapsed$/);
    await waitFor(
      "the view to poll the session",
      async () => (await sentSince(page, from, "session_snapshot")).length >= 5,
    );
    // The start's reply was taken before the wait: only the polls bring a later time.
    await waitInPage(page, "the elapsed time to follow the polls", () => {
      const match = /^Came back · (\d+):(\d\d) elapsed$/.exec(
        document.querySelector(".view__head p")?.textContent ?? "",
      );
      return match !== null && Number(match[1]) * 60 + Number(match[2]) >= 2;
    });
    assert.equal((await sentSince(page, sent, "start_session")).length, 1);
    await waitForToastTexts(page);
    assert.deepEqual(await toastsShown(page), []);
    await shot(page, "live-came-back");

    await go(page, "history");
    const left = (await commandsSent(page)).length;
    await waitForShown(page, ".chart");
    await go(page, "words");
    assert.deepEqual(
      await sentSince(page, left, "session_snapshot"),
      [],
      "a live view that was left polls",
    );
  });

  it("a live view built while the start is on its way stays Ready when it fails, with one toast", async () => {
    // The backend refuses a second session: this one runs beside the page.
    await host.invoke("start_session", { name: "Elsewhere" });
    const start = await holdReplies(page, "start_session");
    await page.click(START);
    await waitFor("the backend to refuse the start", () => start.answered > 0);
    const checked = signal();
    releaseAfter(start, 2500, checked.promise);
    for (const route of ["history", "live", "words", "live"]) await go(page, route);
    assert.equal(await page.locator(START).isDisabled(), true);
    checked.done();
    await waitForShown(
      page,
      `${START}:not([disabled])`,
      "Start to act again once the start has failed",
    );
    await waitForReplies(page);
    await start.stop();
    assert.equal(await textOf(page, ".page-title"), "Ready");
    await waitForToastTexts(page);
    assert.deepEqual(await toastsShown(page), ["A session is already running."]);
    assert.equal(await page.locator(".nav__count").count(), 0);
    await shot(page, "live-start-refused");
    assert.equal((await host.invoke("session_snapshot")).body.name, "Elsewhere");
    assert.deepEqual(errors, []);
  });
});
