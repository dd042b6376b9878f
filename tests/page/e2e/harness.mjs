// What the browser tests share: a real development host per suite, Debian's
// Chromium through playwright-core, sounds played into the headless microphone.
import { spawn, execFileSync } from "node:child_process";
import {
  mkdtempSync,
  mkdirSync,
  readFileSync,
  rmSync,
  writeFileSync,
  truncateSync,
  openSync,
  closeSync,
} from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { createInterface } from "node:readline";
import { after, before } from "node:test";
import { setTimeout as delay } from "node:timers/promises";
import { chromium } from "playwright-core";

const root = resolve(import.meta.dirname ?? new URL(".", import.meta.url).pathname, "../../..");
export const devhostPath = process.env.QB_DEVHOST ?? join(root, "build/quibbet-devhost");
export const screenshots = join(root, "build/screenshots");
// Generous: the CI machine may be small and busy. Tests wait for states, never for time.
export const WAIT = 60_000;
const ASK_EVERY_MS = 25;

// The one wait of the browser tests: asks `check` until it gives a truthy value and
// returns that value, or fails after `timeout` ms saying what it waited for.
export async function waitFor(what, check, timeout = WAIT) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() >= deadline) throw new Error(`waited ${timeout} ms for ${what}`);
    await delay(ASK_EVERY_MS);
  }
}

// Waits until an element matching `selector` is on the page and visible.
export function waitForShown(page, selector, what = selector) {
  return waitFor(what, () => page.locator(selector).first().isVisible());
}

// Waits until no element matches `selector`.
export function waitForGone(page, selector, what = `${selector} to go`) {
  return waitFor(what, async () => (await page.locator(selector).count()) === 0);
}

// Shows `route` through its navigation button, as a person does.
export async function go(page, route) {
  await page.click(`.nav__item[data-route="${route}"]`);
  await waitForShown(page, `.nav__item[data-route="${route}"][aria-current=page]`);
}

// Waits until `fn(arg)`, run in the page, gives a truthy value, and returns it.
export function waitInPage(page, what, fn, arg) {
  return waitFor(what, () => page.evaluate(fn, arg));
}

export function tempDir(prefix) {
  return mkdtempSync(join(tmpdir(), `quibbet-page-${prefix}-`));
}

// A sparse file of the base model's size: the scripted recogniser never reads it.
export function installSparseModel(dataDir, name = "ggml-base.en.bin", size = 140_000_000) {
  mkdirSync(join(dataDir, "models"), { recursive: true });
  const path = join(dataDir, "models", name);
  closeSync(openSync(path, "w"));
  truncateSync(path, size);
}

function firstLine(stream) {
  return new Promise((resolveLine, reject) => {
    const lines = createInterface({ input: stream });
    const ended = () => reject(new Error("the process ended before its first line"));
    lines.once("close", ended);
    lines.once("line", (line) => {
      lines.off("close", ended);
      lines.close();
      resolveLine(line);
    });
  });
}

export async function startDevhost(dataDir, args = []) {
  const child = spawn(devhostPath, ["--data-dir", dataDir, ...args], {
    stdio: ["ignore", "pipe", "pipe"],
  });
  let stderr = "";
  child.stderr.on("data", (chunk) => (stderr += chunk));
  const line = await firstLine(child.stdout).catch((error) => {
    throw new Error(`${error.message}: ${stderr}`);
  });
  const match = /^listening http:\/\/127\.0\.0\.1:(\d+) token=([0-9a-f]{32})$/.exec(line);
  if (!match) throw new Error(`unexpected first line ${line}: ${stderr}`);
  const [, port, token] = match;
  const base = `http://127.0.0.1:${port}`;
  return {
    base,
    token,
    url: `${base}/#token=${token}`,
    stderr: () => stderr,
    // A command straight to the backend, for checks beside the page.
    async invoke(command, args = {}) {
      const response = await fetch(`${base}/invoke/${command}`, {
        method: "POST",
        headers: { "X-Quibbet-Token": token, "Content-Type": "application/json" },
        body: JSON.stringify(args),
      });
      return { status: response.status, body: await response.json() };
    },
    async stop() {
      if (child.exitCode !== null) return;
      const ended = new Promise((done) => child.once("exit", done));
      child.kill("SIGTERM");
      await ended;
    },
  };
}

