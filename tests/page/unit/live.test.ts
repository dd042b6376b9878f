import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Segment } from "../../../web/src/types";
import { counterNote, liveView, stopSummary, waveBarHeight } from "../../../web/src/views/live";
import {
  answer,
  bridge,
  type HeldCall,
  defaultSettings,
  fakeApp,
  flush,
  holdReplies,
  mount,
  resetBridge,
  snapshot,
  texts,
  unmountAll,
} from "./support";

vi.mock("../../../web/src/bridge", async () => (await import("./support")).bridge);

beforeEach(() => resetBridge());
afterEach(() => {
  unmountAll();
  vi.useRealTimers();
});

const words = (text: string): Segment[] => [{ text, tile: false }];
const slip = (total: number) => ({
  censored: "f***",
  tier: "strong" as const,
  phrase: "fuck",
  total,
  top: [{ censored: "f***", count: total }],
});

describe("heading, controls and gate", () => {
  it.each([
    ["a listening session", { session: snapshot() }, "Listening", "Standup · 0:12 elapsed", true],
    [
      "no microphone",
      { readiness: { hasMicrophone: false } },
      "No mic",
      "Your system isn't reporting an input device.",
      false,
    ],
    [
      "no model",
      { readiness: { modelInstalled: false } },
      "Almost",
      "One download and you're set.",
      false,
    ],
    ["everything in place", {}, "Ready", "Name it if you like, then start talking.", false],
  ])("with %s", (_name, init, heading, subline, polling) => {
    const app = fakeApp(init);
    const area = mount(liveView(app));
    expect(area.querySelector(".page-title")?.textContent).toBe(heading);
    expect(area.querySelector(".view__head p")?.textContent).toBe(subline);
    const controls = area.querySelector(".live__controls") as HTMLElement;
    if (polling) {
      expect(controls.querySelector(".wave")?.children.length).toBe(7);
      expect(texts(controls, "button")).toEqual(["Stop"]);
    }
  });

  it("shows the name input and Start when the model is there, and focuses the input", () => {
    const area = mount(liveView(fakeApp()));
    const input = area.querySelector("#session-name") as HTMLInputElement;
    expect(input.closest(".session-start")).not.toBeNull();
    expect(input.getAttribute("placeholder")).toBe("Name this session (optional)");
    expect(input.getAttribute("maxlength")).toBe("60");
    expect(texts(area, ".live__controls button")).toEqual(["Start"]);
    expect(document.activeElement).toBe(input);
    expect(area.querySelector(".transcript__off")?.textContent).toBe(
      "Start a session and this fills up as you talk. It is never saved, and it clears itself the moment you stop.",
    );
  });

  it("shows the gate naming the model without it, and its button goes to Settings", () => {
    const app = fakeApp({ readiness: { modelInstalled: false, model: "small" } });
    const view = liveView(app);
    const area = mount(view);
    expect(area.querySelector(".live__controls")?.children.length).toBe(0);
    const gate = area.querySelector(".live .gate") as HTMLElement;
    expect(gate.querySelector("h2")?.textContent).toBe("One download first");
    expect(gate.querySelector(".note")?.textContent).toBe(
      "Pick a size in Settings — the small model is selected.",
    );
    expect((area.querySelector(".live") as HTMLElement).style.gridTemplateColumns).toBe(
      "minmax(0,1fr)",
    );
    (gate.querySelector("button") as HTMLElement).click();
    expect(app.go).toHaveBeenCalledWith("settings");
    // Once the model is there, the next render has the input and the panels back.
    app.state.readiness.modelInstalled = true;
    view.onStopped?.();
    expect(area.querySelector("#session-name")).not.toBeNull();
    expect(area.querySelector(".live .transcript")).not.toBeNull();
    expect(area.querySelector(".live .gate")).toBeNull();
  });
});

