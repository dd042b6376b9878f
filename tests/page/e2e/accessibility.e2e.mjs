// The page as a keyboard and screen-reader user meets it, in Chromium against a real
// development host: axe-core over every view in the states a user sees, the names and
// values of the controls in the accessibility tree, the focus after each keyboard
// action that redraws what it pressed, and what is announced.
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { before, describe, it } from "node:test";
import {
  axeViolations,
  commandsSent,
  focusedControl,
  go,
  headingsOf,
  installSparseModel,
  pageSuite,
  playTone,
  rebuilt,
  say,
  screenshots,
  shot,
  textOf,
  waitFor,
  waitForFocus,
  waitForGone,
  waitForShown,
  waitForToast,
  waitInPage,
  writeScript,
} from "./harness.mjs";

// Checks one state: its screenshot and accessibility tree go to build/screenshots, and
// axe-core finds nothing against WCAG 2.1 A and AA but contrast.
async function checkState(page, name) {
  await shot(page, name);
  mkdirSync(screenshots, { recursive: true });
  writeFileSync(join(screenshots, `${name}.aria.yml`), await page.locator("body").ariaSnapshot());
  assert.deepEqual(await axeViolations(page), [], `axe-core in the state "${name}"`);
}

// Headings as Chromium names them: in upper case where the style shows them so.
const shownAs = (headings) => headings.map(([level, name]) => [level, name.toUpperCase()]);

// Presses `key` on the control `locator`, after putting the focus there, as Tab would.
async function pressOn(locator, key = "Enter") {
  await locator.focus();
  await locator.press(key);
}

// The texts the element `selector` has had since this was called, one per change.
async function recordTexts(page, selector, name) {
  await page.evaluate(
    ([sel, key]) => {
      const node = document.querySelector(sel);
      const said = [];
      window[key] = said;
      new MutationObserver(() => said.push(node.textContent)).observe(node, {
        childList: true,
        characterData: true,
        subtree: true,
      });
    },
    [selector, name],
  );
  return () => page.evaluate((key) => [...window[key]], name);
}

// Waits until the page has read the replies to `count` more `command` calls than it had sent
// when this was called.
async function repliesAfter(page, command, count) {
  const sentBefore = (await commandsSent(page)).filter((c) => c.command === command).length;
  await waitInPage(
    page,
    `${count} more replies to ${command}`,
    ([c, n]) => window.__qbCommands.filter((e) => e.command === c && e.answered).length >= n,
    [command, sentBefore + count],
  );
}

