// The live session view: start, watch the transcript and the count, stop.
import { api } from "../api";
import {
  clearChildren,
  element,
  focusLost,
  focusWhenDrawn,
  formatCount,
  formatDuration,
  pageTitle,
  sectionTitle,
  takeFocus,
} from "../helpers";
import type { Segment, SessionSnapshot, SlipPayload } from "../types";
import type { App, View } from "../view";
import { hitsRow } from "./hits";

export const maxTranscriptLines = 8;
export const waveBarCount = 7;
export const POLL_MS = 120;

// Bar height in whole pixels for one level reading.
export function waveBarHeight(level: number): number {
  return Math.round(4 + Math.min(1, Math.sqrt(level) * 1.6) * 34);
}

export function counterNote(total: number, vsYesterday: number): string {
  if (total === 0) return "Clean so far. Suspicious.";
  if (vsYesterday > 0) return `${vsYesterday} more than yesterday.`;
  if (vsYesterday < 0) return `${-vsYesterday} fewer than yesterday.`;
  return "Dead level with yesterday.";
}

export function stopSummary(snapshot: SessionSnapshot): string {
  if (snapshot.total === 0) {
    return `Clean session — ${formatDuration(snapshot.elapsedSecs)} without a slip.`;
  }
  return `${formatCount(snapshot.total, "slip")} in ${formatDuration(snapshot.elapsedSecs)}. It's on your record.`;
}

// A poll mostly brings the same texts again: replacing them would lay out the view anew.
function setText(node: Element, text: string): void {
  if (node.textContent !== text) node.textContent = text;
}

function elapsedLine(snapshot: SessionSnapshot): string {
  return `${snapshot.name} · ${formatDuration(snapshot.elapsedSecs)} elapsed`;
}

interface StartOnItsWay {
  name: string;
  // True once the session runs; false once its refusal has been toasted.
  answered: Promise<boolean>;
}

// One start for the whole page. Loading the model can take seconds, and the user may
// leave the live view and come back meanwhile: every live view shown until the reply
// comes follows this one, and its outcome (the held session and badge, or the error's
// one toast) is the page's, whichever views are gone by then.
let startOnItsWay: StartOnItsWay | null = null;

function sendStart(app: App, name: string): StartOnItsWay {
  const answered = api
    .startSession(name)
    .then(
      (snapshot) => {
        app.setSession(snapshot);
        return true;
      },
      (reason) => {
        app.toast(String(reason));
        return false;
      },
    )
    .finally(() => {
      startOnItsWay = null;
    });
  startOnItsWay = { name, answered };
  return startOnItsWay;
}

// One stop for the whole page, as with the start: a live view built while it is on
// its way offers no Stop (nor Start) that acts, and draws the end once it answers.
// Resolves true once the session has ended; its summary or its refusal is toasted once.
let stopOnItsWay: Promise<boolean> | null = null;

function sendStop(app: App): Promise<boolean> {
  const answered = api
    .stopSession()
    .then(
      (snapshot) => {
        app.setSession(null);
        app.toast(stopSummary(snapshot));
        return true;
      },
      (reason) => {
        app.toast(String(reason));
        return false;
      },
    )
    .finally(() => {
      stopOnItsWay = null;
    });
  stopOnItsWay = answered;
  return answered;
}