describe("transcript", () => {
  it("keeps the last eight committed lines and shows the interim line below them", () => {
    const app = fakeApp({ session: snapshot() });
    const view = liveView(app);
    const area = mount(view);
    for (let i = 1; i <= 9; i++)
      view.onTranscript?.({ committed: words(`line ${i}`), interim: [] });
    view.onTranscript?.({ committed: null, interim: words("now talking") });
    const panel = area.querySelector(".transcript") as HTMLElement;
    expect(texts(panel, "p:not(.transcript__now)")).toEqual(
      [2, 3, 4, 5, 6, 7, 8, 9].map((i) => `line ${i}`),
    );
    expect(panel.querySelector(".transcript__now")?.textContent).toBe("now talking");
    expect(panel.querySelector(".transcript__listening")?.textContent).toBe("still listening…");
    view.onTranscript?.({ committed: words("line 10"), interim: [] });
    expect(panel.querySelector(".transcript__now")).toBeNull();
    expect(texts(panel, "p").at(-1)).toBe("line 10");
  });

  it("draws caught words as tiles", () => {
    const view = liveView(fakeApp({ session: snapshot() }));
    const area = mount(view);
    view.onTranscript?.({
      committed: [
        { text: "oh ", tile: false },
        { text: "f***", tile: true },
        { text: " no", tile: false },
      ],
      interim: [],
    });
    const line = area.querySelector(".transcript p") as HTMLElement;
    expect(line.innerHTML).toBe('oh <span class="tile">f***</span> no');
  });

  it("shows only the hidden note with showTranscript off, also during a session", () => {
    const app = fakeApp({
      session: snapshot(),
      settings: defaultSettings({ showTranscript: false }),
    });
    const view = liveView(app);
    const area = mount(view);
    view.onTranscript?.({ committed: words("secret"), interim: [] });
    const panel = area.querySelector(".transcript") as HTMLElement;
    expect(texts(panel, "p")).toEqual([
      "The transcript is hidden in Settings. The beep and the count still work — nothing is being written down either way.",
    ]);
    app.state.session = snapshot({ total: 1, top: [{ censored: "f***", count: 1 }] });
    view.onSlip?.(slip(1));
    expect(area.querySelector(".counter__figure")?.textContent).toBe("1");
    expect(texts(area, ".hits__row .tile")).toEqual(["f***"]);
  });
});

