// Key presses and the focus in Chromium against a real development host, while replies
// and events come late: no press on a slider is lost to a save's reply, and after each
// action the focus is on an enabled control in sight.
import assert from "node:assert/strict";
import { join } from "node:path";
import { before, describe, it } from "node:test";
import {
  focusedControl,
  go,
  holdEvents,
  holdReplies,
  installSparseModel,
  pageSuite,
  rebuilt,
  shot,
  toastAfter,
  waitFor,
  waitForFocus,
  waitForShown,
  waitInPage,
  writeScript,
} from "./harness.mjs";

// Presses `key` on the control `locator`, after putting the focus there, as Tab would.
async function pressOn(locator, key = "Enter") {
  await locator.focus();
  await locator.press(key);
}

function allAnswered(page) {
  return waitInPage(page, "every command answered", () =>
    window.__qbCommands.every((entry) => entry.answered),
  );
}

describe("no key press lost, and the focus on a live control in sight", () => {
  let host;
  let page;
  let errors;

  const suite = pageSuite("focus", (dir) => {
    const data = join(dir, "data");
    installSparseModel(data);
    installSparseModel(data, "ggml-tiny.en.bin", 70_000_000);
    const script = writeScript(
      dir,
      Array.from({ length: 40 }, () => ["Quiet now."]),
    );
    return { data, args: ["--recognition-script", script] };
  });

  before(() => ({ host, page, errors } = suite));

  const role = (name, options) => page.getByRole(name, { exact: true, ...options });

  async function stored(key) {
    return (await host.invoke("get_settings")).body[key];
  }

  it("boost presses made while its save is on its way stay shown and are stored", async () => {
    await go(page, "settings");
    await waitForShown(page, ".settings .group");
    const boost = role("slider", { name: "Input boost" });
    const start = await stored("inputGain");
    // Every text the boost's value has shown from here on.
    await page.evaluate(() => {
      const slider = document.querySelector("input[aria-label='Input boost']");
      const value = slider.closest(".row").querySelector(".row__value");
      const shown = [];
      window.__qbBoostShown = shown;
      new MutationObserver(() => shown.push(value.textContent)).observe(value, {
        childList: true,
        characterData: true,
        subtree: true,
      });
    });
    const held = await holdReplies(page, "save_settings");
    await boost.focus();
    await page.keyboard.press("ArrowRight");
    await waitFor("the first boost save to reach the backend", () => held.answered > 0);
    assert.equal(await stored("inputGain"), start + 0.5);
    // Two more presses while the page waits for that save's reply.
    await page.keyboard.press("ArrowRight");
    await page.keyboard.press("ArrowRight");
    const wanted = `${(start + 1.5).toFixed(1)}×`;
    assert.equal(await boost.getAttribute("aria-valuetext"), wanted);
    held.release();
    await waitFor(
      `the boost stored at ${wanted}`,
      async () => (await stored("inputGain")) === start + 1.5,
    );
    await allAnswered(page);
    await held.stop();
    const shown = await page.evaluate(() => [...window.__qbBoostShown]);
    const from = shown.indexOf(wanted);
    assert.ok(from >= 0, `the boost showed ${wanted}: ${shown.join(", ")}`);
    assert.deepEqual(
      shown.slice(from).filter((text) => text !== wanted),
      [],
      "the slider went back after the last press",
    );
    assert.equal(await boost.inputValue(), String(start + 1.5));
    assert.equal(await boost.getAttribute("aria-valuetext"), wanted);
    await waitForFocus(page, boost, "the boost slider");
    await shot(page, "focus-boost-stored");
    assert.deepEqual(errors, []);
  });

  it("Enter on Use this leaves the focus on its row's Delete, in sight", async () => {
    const models = (await host.invoke("models")).body;
    const other = models.find((m) => m.installed && m.size !== "base");
    const use = page.locator(".model .btn:text-is('Use this')");
    await rebuilt(page, () => pressOn(use));
    await waitForShown(page, ".model[data-selected=true] .btn:text-is('In use')");
    assert.equal(await stored("model"), other.size);
    const remove = `Delete ${other.label}`;
    await waitForFocus(page, role("button", { name: remove }), `${remove} after Use this`);
    await shot(page, "focus-use-this");
    assert.deepEqual(await focusedControl(page), { name: remove, disabled: false, inSight: true });
    assert.deepEqual(errors, []);
  });

  it("Enter on Stop leaves the focus on Start, also when qb://stopped comes after the reply", async () => {
    await go(page, "live");
    await pressOn(role("button", { name: "Start" }));
    await waitForShown(page, ".page-title:text-is('Listening')");
    await waitForFocus(page, role("button", { name: "Stop" }), "Stop after Start");
    const stopped = await holdEvents(page, "qb://stopped");
    const summary = await toastAfter(page, () => pressOn(role("button", { name: "Stop" })));
    assert.match(summary, /^Clean session — \d+:\d\d without a slip\.$/);
    await waitForShown(page, ".page-title:text-is('Ready')");
    await waitForFocus(page, role("button", { name: "Start" }), "Start after the stop's reply");
    await waitFor("the backend's stopped event, held back", async () => (await stopped.held()) > 0);
    await stopped.release();
    assert.deepEqual(await focusedControl(page), { name: "Start", disabled: false, inSight: true });
    await shot(page, "focus-late-stopped");
    assert.deepEqual(errors, []);
  });
});