describe("the page with a keyboard and a screen reader", () => {
  let host;
  let page;
  let errors;

  const suite = pageSuite("access", (dir) => {
    installSparseModel(join(dir, "data"));
    const script = writeScript(
      dir,
      Array.from({ length: 40 }, () => ["Oh shit, damn it is cold."]),
    );
    return { data: join(dir, "data"), args: ["--recognition-script", script] };
  });

  before(() => ({ host, page, errors } = suite));

  const role = (name, options) => page.getByRole(name, { exact: true, ...options });

  async function backend(command, args) {
    const reply = await host.invoke(command, args);
    assert.equal(reply.status, 200, `${command}: ${JSON.stringify(reply.body)}`);
    return reply.body;
  }

  it("ready: the title is the top heading, the name field has the focus, a route button keeps it", async () => {
    await waitForShown(page, ".session-start");
    await waitForFocus(page, page.locator("#session-name"), "the session name field");
    assert.deepEqual(
      await headingsOf(page),
      shownAs([
        [1, "Ready"],
        [2, "Transcript"],
        [2, "This session"],
        [2, "Greatest hits"],
      ]),
    );
    await checkState(page, "access-ready");

    for (const route of ["History", "Word list", "Settings", "Live session"]) {
      await pressOn(role("button", { name: route }));
      await waitForShown(page, `.nav__item[aria-current=page]:text-is('${route}')`);
      // The live view opens in its name field; every other view keeps the route button.
      const focus =
        route === "Live session"
          ? page.locator("#session-name")
          : page.locator(".nav__item[aria-current=page]");
      await waitForFocus(page, focus, `the focus after Enter on ${route}`);
    }
  });

  it("a session: Stop takes Start's focus, a slip is announced once with its word and total, the card and the toast are heard", async () => {
    const announced = await recordTexts(page, "#announcer", "__qbAnnounced");
    await pressOn(role("button", { name: "Start" }));
    await waitForShown(page, ".page-title:text-is('Listening')");
    await waitForFocus(page, role("button", { name: "Stop" }), "Stop after Start");
    // The badge shows 0 and stays out of the route's name until there is a slip.
    await waitForShown(page, ".nav__count:text-is('0')");
    await role("button", { name: "Live session" }).waitFor();

    say("oh shoot, damn it is cold out here today");
    await waitForShown(page, ".bleeped");
    const total = async () => (await backend("session_snapshot")).total;
    await waitFor("the slips announced up to the session's total", async () => {
      const said = await announced();
      return said.at(-1)?.endsWith(`: ${await total()} this session`);
    });
    // A dozen polls later nothing more is said.
    const said = await announced();
    await repliesAfter(page, "session_snapshot", 12);
    assert.deepEqual(await announced(), said);
    const totals = said.map((text) => {
      const match = /^([sd]\*\*\*): (\d+) this session$/.exec(text);
      assert.ok(match, `announced "${text}"`);
      return Number(match[2]);
    });
    assert.deepEqual(
      totals,
      [...new Set(totals)].sort((a, b) => a - b),
      "one announcement per new total",
    );
    await waitForShown(page, ".bleeped");
    const badge = await textOf(page, ".nav__count");
    assert.notEqual(badge, "0");
    await role("button", { name: `Live session ${badge}` }).waitFor();
    assert.equal(await role("button", { name: "Live session" }).count(), 0);
    assert.equal(
      await role("status").filter({ hasText: "Bleeped" }).count(),
      0,
      "the card is not announced beside the slip",
    );
    await checkState(page, "access-session");

    const toastsBefore = await page.evaluate(() => window.__qbToastsArrived.length);
    await pressOn(role("button", { name: "Not a swear" }));
    await waitForToast(page, "Taken off the count. It won't trip on that again.");
    await waitForGone(page, ".bleeped");
    await waitForFocus(page, role("button", { name: "Stop" }), "Stop once the card is gone");
    assert.deepEqual(
      await page.evaluate((from) => window.__qbToastsArrived.slice(from), toastsBefore),
      [""],
      "the toast comes into the page before its text",
    );
    assert.equal(
      await role("status").filter({ hasText: "Taken off the count." }).count(),
      1,
      "the toast is a status region",
    );

    await pressOn(role("button", { name: "Stop" }));
    await waitForShown(page, ".page-title:text-is('Ready')");
    await waitForFocus(page, role("button", { name: "Start" }), "Start after Stop");
  });

  it("History with sessions: headings, the chart's figures, and the focus on a pill and on Rename", async () => {
    await go(page, "history");
    const session = (await backend("history", { range: "today" })).recent[0];
    await waitForShown(page, `.session strong:text-is('${session.name}')`);
    assert.deepEqual(
      await headingsOf(page),
      shownAs([
        [1, "Today"],
        [2, "Recent sessions"],
        [2, "Greatest hits"],
      ]),
    );
    const titles = await page
      .locator(".chart__day")
      .evaluateAll((days) => days.map((d) => d.title));
    assert.ok(titles.length > 0);
    for (const title of titles) await role("img", { name: title }).waitFor();
    await role("button", { name: `Delete ${session.name}` }).waitFor();
    await checkState(page, "access-history");

    for (const pill of ["Week", "All time", "Today"]) {
      await pressOn(role("button", { name: pill }));
      await waitForShown(page, `.pill[aria-pressed=true]:text-is('${pill}')`);
      await waitForFocus(page, role("button", { name: pill }), `the pill ${pill}`);
    }

    page.once("dialog", (dialog) => void dialog.accept("Morning walk"));
    await pressOn(role("button", { name: `Rename ${session.name}` }));
    await waitForFocus(page, role("button", { name: "Rename Morning walk" }), "the renamed row");
  });

  it("the word list: every switch and chip named, the focus kept on the same switch and word", async () => {
    await backend("allow_word", { phrase: "zorbit" });
    await go(page, "words");
    await waitForShown(page, ".tier h3");
    const list = await backend("word_list");
    assert.deepEqual(
      await headingsOf(page),
      shownAs([
        [1, "Word list"],
        ...list.tiers.map((tier) => [2, tier.label]),
        [2, "Add your own"],
        [2, "Never count these"],
      ]),
    );
    for (const tier of list.tiers) await role("switch", { name: tier.label }).waitFor();
    const named = await page
      .locator(".tier__grid .chip__x")
      .evaluateAll((buttons) => buttons.map((b) => b.getAttribute("aria-label")));
    const wanted = list.tiers.flatMap((tier) =>
      tier.words.map((w) => {
        if (!w.enabled) return `Count ${w.phrase} again`;
        return w.custom ? `Delete ${w.phrase}` : `Stop counting ${w.phrase}`;
      }),
    );
    assert.deepEqual(named, wanted);
    for (const word of list.userAllowed)
      await role("button", { name: `Stop ignoring ${word}` }).waitFor();
    await checkState(page, "access-words");
    await pressOn(role("button", { name: "Show the words" }));
    await waitForShown(page, ".chip__plain");
    await checkState(page, "access-words-shown");

    const strong = list.tiers.find((tier) => tier.tier === "strong");
    const word = strong.words.find((w) => w.enabled && !w.custom).phrase;
    await backend("add_word", { phrase: "zonkers", tier: "mild" });
    await backend("add_word", { phrase: "zonkest", tier: "mild" });
    await go(page, "history");
    await go(page, "words");
    await waitForShown(page, ".tier h3");
    const mild = (await backend("word_list")).tiers.find((tier) => tier.tier === "mild").words;
    const after = (phrase) => mild[mild.findIndex((w) => w.phrase === phrase) + 1].phrase;
    const [firstAllowed, nextAllowed] = [...list.userAllowed].sort();
    // Each row: the control pressed with Enter, and the one that has the focus after the redraw.
    for (const [press, then] of [
      [role("switch", { name: "Blasphemy" }), role("switch", { name: "Blasphemy", checked: true })],
      [
        role("switch", { name: "Blasphemy" }),
        role("switch", { name: "Blasphemy", checked: false }),
      ],
      [
        role("button", { name: `Stop counting ${word}` }),
        role("button", { name: `Count ${word} again` }),
      ],
      [
        role("button", { name: `Count ${word} again` }),
        role("button", { name: `Stop counting ${word}` }),
      ],
      [
        role("button", { name: "Delete zonkers" }),
        role("button", { name: new RegExp(` ${after("zonkers")}( again)?$`) }),
      ],
      [
        role("button", { name: `Stop ignoring ${firstAllowed}` }),
        role("button", { name: `Stop ignoring ${nextAllowed}` }),
      ],
    ]) {
      const pressed = await press.getAttribute("aria-label").catch(() => "a switch");
      await pressOn(press);
      await waitForFocus(page, then, `the control after Enter on ${pressed}`);
    }
    await page.fill("input[aria-label='Word to add']", "zonkiest");
    await page.press("input[aria-label='Word to add']", "Enter");
    await waitForShown(page, ".chip__x[aria-label='Delete zonkiest']");
    await waitForFocus(
      page,
      role("textbox", { name: "Word to add" }),
      "the phrase field after Add",
    );
  });

  it("Settings: sliders say their shown value, five arrow presses are all stored, the level check is heard", async () => {
    await go(page, "settings");
    await waitForShown(page, ".settings .group");
    assert.deepEqual(
      await headingsOf(page),
      shownAs([
        [1, "Settings"],
        [2, "The beep"],
        [2, "Microphone"],
        [2, "Speech model"],
        [2, "On screen"],
        [2, "What's kept"],
      ]),
    );
    const models = await backend("models");
    for (const model of models.filter((m) => m.installed))
      await role("button", { name: `Delete ${model.label}` }).waitFor();
    for (const name of ["Show the transcript", "Keep window on top"])
      await role("switch", { name }).waitFor();
    const shownValues = await page.locator(".row__value").allTextContents();
    const sliders = ["Volume", "Length", "Gap between beeps", "Input boost"];
    for (const [i, name] of sliders.entries()) {
      assert.equal(
        await role("slider", { name }).getAttribute("aria-valuetext"),
        shownValues[i],
        `${name} says the value shown beside it`,
      );
    }

    await rebuilt(page, () => pressOn(role("switch", { name: "Keep window on top" })));
    await waitForFocus(page, role("switch", { name: "Keep window on top" }), "the same switch");

    // Five presses in a row, as fast as a person's: the value shown after the last is stored.
    const volume = role("slider", { name: "Volume" });
    const start = (await backend("get_settings")).volume;
    await volume.focus();
    for (let i = 0; i < 5; i++) await page.keyboard.press("ArrowLeft");
    const wanted = Math.round((start - 0.25) * 100);
    await waitFor(`the volume stored at ${wanted}%`, async () => {
      const stored = Math.round((await backend("get_settings")).volume * 100);
      const shown = await textOf(page, ".row__value");
      return stored === wanted && shown === `${wanted}%`;
    });
    await waitForFocus(page, volume, "the Volume slider");
    assert.equal(await volume.getAttribute("aria-valuetext"), `${wanted}%`);

    await pressOn(role("button", { name: "Check my level" }));
    await waitForFocus(page, page.locator(".mictest .btn:text-is('Stop')"), "the check's Stop");
    const verdicts = await recordTexts(page, ".mictest__verdict", "__qbVerdicts");
    const tone = playTone(6);
    const meter = role("meter", { name: "Microphone level" });
    await waitFor("the meter to show the tone", async () => {
      return Number(await meter.getAttribute("aria-valuenow")) > 0;
    });
    // The tone at the boost of 1 lies in the good band. Each verdict is a block of its own
    // in the line, which WebKitGTK tells a screen reader of.
    await waitForShown(page, ".mictest__verdict > div:text-is('That is a good level.')");
    await repliesAfter(page, "mic_level", 12);
    const said = await verdicts();
    assert.ok(said.length > 0);
    for (const [i, text] of said.entries())
      assert.notEqual(text, said[i - 1], "the verdict line changes only when its text does");
    await role("status").filter({ hasText: "That is a good level." }).waitFor();
    await page.locator(".mictest").scrollIntoViewIfNeeded();
    await checkState(page, "access-settings-level-check");
    await page.click(".mictest .btn:text-is('Stop')");
    await tone;
    assert.deepEqual(errors, []);
  });
});