export async function startModelServer() {
  const folder = tempDir("models");
  const child = spawn("python3", [join(root, "tests/servers/https_model_server.py"), folder], {
    stdio: ["ignore", "pipe", "inherit"],
  });
  const line = await firstLine(child.stdout);
  const match = /^ready (\d+)$/.exec(line);
  if (!match) throw new Error(`unexpected model server line ${line}`);
  return {
    // Lets the body of every request that waits for the file `name` (until=NAME) go on.
    release: (name) => writeFileSync(join(folder, name), ""),
    args: (options) => [
      "--model-base-url",
      `https://127.0.0.1:${match[1]}/${options}`,
      "--ca-file",
      join(folder, "ca.pem"),
    ],
    async stop() {
      const ended = new Promise((done) => child.once("exit", done));
      child.kill("SIGTERM");
      await ended;
      rmSync(folder, { recursive: true, force: true });
    },
  };
}

// Debian's Chromium, headless, with nothing that reaches for the network.
export const chromiumOptions = {
  executablePath: process.env.QB_CHROMIUM ?? "/usr/bin/chromium",
  args: [
    "--headless",
    "--no-sandbox",
    "--disable-gpu",
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-sync",
    "--no-first-run",
  ],
};

export async function launchBrowser() {
  const userDataDir = tempDir("chromium");
  const context = await chromium.launchPersistentContext(userDataDir, {
    ...chromiumOptions,
    headless: true,
    viewport: { width: 1180, height: 780 },
  });
  context.setDefaultTimeout(WAIT);
  return {
    context,
    async close() {
      await context.close();
      rmSync(userDataDir, { recursive: true, force: true });
    },
  };
}

// Keeps, in the page, every command it sends to the development host and whether
// its reply has been read, so a test can tell what the page asked for and when.
function recordCommands() {
  const send = window.fetch.bind(window);
  const sent = [];
  window.__qbCommands = sent;
  window.fetch = async (input, init) => {
    const match = /^\/invoke\/(\w+)$/.exec(String(input));
    if (!match) return send(input, init);
    const entry = { command: match[1], args: JSON.parse(init?.body ?? "{}"), answered: false };
    sent.push(entry);
    const response = await send(input, init);
    const read = response.json.bind(response);
    response.json = () => read().finally(() => (entry.answered = true));
    return response;
  };
}

// Keeps, in the page, the text of every toast it shows, however soon the next one
// replaces it: a toast comes into the page empty and gets its text a moment later.
// `__qbToastsArrived` keeps the text each toast had when it came into the page.
function recordToasts() {
  const shown = [];
  const arrived = [];
  window.__qbToasts = shown;
  window.__qbToastsArrived = arrived;
  const isToast = (node) => node instanceof HTMLElement && node.classList.contains("toast");
  new MutationObserver((changes) => {
    for (const change of changes) {
      for (const node of change.addedNodes) {
        if (isToast(node)) {
          arrived.push(node.textContent);
          if (node.textContent !== "") shown.push(node.textContent);
        } else if (isToast(change.target) && change.target.textContent !== "") {
          shown.push(change.target.textContent);
        }
      }
    }
  }).observe(document, { childList: true, subtree: true });
}

// Lets a test hold back, in the page, the backend's events of one name, as a slow
// event stream would, and hand them on later: the page's EventSource listeners are
// wrapped, so a held event reaches the page when the test releases it.
function gateEvents() {
  const held = new Map();
  window.__qbEventGate = {
    hold: (name) => held.set(name, []),
    count: (name) => held.get(name)?.length ?? 0,
    release(name) {
      const queue = held.get(name) ?? [];
      held.delete(name);
      for (const deliver of queue) deliver();
    },
  };
  const wrapped = new WeakMap();
  const add = EventSource.prototype.addEventListener;
  const remove = EventSource.prototype.removeEventListener;
  EventSource.prototype.addEventListener = function (type, listener, options) {
    if (typeof listener !== "function") return add.call(this, type, listener, options);
    const gated = function (event) {
      const queue = held.get(type);
      if (queue) queue.push(() => listener.call(this, event));
      else listener.call(this, event);
    };
    wrapped.set(listener, gated);
    return add.call(this, type, gated, options);
  };
  EventSource.prototype.removeEventListener = function (type, listener, options) {
    return remove.call(this, type, wrapped.get(listener) ?? listener, options);
  };
}

// Holds the backend's events named `name` in the page until release(), which delivers
// them in order (the page's handlers have run when it returns).
export async function holdEvents(page, name) {
  await page.evaluate((n) => window.__qbEventGate.hold(n), name);
  return {
    held: () => page.evaluate((n) => window.__qbEventGate.count(n), name),
    release: () => page.evaluate((n) => window.__qbEventGate.release(n), name),
  };
}