export function liveView(app: App): View {
  let lines: Segment[][] = [];
  let nowLine: Segment[] = [];
  let lastSlip: SlipPayload | null = null;
  const levels: number[] = new Array<number>(waveBarCount).fill(0);
  let pollTimer: ReturnType<typeof setInterval> | null = null;
  // Bumped by every stop, so a poll reply that comes after it is dropped.
  let pollRun = 0;
  // The slip whose dismissal is on its way; its card's buttons wait for the reply.
  let dismissing = false;
  // Set once the view is left: a late reply then touches only the frame's held session.
  let gone = false;
  // Set while a press of Start or Stop that held the focus is on its way: the button
  // that takes its place gets the focus once it answers.
  let focusFollows = false;
  // The slip card's button ("slip:yes" or "slip:no") whose focus a redraw of the rail took.
  let cardFocus: string | null = null;

  const heading = pageTitle("Ready");
  const subline = element("p", null, "");
  const wave = element("div", { class: "wave", "aria-hidden": "true" });
  for (let i = 0; i < waveBarCount; i++) wave.append(element("span"));
  const nameInput = element("input", {
    type: "text",
    id: "session-name",
    placeholder: "Name this session (optional)",
    maxlength: "60",
  });
  const startButton = element("button", { class: "btn btn--primary", type: "button" }, "Start");
  const stopButton = element("button", { class: "btn", type: "button" }, "Stop");
  const sessionStart = element("div", { class: "session-start" }, nameInput, startButton);
  const controls = element("div", { class: "live__controls" });
  const transcript = element("div", { class: "transcript", style: "flex:1;min-height:0" });
  const rail = element("div", { class: "rail" });
  const head = element(
    "div",
    { class: "view__head" },
    element(
      "div",
      { style: "display:flex;flex-direction:column;gap:6px;min-width:0" },
      heading,
      subline,
    ),
    controls,
  );
  const grid = element("div", { class: "live" }, transcript, rail);
  const root = element("div", { style: "display:contents" }, head, grid);

  const listening = () => app.session !== null && app.session.listening;
  // What the Start button shows: the Enter key in the name input acts only when it would.
  const startActs = () =>
    !listening() && app.readiness.modelInstalled && startOnItsWay === null && stopOnItsWay === null;

  function renderHeading(): void {
    const session = app.session;
    if (session && session.listening) {
      heading.textContent = "Listening";
      subline.textContent = elapsedLine(session);
    } else if (!app.readiness.hasMicrophone) {
      heading.textContent = "No mic";
      subline.textContent = "Your system isn't reporting an input device.";
    } else if (!app.readiness.modelInstalled) {
      heading.textContent = "Almost";
      subline.textContent = "One download and you're set.";
    } else {
      heading.textContent = "Ready";
      subline.textContent = "Name it if you like, then start talking.";
    }
  }

  // The controls are replaced only when the state they show changes: a redraw of the
  // same ones (the end of a session heard twice, from the stop's reply and from
  // qb://stopped) would take the focus off the button that holds it. When they do
  // change, a focus they held goes to the new state's button.
  function renderControls(): void {
    startButton.disabled = startOnItsWay !== null || stopOnItsWay !== null;
    stopButton.disabled = stopOnItsWay !== null;
    const wanted: HTMLElement[] = listening()
      ? [wave, stopButton]
      : app.readiness.modelInstalled
        ? [sessionStart]
        : [];
    const shown = [...controls.children];
    if (shown.length === wanted.length && wanted.every((node, i) => shown[i] === node)) return;
    const focused = document.activeElement;
    const held = focused instanceof Node && controls.contains(focused);
    controls.replaceChildren(...wanted);
    if (held && focusLost()) takeFocus(listening() ? stopButton : startButton);
  }

  function renderGate(): void {
    clearChildren(grid);
    grid.style.gridTemplateColumns = "minmax(0,1fr)";
    const go = element("button", { class: "btn btn--primary", type: "button" }, "Get the model");
    go.addEventListener("click", () => {
      app.go("settings");
      // Settings offers the model this gate names: its download takes this button's place.
      focusWhenDrawn(`model:${app.readiness.model}`);
    });
    grid.append(
      element(
        "div",
        { class: "gate" },
        element("h2", null, "One download first"),
        element(
          "p",
          null,
          "Quibbet listens on your own machine, which means it needs a speech model here rather than in somebody's cloud. This is the only time the app uses the network.",
        ),
        go,
        element(
          "p",
          { class: "note" },
          `Pick a size in Settings — the ${app.readiness.model} model is selected.`,
        ),
      ),
    );
  }

  function segmentLine(segments: Segment[], className?: string): HTMLElement {
    const p = element("p", { class: className });
    for (const segment of segments) {
      p.append(segment.tile ? element("span", { class: "tile" }, segment.text) : segment.text);
    }
    return p;
  }

  function renderTranscript(): void {
    clearChildren(transcript);
    transcript.append(sectionTitle("Transcript"));
    if (!app.settings.showTranscript) {
      transcript.append(
        element(
          "p",
          { class: "transcript__off" },
          "The transcript is hidden in Settings. The beep and the count still work — nothing is being written down either way.",
        ),
      );
      return;
    }
    if (!listening() && lines.length === 0) {
      transcript.append(
        element(
          "p",
          { class: "transcript__off" },
          "Start a session and this fills up as you talk. It is never saved, and it clears itself the moment you stop.",
        ),
      );
      return;
    }
    for (const line of lines) transcript.append(segmentLine(line));
    if (nowLine.length > 0) transcript.append(segmentLine(nowLine, "transcript__now"));
    if (listening()) {
      transcript.append(
        element("div", { class: "transcript__listening" }, element("i"), "still listening…"),
      );
    }
    transcript.scrollTop = transcript.scrollHeight;
  }

  // A redraw of the rail puts the focus that a card's button held on the same button of
  // the new card; while the card waits for its dismissal the focus waits with it, and once
  // the card is gone it goes to the session's own button, the nearest control left.
  function renderRail(): void {
    const focused = document.activeElement;
    if (focused instanceof HTMLElement && rail.contains(focused)) {
      cardFocus = focused.dataset.focus ?? null;
    } else if (!focusLost()) cardFocus = null;
    drawRail();
    if (cardFocus === null || !focusLost()) return;
    const same = rail.querySelector<HTMLButtonElement>(`[data-focus="${cardFocus}"]`);
    if (same && !same.disabled) {
      cardFocus = null;
      same.focus();
    } else if (!lastSlip) {
      cardFocus = null;
      const next = listening() ? stopButton : startButton;
      if (next.isConnected && !next.disabled) next.focus();
    }
  }

  function drawRail(): void {
    clearChildren(rail);
    if (lastSlip) {
      const yes = element(
        "button",
        { class: "bleeped__yes", "data-focus": "slip:yes" },
        "Fair enough",
      );
      const no = element(
        "button",
        { class: "bleeped__no", "data-focus": "slip:no" },
        "Not a swear",
      );
      yes.disabled = no.disabled = dismissing;
      yes.addEventListener("click", () => {
        lastSlip = null;
        renderRail();
      });
      no.addEventListener("click", () => void dismissCurrentSlip());
      rail.append(
        element(
          "div",
          // Not a live region: the slip is announced once, with its word and the
          // new total, by the frame.
          { class: "bleeped" },
          element(
            "div",
            { class: "bleeped__head" },
            element(
              "div",
              { class: "mark mark--apricot", "aria-hidden": "true" },
              element("span", null, "F"),
            ),
            element("span", { class: "bleeped__title" }, "Bleeped"),
          ),
          element("span", { class: "bleeped__line" }, "That one's going on your record."),
          element("div", { class: "bleeped__actions" }, yes, no),
        ),
      );
    }
    const session = app.session;
    const total = session ? session.total : 0;
    const v = session ? session.vsYesterday : 0;
    rail.append(
      element(
        "div",
        { class: "card counter" },
        sectionTitle("This session"),
        element("span", { class: "counter__figure" }, String(total)),
        element("span", { class: "counter__note" }, counterNote(total, v)),
      ),
    );
    const hits = element("div", { class: "card hits" }, sectionTitle("Greatest hits"));
    if (!session || session.top.length === 0) {
      hits.append(element("span", { class: "empty" }, "Nothing yet."));
    } else {
      for (const entry of session.top) hits.append(hitsRow(entry));
    }
    rail.append(hits);
  }

  function renderLive(): void {
    renderHeading();
    renderControls();
    if (!app.readiness.modelInstalled && !listening()) {
      renderGate();
      return;
    }
    if (transcript.parentNode !== grid) {
      clearChildren(grid);
      grid.style.gridTemplateColumns = "";
      grid.append(transcript, rail);
    }
    renderTranscript();
    renderRail();
  }

  function pushLevel(level: number): void {
    levels.push(level);
    while (levels.length > waveBarCount) levels.shift();
    const m = Math.max(...levels);
    const bars = wave.children;
    for (let i = 0; i < waveBarCount; i++) {
      const bar = bars[i] as HTMLElement;
      const x = levels[i];
      const height = `${waveBarHeight(x)}px`;
      // Unchanged values are left alone, so a silent poll paints nothing.
      if (bar.style.height !== height) bar.style.height = height;
      bar.classList.toggle("wave--peak", x === m && m > 0.02);
    }
  }

  function stopPolling(): void {
    if (pollTimer !== null) {
      clearInterval(pollTimer);
      pollTimer = null;
    }
    pollRun++;
    pushLevel(0);
  }

  function startPolling(): void {
    if (pollTimer !== null) return;
    const run = pollRun;
    pollTimer = setInterval(() => {
      api.sessionSnapshot().then(
        (snapshot) => {
          if (run !== pollRun) return;
          if (snapshot === null) {
            stopPolling();
            app.setSession(null);
            renderLive();
            return;
          }
          app.setSession(snapshot);
          pushLevel(snapshot.level);
          setText(subline, elapsedLine(snapshot));
          const figure = rail.querySelector(".counter__figure");
          if (figure) setText(figure, String(snapshot.total));
        },
        () => undefined,
      );
    }, POLL_MS);
  }

  function clearTranscript(): void {
    lines = [];
    nowLine = [];
  }

  // Gives the focus that a press of Start or Stop held to `button`, unless the user
  // has put it elsewhere meanwhile.
  function handFocus(button: HTMLButtonElement): void {
    const follows = focusFollows;
    focusFollows = false;
    if (follows && focusLost() && button.isConnected && !button.disabled) button.focus();
  }

  function holdsFocus(): boolean {
    const focused = document.activeElement;
    return focused === startButton || focused === stopButton || focused === nameInput;
  }

  // Only a view that is still shown draws the started session and polls it.
  async function followStart(start: StartOnItsWay): Promise<void> {
    const started = await start.answered;
    if (gone) return;
    if (started) {
      clearTranscript();
      lastSlip = null;
      renderLive();
      startPolling();
      handFocus(stopButton);
    } else {
      startButton.disabled = false;
      handFocus(startButton);
    }
  }

  function startListening(): void {
    if (!startActs()) return;
    focusFollows = holdsFocus();
    const start = sendStart(app, nameInput.value);
    startButton.disabled = true;
    void followStart(start);
  }

  // Only a view that is still shown draws the ended session.
  async function followStop(stop: Promise<boolean>): Promise<void> {
    const stopped = await stop;
    if (gone) return;
    if (stopped) {
      stopPolling();
      clearTranscript();
      lastSlip = null;
    }
    renderLive();
    handFocus(listening() ? stopButton : startButton);
  }

  function stopListening(): void {
    if (stopOnItsWay !== null) return;
    focusFollows = holdsFocus();
    const stop = sendStop(app);
    stopButton.disabled = true;
    startButton.disabled = true;
    void followStop(stop);
  }

  // One dismissal at a time: each one lowers the backend's count, so a second click
  // on the same card would take a real slip off the record.
  async function dismissCurrentSlip(): Promise<void> {
    if (!lastSlip || dismissing) return;
    const slip = lastSlip;
    dismissing = true;
    renderRail();
    try {
      const snapshot = await api.dismissSlip(slip.phrase);
      app.setSession(snapshot);
      // A slip that came in meanwhile keeps its card.
      if (lastSlip === slip) lastSlip = null;
      app.toast("Taken off the count. It won't trip on that again.");
    } catch (reason) {
      app.toast(String(reason));
    }
    dismissing = false;
    if (!gone) renderRail();
  }

  startButton.addEventListener("click", startListening);
  nameInput.addEventListener("keydown", (event) => {
    if (event.key === "Enter") startListening();
  });
  stopButton.addEventListener("click", stopListening);

  return {
    el: root,
    mounted() {
      if (startOnItsWay) {
        nameInput.value = startOnItsWay.name;
        void followStart(startOnItsWay);
      }
      if (stopOnItsWay) void followStop(stopOnItsWay);
      renderLive();
      if (listening()) startPolling();
      else if (app.readiness.modelInstalled) nameInput.focus();
    },
    unmount() {
      gone = true;
      stopPolling();
    },
    onTranscript(payload) {
      if (payload.committed && payload.committed.length > 0) {
        lines.push(payload.committed);
        while (lines.length > maxTranscriptLines) lines.shift();
      }
      if (payload.interim !== null) nowLine = payload.interim;
      if (app.settings.showTranscript) renderTranscript();
    },
    onSlip(payload) {
      lastSlip = payload;
      renderRail();
    },
    onStopped() {
      stopPolling();
      app.setSession(null);
      clearTranscript();
      renderLive();
    },
    onReadiness() {
      // A session's view depends on none of it. An idle view with the model in
      // place keeps its controls (and the name being typed): only the heading follows.
      if (listening()) return;
      if (transcript.parentNode === grid && app.readiness.modelInstalled) renderHeading();
      else renderLive();
    },
  };
}