describe("rail", () => {
  it.each([
    [0, 5, "Clean so far. Suspicious."],
    [3, 1, "1 more than yesterday."],
    [3, -2, "2 fewer than yesterday."],
    [3, 0, "Dead level with yesterday."],
    [5, 4, "4 more than yesterday."],
  ])("total %s and vsYesterday %s read %s", (total, vs, note) => {
    expect(counterNote(total, vs)).toBe(note);
    const area = mount(liveView(fakeApp({ session: snapshot({ total, vsYesterday: vs }) })));
    expect(area.querySelector(".counter__note")?.textContent).toBe(note);
    expect(area.querySelector(".counter__figure")?.textContent).toBe(String(total));
  });

  it("without a session shows 0 and Nothing yet.", () => {
    const area = mount(liveView(fakeApp()));
    expect(area.querySelector(".counter__figure")?.textContent).toBe("0");
    expect(area.querySelector(".hits .empty")?.textContent).toBe("Nothing yet.");
  });

  it("shows the card for a slip; Fair enough drops it", () => {
    const view = liveView(fakeApp({ session: snapshot() }));
    const area = mount(view);
    view.onSlip?.(slip(1));
    const card = area.querySelector(".bleeped") as HTMLElement;
    // The frame announces the slip; the card itself is no live region.
    expect(card.getAttribute("role")).toBeNull();
    expect(card.querySelector(".bleeped__title")?.textContent).toBe("Bleeped");
    expect(card.querySelector(".bleeped__line")?.textContent).toBe(
      "That one's going on your record.",
    );
    expect(card.querySelector(".mark.mark--apricot")?.getAttribute("aria-hidden")).toBe("true");
    (card.querySelector(".bleeped__yes") as HTMLElement).click();
    expect(area.querySelector(".bleeped")).toBeNull();
  });

  it("Not a swear dismisses the slip's phrase and shows the lowered total", async () => {
    const app = fakeApp({ session: snapshot({ total: 2 }) });
    const view = liveView(app);
    const area = mount(view);
    answer({ dismiss_slip: snapshot({ total: 1 }) });
    view.onSlip?.(slip(2));
    (area.querySelector(".bleeped__no") as HTMLElement).click();
    await flush();
    expect(bridge.invoke).toHaveBeenCalledWith("dismiss_slip", { phrase: "fuck" });
    expect(area.querySelector(".bleeped")).toBeNull();
    expect(area.querySelector(".counter__figure")?.textContent).toBe("1");
    expect(app.toasts).toEqual(["Taken off the count. It won't trip on that again."]);
  });

  it("a failed dismissal keeps the card, its buttons working, and toasts the text", async () => {
    const app = fakeApp({ session: snapshot({ total: 2 }) });
    const view = liveView(app);
    const area = mount(view);
    answer({ dismiss_slip: () => Promise.reject("No session is running.") });
    view.onSlip?.(slip(2));
    (area.querySelector(".bleeped__no") as HTMLElement).click();
    await flush();
    expect(area.querySelector(".bleeped")).not.toBeNull();
    expect((area.querySelector(".bleeped__no") as HTMLButtonElement).disabled).toBe(false);
    expect(app.toasts).toEqual(["No session is running."]);
  });

  it("Not a swear clicked twice dismisses once; the card's buttons wait for the reply", async () => {
    const app = fakeApp({ session: snapshot({ total: 2 }) });
    const view = liveView(app);
    const area = mount(view);
    const held = holdReplies(["dismiss_slip"]);
    view.onSlip?.(slip(2));
    const button = (name: string) => area.querySelector(`.bleeped__${name}`) as HTMLButtonElement;
    button("no").click();
    button("no").click();
    button("yes").click();
    await flush();
    expect(held.count("dismiss_slip")).toBe(1);
    expect([button("yes").disabled, button("no").disabled]).toEqual([true, true]);
    held.take("dismiss_slip").resolve(snapshot({ total: 1 }));
    await flush();
    expect(area.querySelector(".bleeped")).toBeNull();
    expect(area.querySelector(".counter__figure")?.textContent).toBe("1");
    expect(bridge.invoke.mock.calls.filter((call) => call[0] === "dismiss_slip").length).toBe(1);
  });

  it("a slip that comes while a dismissal runs keeps its card", async () => {
    const app = fakeApp({ session: snapshot({ total: 2 }) });
    const view = liveView(app);
    const area = mount(view);
    const held = holdReplies(["dismiss_slip"]);
    view.onSlip?.(slip(2));
    (area.querySelector(".bleeped__no") as HTMLElement).click();
    await flush();
    view.onSlip?.({ ...slip(3), phrase: "shit", censored: "s***" });
    expect(area.querySelector(".bleeped")).not.toBeNull();
    held.take("dismiss_slip").resolve(snapshot({ total: 2 }));
    await flush();
    const no = area.querySelector(".bleeped__no") as HTMLButtonElement;
    expect(no.disabled).toBe(false);
    no.click();
    await flush();
    expect(held.take("dismiss_slip").args).toEqual({ phrase: "shit" });
  });
});