describe("the page on its first run, without a speech model", () => {
  let page;
  let errors;

  const suite = pageSuite("access-first");

  before(() => ({ page, errors } = suite));

  it("the gate is read, and its button hands the focus to the selected model's download", async () => {
    await waitForShown(page, ".gate h2:text-is('One download first')");
    assert.deepEqual(
      await headingsOf(page),
      shownAs([
        [1, "Almost"],
        [2, "One download first"],
      ]),
    );
    await checkState(page, "access-first-run");
    const selected = (await suite.host.invoke("readiness")).body.model;
    const models = (await suite.host.invoke("models")).body;
    await pressOn(page.getByRole("button", { name: "Get the model", exact: true }));
    await waitForShown(page, ".model");
    await waitForFocus(
      page,
      page.locator(".model .btn").nth(models.findIndex((m) => m.size === selected)),
      "the download of the selected model",
    );
    // Each download is named with the text it shows and its model, and the one handed
    // the focus is in sight.
    const shown = await page.locator(".model .btn").allTextContents();
    const names = models.map((m, i) => `${shown[i]}, ${m.label}`);
    for (const name of names) await page.getByRole("button", { name, exact: true }).waitFor();
    assert.deepEqual(await focusedControl(page), {
      name: names[models.findIndex((m) => m.size === selected)],
      disabled: false,
      inSight: true,
    });
    await checkState(page, "access-first-run-settings");
    assert.deepEqual(errors, []);
  });
});