// What holds the page's focus: its accessible name (aria-label, else its text), whether
// it is disabled, and whether it lies in sight, inside the window and the view area.
export function focusedControl(page) {
  return page.evaluate(() => {
    const node = document.activeElement;
    if (!node || node === document.body) return null;
    const box = node.getBoundingClientRect();
    const within = (top, bottom) => box.top >= top && box.bottom <= bottom;
    const view = document.getElementById("view");
    const area = view.getBoundingClientRect();
    return {
      name: node.getAttribute("aria-label") ?? node.textContent,
      disabled: node.disabled === true,
      inSight:
        box.width > 0 &&
        box.height > 0 &&
        within(0, window.innerHeight) &&
        (!view.contains(node) || within(area.top, area.bottom)),
    };
  });
}

// The texts of the toasts the page has shown so far, oldest first.
export function toastsShown(page) {
  return page.evaluate(() => [...window.__qbToasts]);
}

// Waits until a toast that has come into the page has its text too.
export function waitForToastTexts(page) {
  return waitInPage(page, "the toast's text", () =>
    [...document.querySelectorAll(".toast")].every((note) => note.textContent !== ""),
  );
}

// The commands the page has sent so far, oldest first.
export function commandsSent(page) {
  return page.evaluate(() => window.__qbCommands.map((entry) => ({ ...entry })));
}

// Waits until the page has read the reply to the command it sent as number `index`.
// The page's handler of that reply has then run too: it runs in the same task.
export function waitForAnswer(page, index) {
  return waitInPage(
    page,
    `the reply to command ${index}`,
    (i) => window.__qbCommands[i]?.answered === true,
    index,
  );
}

// Opens the page and waits until boot has rendered the first view. With `clock`
// the page's timers run on Playwright's clock, which a test can pause and advance.
export async function openPage(browser, host, { clock = false } = {}) {
  const page = await browser.context.newPage();
  const errors = [];
  page.on("pageerror", (error) => errors.push(error.message));
  await page.addInitScript(recordCommands);
  await page.addInitScript(recordToasts);
  await page.addInitScript(gateEvents);
  if (clock) await page.clock.install();
  await page.goto(host.url);
  await waitForShown(page, ".nav__item[aria-current=page]", "the page to show its first view");
  return { page, errors };
}

// One development host, browser and page for the tests of the describe block this is
// called in, opened before them and closed after. `prepare(dir)` fills the fresh folder
// and gives the host's data folder and arguments. The object returned holds dir, host,
// browser, page and errors by the time the block's own before hooks run.
export function pageSuite(prefix, prepare = (dir) => ({ data: dir }), pageOptions = {}) {
  const suite = {};
  before(async () => {
    suite.dir = tempDir(prefix);
    const { data, args = [] } = prepare(suite.dir);
    suite.host = await startDevhost(data, args);
    suite.browser = await launchBrowser();
    Object.assign(suite, await openPage(suite.browser, suite.host, pageOptions));
  });
  after(async () => {
    await suite.browser?.close();
    await suite.host?.stop();
    if (suite.dir) rmSync(suite.dir, { recursive: true, force: true });
  });
  return suite;
}

// Holds the page's replies to `command` (those whose arguments pass `picks`) until
// release(): the backend runs the command at once, the page hears of it later.
export async function holdReplies(page, command, picks = () => true) {
  let release;
  const released = new Promise((done) => (release = done));
  const held = { answered: 0, release: () => release() };
  const pattern = `**/invoke/${command}`;
  await page.route(pattern, async (route) => {
    if (!picks(JSON.parse(route.request().postData() || "{}"))) return route.fallback();
    const response = await route.fetch();
    held.answered++;
    await released;
    await route.fulfill({ response });
  });
  held.stop = () => page.unroute(pattern);
  return held;
}

// How many record streams the development host has open on the headless microphone.
export function microphoneRecorders() {
  const list = (what) =>
    JSON.parse(execFileSync("pactl", ["--format=json", "list", ...what], { encoding: "utf8" }));
  const mic = list(["short", "sources"]).find((source) => source.name === "mic");
  if (!mic) throw new Error("the headless sound server has no microphone");
  return list(["source-outputs"]).filter((output) => output.source === mic.index).length;
}

export async function shot(page, name) {
  mkdirSync(screenshots, { recursive: true });
  await page.screenshot({ path: join(screenshots, `${name}.png`) });
}

// Speaks the words into the headless microphone.
export function say(words) {
  const folder = tempDir("speech");
  const wav = join(folder, "speech.wav");
  execFileSync("espeak-ng", ["-w", wav, words]);
  execFileSync("paplay", ["--device=mic_feed", wav]);
  rmSync(folder, { recursive: true, force: true });
}

