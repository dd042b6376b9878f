// The word list in Chromium against a real development host, pressed as a person
// does: a double click, Enter held down, a click and a fresh click after its reply.
// Each press changes one thing, although a reply redraws the list between clicks.
import assert from "node:assert/strict";
import { before, describe, it } from "node:test";
import {
  commandsSent,
  go,
  holdReplies,
  pageSuite,
  personDoubleClick,
  shot,
  toastAfter,
  waitFor,
  waitForShown,
  waitInPage,
} from "./harness.mjs";

const SLUR = ".words > .tier:nth-child(4)";

describe("the word list, pressed as a person does", () => {
  let host;
  let page;
  let errors;

  const suite = pageSuite("words");

  before(() => ({ host, page, errors } = suite));

  async function backend(command, args) {
    const reply = await host.invoke(command, args);
    assert.equal(
      reply.status,
      200,
      `${command} ${JSON.stringify(args)}: ${JSON.stringify(reply.body)}`,
    );
    return reply.body;
  }

  const tierWords = async (tier) =>
    (await backend("word_list")).tiers.find((t) => t.tier === tier).words;

  // The word list built afresh, so that it shows what the backend holds now.
  async function openWords() {
    await go(page, "history");
    await go(page, "words");
    await waitForShown(page, ".tier h3", "the word list");
  }

  // Runs `action` and gives the word-list commands the page sent meanwhile, once
  // every reply has been read (and drawn: the page draws in the task that reads it).
  async function sentDuring(action) {
    const before = (await commandsSent(page)).length;
    await action();
    await waitInPage(page, "every reply read", () =>
      window.__qbCommands.every((entry) => entry.answered),
    );
    return (await commandsSent(page)).slice(before).map(({ command, args }) => ({ command, args }));
  }

  async function doubleClick(selector) {
    await page.locator(selector).first().scrollIntoViewIfNeeded();
    return sentDuring(() => personDoubleClick(page, selector));
  }

  const chipCount = (selector) => page.locator(selector).count();

  it("a double click on the first of three own words of one length deletes that word only", async () => {
    for (const phrase of ["zonk", "zank", "zink"])
      await backend("add_word", { phrase, tier: "slur" });
    const [first, ...rest] = (await tierWords("slur")).map((word) => word.phrase);
    await openWords();
    assert.equal(await chipCount(`${SLUR} .chip`), 3);

    const sent = await doubleClick(`${SLUR} .chip__x`);
    assert.deepEqual(sent, [
      { command: "set_word_enabled", args: { phrase: first, enabled: false } },
    ]);
    assert.deepEqual(
      (await tierWords("slur")).map((word) => word.phrase),
      rest,
    );
    assert.equal(await chipCount(`${SLUR} .chip`), 2);
    await shot(page, "words-double-click-own");
  });

  it('a double click on the first of three words under "Never count these" gives back that word only', async () => {
    for (const phrase of ["dodo", "dido", "dada"]) await backend("allow_word", { phrase });
    await openWords();
    assert.equal(await chipCount(".allowed .chip"), 3);

    const sent = await doubleClick(".allowed .chip__x");
    assert.deepEqual(sent, [{ command: "unallow_word", args: { phrase: "dada" } }]);
    assert.deepEqual((await backend("word_list")).userAllowed.toSorted(), ["dido", "dodo"]);
    assert.equal(await chipCount(".allowed .chip"), 2);
    await shot(page, "words-double-click-allowed");
  });

  for (const [name, selector, command, args, changed] of [
    [
      "a built-in word's ×",
      ".words > .tier:nth-child(1) .chip__x",
      "set_word_enabled",
      async () => ({ phrase: (await tierWords("mild"))[0].phrase, enabled: false }),
      async () => (await tierWords("mild"))[0].enabled === false,
    ],
    [
      "the Blasphemy switch",
      ".words > .tier:nth-child(3) .switch",
      "set_tier_enabled",
      async () => ({ tier: "blasphemy", enabled: true }),
      async () =>
        (await backend("word_list")).tiers.find((t) => t.tier === "blasphemy").enabled === true,
    ],
  ]) {
    it(`a double click on ${name} switches it once`, async () => {
      await openWords();
      const expected = await args();
      assert.deepEqual(await doubleClick(selector), [{ command, args: expected }]);
      assert.equal(await changed(), true);
    });
  }

  it("a click, then a fresh click once its reply is drawn, each delete a word", async () => {
    for (const phrase of ["zorb", "zurb"]) await backend("add_word", { phrase, tier: "mild" });
    const mine = (await tierWords("mild")).filter((word) => word.custom).map((word) => word.phrase);
    await openWords();
    const own = ".words > .tier:nth-child(1) .chip__x[title='Delete this word']";
    assert.equal(await chipCount(own), 2);
    const sent = await sentDuring(async () => {
      await page.click(own);
      await waitFor("one own word left", async () => (await chipCount(own)) === 1);
      await page.click(own);
    });
    assert.deepEqual(
      sent.map((entry) => entry.args),
      mine.map((phrase) => ({ phrase, enabled: false })),
    );
    assert.equal(await chipCount(own), 0);
    await shot(page, "words-after");
    assert.deepEqual(errors, []);
  });

  const typedWords = [
    ["Add", "Word to add", ".adder .btn--primary", "add_word", "plonk"],
    ["the word to add", "Word to add", "input[aria-label='Word to add']", "add_word", "numpty"],
    ["Ignore it", "Word to ignore", ".adder .btn:text-is('Ignore it')", "allow_word", "cocktail"],
    [
      "the word to ignore",
      "Word to ignore",
      "input[aria-label='Word to ignore']",
      "allow_word",
      "shitake",
    ],
  ];
  const argsOf = (command, phrase) =>
    command === "add_word" ? { phrase, tier: "strong" } : { phrase };
  const listed = async (command, phrase) =>
    command === "add_word"
      ? (await tierWords("strong")).some((word) => word.phrase === phrase)
      : (await backend("word_list")).userAllowed.includes(phrase);
  // How many toasts came up since `markToasts`.
  const markToasts = () =>
    page.evaluate(() => document.querySelector(".toast")?.setAttribute("data-seen", ""));
  const newToasts = () => page.locator(".toast:not([data-seen])").count();

  for (const [name, field, pressed, command, phrase] of typedWords) {
    it(`Enter held on ${name} adds one word`, async () => {
      await openWords();
      await page.fill(`input[aria-label='${field}']`, phrase);
      await page.focus(pressed);
      const held = await holdReplies(page, command);
      await markToasts();
      const sent = await sentDuring(async () => {
        // The repeats come while the reply is held back, then after it is drawn.
        await page.keyboard.down("Enter");
        for (let i = 0; i < 5; i++) await page.keyboard.down("Enter");
        await waitFor(`the backend to run ${command}`, () => held.answered >= 1);
        held.release();
        await waitInPage(page, "the reply read", () =>
          window.__qbCommands.every((entry) => entry.answered),
        );
        for (let i = 0; i < 5; i++) await page.keyboard.down("Enter");
        await page.keyboard.up("Enter");
      });
      await held.stop();
      assert.deepEqual(sent, [{ command, args: argsOf(command, phrase) }]);
      assert.equal(await listed(command, phrase), true);
      assert.equal(await newToasts(), 0);
    });

    it(`Enter held on ${name} after a refusal sends the refused word once`, async () => {
      await openWords();
      await page.fill(`input[aria-label='${field}']`, "a");
      await page.focus(pressed);
      let refusal;
      const sent = await sentDuring(async () => {
        refusal = await toastAfter(page, () => page.keyboard.down("Enter"));
        // The word stays typed in and the focus where it was: each repeat would send it again.
        for (let i = 0; i < 5; i++) await page.keyboard.down("Enter");
        await page.keyboard.up("Enter");
      });
      assert.deepEqual(sent, [{ command, args: argsOf(command, "a") }]);
      assert.equal(refusal, "That's too short to match anything useful.");
      assert.equal(await page.inputValue(`input[aria-label='${field}']`), "a");
      assert.deepEqual(errors, []);
    });
  }
});