describe("start and stop", () => {
  it("Start starts a session with the typed name and begins polling", async () => {
    vi.useFakeTimers();
    const app = fakeApp();
    const area = mount(liveView(app));
    answer({
      start_session: snapshot({ name: "Call" }),
      session_snapshot: snapshot({ name: "Call", elapsedSecs: 1 }),
    });
    (area.querySelector("#session-name") as HTMLInputElement).value = "Call";
    (area.querySelector(".btn--primary") as HTMLButtonElement).click();
    await vi.advanceTimersByTimeAsync(0);
    expect(bridge.invoke).toHaveBeenCalledWith("start_session", { name: "Call" });
    expect(area.querySelector(".page-title")?.textContent).toBe("Listening");
    await vi.advanceTimersByTimeAsync(120);
    expect(bridge.invoke).toHaveBeenCalledWith("session_snapshot", {});
    expect(area.querySelector(".view__head p")?.textContent).toBe("Call · 0:01 elapsed");
  });

  it("Enter in the name input starts too; a refusal is toasted and Start is enabled again", async () => {
    const app = fakeApp();
    const area = mount(liveView(app));
    answer({ start_session: () => Promise.reject("A session is already running.") });
    const input = area.querySelector("#session-name") as HTMLInputElement;
    input.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter" }));
    await flush();
    expect(app.toasts).toEqual(["A session is already running."]);
    expect((area.querySelector(".btn--primary") as HTMLButtonElement).disabled).toBe(false);
    expect(area.querySelector(".page-title")?.textContent).toBe("Ready");
  });

  it.each([
    [
      "a clean session",
      snapshot({ total: 0, elapsedSecs: 65, listening: false }),
      "Clean session — 1:05 without a slip.",
    ],
    [
      "one slip",
      snapshot({ total: 1, elapsedSecs: 3725, listening: false }),
      "1 slip in 1:02:05. It's on your record.",
    ],
    [
      "three slips",
      snapshot({ total: 3, elapsedSecs: 61, listening: false }),
      "3 slips in 1:01. It's on your record.",
    ],
  ])("Stop after %s toasts the summary", async (_name, reply, text) => {
    expect(stopSummary(reply)).toBe(text);
    const app = fakeApp({ session: snapshot() });
    const view = liveView(app);
    const area = mount(view);
    view.onTranscript?.({ committed: words("hello"), interim: [] });
    view.onSlip?.(slip(1));
    answer({ stop_session: reply });
    (area.querySelector(".live__controls .btn") as HTMLButtonElement).click();
    await flush();
    expect(app.setSession).toHaveBeenLastCalledWith(null);
    expect(app.toasts).toEqual([text]);
    expect(area.querySelector(".page-title")?.textContent).toBe("Ready");
    expect(area.querySelector(".bleeped")).toBeNull();
    expect(area.querySelector(".transcript__off")).not.toBeNull();
  });

  it("a failed stop toasts the text and enables Stop again", async () => {
    const app = fakeApp({ session: snapshot() });
    const area = mount(liveView(app));
    answer({ stop_session: () => Promise.reject("No session is running.") });
    const stop = area.querySelector(".live__controls .btn") as HTMLButtonElement;
    stop.click();
    await flush();
    expect(app.toasts).toEqual(["No session is running."]);
    expect(stop.disabled).toBe(false);
  });

  it("qb://stopped clears the transcript and keeps the last slip", () => {
    const app = fakeApp({ session: snapshot() });
    const view = liveView(app);
    const area = mount(view);
    view.onTranscript?.({ committed: words("hello"), interim: [] });
    view.onSlip?.(slip(1));
    view.onStopped?.();
    expect(app.session).toBeNull();
    expect(area.querySelector(".transcript__off")).not.toBeNull();
    expect(area.querySelector(".bleeped")).not.toBeNull();
    expect(app.toasts).toEqual([]);
  });

  it("a poll answering null stops polling and keeps the lines", async () => {
    vi.useFakeTimers();
    const app = fakeApp({ session: snapshot() });
    const view = liveView(app);
    const area = mount(view);
    view.onTranscript?.({ committed: words("kept"), interim: [] });
    answer({ session_snapshot: null });
    await vi.advanceTimersByTimeAsync(120);
    expect(app.session).toBeNull();
    expect(area.querySelector(".page-title")?.textContent).toBe("Ready");
    expect(texts(area, ".transcript p")).toEqual(["kept"]);
    bridge.invoke.mockClear();
    await vi.advanceTimersByTimeAsync(600);
    expect(bridge.invoke).not.toHaveBeenCalled();
  });

  it("a failed poll changes nothing and the next one follows", async () => {
    vi.useFakeTimers();
    const app = fakeApp({ session: snapshot() });
    mount(liveView(app));
    answer({ session_snapshot: () => Promise.reject("busy") });
    await vi.advanceTimersByTimeAsync(240);
    expect(bridge.invoke).toHaveBeenCalledTimes(2);
    expect(app.session).not.toBeNull();
    expect(app.toasts).toEqual([]);
  });

  it("a start that answers after the view is left only updates the held session", async () => {
    vi.useFakeTimers();
    const app = fakeApp();
    const view = liveView(app);
    const area = mount(view);
    const held = holdReplies(["start_session"], { session_snapshot: snapshot() });
    (area.querySelector(".session-start .btn--primary") as HTMLButtonElement).click();
    await vi.advanceTimersByTimeAsync(0);
    view.unmount?.();
    held.take("start_session").resolve(snapshot({ name: "Call" }));
    await vi.advanceTimersByTimeAsync(600);
    expect(app.session).toEqual(snapshot({ name: "Call" }));
    expect(bridge.invoke.mock.calls.map((call) => call[0])).toEqual(["start_session"]);
    expect(area.querySelector(".page-title")?.textContent).toBe("Ready");
  });

  it("a poll that answers after the session stopped changes nothing", async () => {
    vi.useFakeTimers();
    const app = fakeApp({ session: snapshot() });
    const view = liveView(app);
    const area = mount(view);
    const held = holdReplies(["session_snapshot"]);
    await vi.advanceTimersByTimeAsync(120);
    view.onStopped?.();
    held.take("session_snapshot").resolve(snapshot({ total: 4 }));
    await vi.advanceTimersByTimeAsync(0);
    expect(app.session).toBeNull();
    expect(area.querySelector(".page-title")?.textContent).toBe("Ready");
  });

  it("leaving the route stops the polling", async () => {
    vi.useFakeTimers();
    const view = liveView(fakeApp({ session: snapshot() }));
    mount(view);
    answer({ session_snapshot: snapshot() });
    view.unmount?.();
    await vi.advanceTimersByTimeAsync(500);
    expect(bridge.invoke).not.toHaveBeenCalled();
  });
});