// A loud tone of `seconds` into the headless microphone, in the background.
export function playTone(seconds) {
  const folder = tempDir("tone");
  const wav = join(folder, "tone.wav");
  execFileSync("sox", [
    "-n",
    "-r",
    "48000",
    "-c",
    "1",
    "-b",
    "16",
    wav,
    "synth",
    String(seconds),
    "sine",
    "440",
    "vol",
    "0.5",
  ]);
  const child = spawn("paplay", ["--device=mic_feed", wav], { stdio: "ignore" });
  return new Promise((done) =>
    child.once("exit", () => {
      rmSync(folder, { recursive: true, force: true });
      done();
    }),
  );
}

export function writeWav(path) {
  execFileSync("sox", [
    "-n",
    "-r",
    "22050",
    "-c",
    "1",
    "-b",
    "16",
    path,
    "synth",
    "0.2",
    "sine",
    "880",
  ]);
}

export function writeScript(folder, passes) {
  const path = join(folder, "script.json");
  writeFileSync(path, JSON.stringify(passes));
  return path;
}

// Waits until the toast shows exactly `text`.
export async function waitForToast(page, text) {
  await waitInPage(
    page,
    `the toast "${text}"`,
    (t) => document.querySelector(".toast")?.textContent === t,
    text,
  );
}

// Runs `action` and returns the text of the first toast raised after it
// began. A toast left over from an earlier step, whatever it says, is not it.
export async function toastAfter(page, action) {
  await page.evaluate(() => document.querySelector(".toast")?.setAttribute("data-seen", ""));
  await action();
  return waitInPage(page, "a new toast", () => {
    const note = document.querySelector(".toast");
    // A toast is in the page a moment before its text.
    const text = note?.textContent ?? "";
    return note !== null && !note.hasAttribute("data-seen") && text !== "" ? text : null;
  });
}

// A person's double click on `selector`: two clicks at one spot 120 ms apart, the
// second with click count 2, landing on whatever lies there by then.
export async function personDoubleClick(page, selector) {
  const box = await page.locator(selector).first().boundingBox();
  if (!box) throw new Error(`${selector} is not shown`);
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.down({ clickCount: 1 });
  await page.mouse.up({ clickCount: 1 });
  await delay(120);
  await page.mouse.down({ clickCount: 2 });
  await page.mouse.up({ clickCount: 2 });
}

// Runs an action that saves the settings, and waits for the rebuilt, loaded view.
export async function rebuilt(page, action) {
  await waitForShown(page, ".settings .group");
  await page.evaluate(() => document.querySelector(".settings").setAttribute("data-old", ""));
  await action();
  await waitInPage(page, "the settings view rebuilt and loaded", () => {
    const settings = document.querySelector(".settings");
    return (
      settings !== null &&
      !settings.hasAttribute("data-old") &&
      settings.querySelector(".group") !== null
    );
  });
}

// Waits until `locator` (one element) holds the page's focus.
export function waitForFocus(page, locator, what) {
  return waitFor(`the focus on ${what}`, () =>
    locator
      .first()
      .evaluate((node) => node === document.activeElement)
      .catch(() => false),
  );
}

// The page's headings as Chromium's accessibility tree holds them, in document order:
// [level, name] pairs.
export async function headingsOf(page) {
  const cdp = await page.context().newCDPSession(page);
  try {
    const { nodes } = await cdp.send("Accessibility.getFullAXTree");
    return nodes
      .filter((node) => !node.ignored && node.role?.value === "heading")
      .map((node) => [
        node.properties.find((property) => property.name === "level")?.value.value,
        node.name?.value,
      ]);
  } finally {
    await cdp.detach();
  }
}

const axeSource = readFileSync(join(root, "node_modules/axe-core/axe.min.js"), "utf8");

// What axe-core finds against WCAG 2.1 A and AA in the page as it stands, contrast
// aside: one line per rule and element.
export async function axeViolations(page) {
  if (!(await page.evaluate(() => "axe" in window))) await page.evaluate(axeSource);
  const found = await page.evaluate(() =>
    window.axe.run(document, {
      runOnly: { type: "tag", values: ["wcag2a", "wcag2aa", "wcag21a", "wcag21aa"] },
    }),
  );
  return found.violations
    .filter((violation) => violation.id !== "color-contrast")
    .flatMap((violation) =>
      violation.nodes.map((node) => `${violation.id}: ${node.target.join(" ")}`),
    );
}

export async function textOf(page, selector) {
  return (await page.locator(selector).first().textContent()) ?? "";
}