describe("one start at a time, for every live view", () => {
  const startButton = (area: HTMLElement) =>
    area.querySelector(".session-start .btn--primary") as HTMLButtonElement;
  const enter = (area: HTMLElement) =>
    (area.querySelector("#session-name") as HTMLInputElement).dispatchEvent(
      new KeyboardEvent("keydown", { key: "Enter" }),
    );
  const starts = () =>
    bridge.invoke.mock.calls.filter((call) => call[0] === "start_session").length;

  it.each([
    ["Enter twice", [enter, enter], 1],
    ["Start, then Enter", [(area: HTMLElement) => startButton(area).click(), enter], 1],
    ["Enter, then Start", [enter, (area: HTMLElement) => startButton(area).click()], 1],
  ])("%s while the start is on its way sends one start", async (_name, inputs, sent) => {
    const app = fakeApp();
    const area = mount(liveView(app));
    const held = holdReplies(["start_session"], { session_snapshot: snapshot() });
    for (const input of inputs) {
      input(area);
      await flush();
    }
    expect(starts()).toBe(sent);
    expect(startButton(area).disabled).toBe(true);
    held.take("start_session").resolve(snapshot());
    await flush();
    expect(area.querySelector(".page-title")?.textContent).toBe("Listening");
    expect(app.toasts).toEqual([]);
  });

  it("Enter does nothing while a session is held", async () => {
    const app = fakeApp();
    const area = mount(liveView(app));
    answer({ start_session: snapshot() });
    app.state.session = snapshot();
    enter(area);
    await flush();
    expect(starts()).toBe(0);
  });

  it.each([
    [
      "Start's reply puts Stop under the second click",
      null,
      "start_session",
      snapshot(),
      "stop_session",
      "Listening",
    ],
    [
      "Stop's reply puts Start under the second click",
      snapshot(),
      "stop_session",
      snapshot({ listening: false }),
      "start_session",
      "Ready",
    ],
  ])(
    "a double click changes one thing: %s",
    async (_name, session, first, reply, second, heading) => {
      const app = fakeApp({ session });
      const area = mount(liveView(app));
      const held = holdReplies([first, second], { session_snapshot: snapshot() });
      const click = (detail: number) =>
        area
          .querySelector(".live__controls button")
          ?.dispatchEvent(new MouseEvent("click", { bubbles: true, detail }));
      click(1);
      await flush();
      held.take(first).resolve(reply);
      await flush();
      expect(area.querySelector(".page-title")?.textContent).toBe(heading);
      click(2);
      await flush();
      expect(held.count(second)).toBe(0);
      // A fresh click after a pause acts again.
      click(1);
      await flush();
      expect(held.count(second)).toBe(1);
      held.take(second).reject("No session is running.");
      await flush();
    },
  );

  const answers = (call: HeldCall) => call.resolve(snapshot({ name: "Call", elapsedSecs: 3 }));
  const refuses = (call: HeldCall) => call.reject("A session is already running.");
  it.each([
    ["answers", answers, "Listening", ["Stop"], [], 3, "Call · 0:04 elapsed"],
    [
      "is refused",
      refuses,
      "Ready",
      ["Start"],
      ["A session is already running."],
      0,
      "Name it if you like, then start talking.",
    ],
  ])(
    "a live view built while a start is on its way follows it when it %s",
    async (_name, reply, heading, buttons, toasts, polls, subline) => {
      vi.useFakeTimers();
      const app = fakeApp();
      const first = liveView(app);
      const firstArea = mount(first);
      const held = holdReplies(["start_session"], {
        session_snapshot: snapshot({ name: "Call", elapsedSecs: 4 }),
      });
      (firstArea.querySelector("#session-name") as HTMLInputElement).value = "Call";
      startButton(firstArea).click();
      await vi.advanceTimersByTimeAsync(0);
      // Left for History and back twice: the view in between is gone too.
      first.unmount?.();
      const between = liveView(app);
      mount(between);
      between.unmount?.();
      const area = mount(liveView(app));
      expect(area.querySelector(".page-title")?.textContent).toBe("Ready");
      expect((area.querySelector("#session-name") as HTMLInputElement).value).toBe("Call");
      expect(startButton(area).disabled).toBe(true);
      startButton(area).click();
      enter(area);
      await vi.advanceTimersByTimeAsync(0);
      expect(starts()).toBe(1);

      reply(held.take("start_session"));
      await vi.advanceTimersByTimeAsync(0);
      expect(area.querySelector(".page-title")?.textContent).toBe(heading);
      expect(texts(area, ".live__controls button")).toEqual(buttons);
      expect(area.querySelector(".live__controls button:disabled")).toBeNull();
      expect(app.toasts).toEqual(toasts);
      await vi.advanceTimersByTimeAsync(120 * 3);
      expect(bridge.invoke.mock.calls.filter((call) => call[0] === "session_snapshot").length).toBe(
        polls,
      );
      expect(area.querySelector(".view__head p")?.textContent).toBe(subline);
      // The views that were left neither draw the reply nor poll.
      expect(firstArea.querySelector(".page-title")?.textContent).toBe("Ready");
    },
  );
});

describe("one stop at a time, for every live view", () => {
  const stopButton = (area: HTMLElement) =>
    area.querySelector(".live__controls .btn") as HTMLButtonElement;
  const stops = () => bridge.invoke.mock.calls.filter((call) => call[0] === "stop_session").length;
  const summary = "Clean session — 1:05 without a slip.";

  it.each([
    [
      "answers",
      (call: HeldCall) => call.resolve(snapshot({ elapsedSecs: 65, listening: false })),
      "Ready",
      ["Start"],
      [summary],
    ],
    [
      "is refused",
      (call: HeldCall) => call.reject("No session is running."),
      "Listening",
      ["Stop"],
      ["No session is running."],
    ],
  ] as const)(
    "a live view built while a stop is on its way follows it when it %s",
    async (_name, reply, heading, buttons, toasts) => {
      const app = fakeApp({ session: snapshot() });
      const first = liveView(app);
      const firstArea = mount(first);
      const held = holdReplies(["stop_session", "start_session"], { session_snapshot: snapshot() });
      stopButton(firstArea).click();
      await flush();
      first.unmount?.();
      const area = mount(liveView(app));
      expect(area.querySelector(".page-title")?.textContent).toBe("Listening");
      expect(stopButton(area).disabled).toBe(true);
      stopButton(area).click();
      await flush();
      expect(stops()).toBe(1);

      reply(held.take("stop_session"));
      await flush();
      expect(area.querySelector(".page-title")?.textContent).toBe(heading);
      expect(texts(area, ".live__controls button")).toEqual(buttons);
      expect(area.querySelector(".live__controls button:disabled")).toBeNull();
      expect(app.toasts).toEqual(toasts);
      expect(firstArea.querySelector(".page-title")?.textContent).toBe("Listening");
    },
  );

  it.each([
    ["after its reply", false],
    ["before its reply", true],
  ])(
    "a stop pressed from the keyboard leaves the focus on Start, qb://stopped coming %s",
    async (_name, eventFirst) => {
      const app = fakeApp({ session: snapshot() });
      const view = liveView(app);
      const area = mount(view);
      const held = holdReplies(["stop_session"], { session_snapshot: snapshot() });
      stopButton(area).focus();
      stopButton(area).click();
      await flush();
      if (eventFirst) view.onStopped?.();
      held.take("stop_session").resolve(snapshot({ elapsedSecs: 65, listening: false }));
      await flush();
      if (!eventFirst) view.onStopped?.();
      const start = area.querySelector(".session-start .btn--primary") as HTMLButtonElement;
      expect(start.disabled).toBe(false);
      expect(document.activeElement).toBe(start);
    },
  );

  it("Start does nothing while a stop is on its way, also once the session is seen to end", async () => {
    const app = fakeApp({ session: snapshot() });
    const view = liveView(app);
    const area = mount(view);
    const held = holdReplies(["stop_session", "start_session"], { session_snapshot: snapshot() });
    stopButton(area).click();
    await flush();
    // The backend's stopped event comes before the stop's reply.
    view.onStopped?.();
    const start = area.querySelector(".session-start .btn--primary") as HTMLButtonElement;
    expect(start.disabled).toBe(true);
    start.click();
    (area.querySelector("#session-name") as HTMLInputElement).dispatchEvent(
      new KeyboardEvent("keydown", { key: "Enter" }),
    );
    await flush();
    expect(held.count("start_session")).toBe(0);
    held.take("stop_session").resolve(snapshot({ elapsedSecs: 65, listening: false }));
    await flush();
    expect(start.disabled).toBe(false);
    expect(app.toasts).toEqual([summary]);
  });
});

describe("wave", () => {
  it.each([
    [0, 4],
    [0.01, 9],
    [0.25, 31],
    [0.39, 38],
    [1, 38],
  ])("level %s is %s pixels", (level, px) => {
    expect(waveBarHeight(level)).toBe(px);
  });

  it("puts the newest level on the right and marks the peak", async () => {
    vi.useFakeTimers();
    const area = mount(liveView(fakeApp({ session: snapshot() })));
    const levels = [0, 0.01, 0.25, 1, 0.25];
    let i = 0;
    answer({ session_snapshot: () => snapshot({ level: levels[i++] }) });
    await vi.advanceTimersByTimeAsync(120 * levels.length);
    const bars = [...area.querySelectorAll<HTMLElement>(".wave span")];
    expect(bars.map((bar) => bar.style.height)).toEqual([
      "4px",
      "4px",
      "4px",
      "9px",
      "31px",
      "38px",
      "31px",
    ]);
    expect(bars.map((bar) => bar.classList.contains("wave--peak"))).toEqual([
      false,
      false,
      false,
      false,
      false,
      true,
      false,
    ]);
  });

  it("marks no peak while every level is at most 0.02", async () => {
    vi.useFakeTimers();
    const area = mount(liveView(fakeApp({ session: snapshot() })));
    answer({ session_snapshot: () => snapshot({ level: 0.02 }) });
    await vi.advanceTimersByTimeAsync(120 * 7);
    const bars = [...area.querySelectorAll<HTMLElement>(".wave span")];
    expect(bars.every((bar) => !bar.classList.contains("wave--peak"))).toBe(true);
    expect(bars.every((bar) => bar.style.height === "12px")).toBe(true);
  });
});
