// "Microphone": the input device, the input boost, and the level check that meters
// the microphone while the user talks and can set the boost for them.
import { sayIn } from "../../announce";
import { api } from "../../api";
import { element, focusLost } from "../../helpers";
import type { InputDevice } from "../../types";
import { type Editor, factorText, label, row, saveChange, slider, small } from "./editor";

const BOOST_MIN = 1;
const BOOST_MAX = 20;
const TARGET_PEAK = 0.55;
const LEVEL_POLL_MS = 100;
const LEVEL_DECAY = 0.88;

type MeterState = "low" | "good" | "hot";

export function meterState(peak: number): MeterState {
  if (peak > 0.95) return "hot";
  return peak >= 0.1 ? "good" : "low";
}

// The verdict line while a level check runs, and whether it offers "Set it for me".
export function verdict(peak: number): { text: string; offerFix: boolean } {
  if (peak < 0.02) {
    return {
      text: "Not hearing anything yet — talk at the volume you normally would.",
      offerFix: false,
    };
  }
  if (peak < 0.1) {
    return {
      text: "Too quiet. At this level only the loud half of a sentence gets transcribed.",
      offerFix: true,
    };
  }
  if (peak > 0.95) {
    return {
      text: "Too loud — it is hitting the ceiling and distorting. Turn the boost down.",
      offerFix: true,
    };
  }
  return { text: "That is a good level.", offerFix: false };
}

// The boost that would bring the peak to the target, or null when nothing was heard.
export function suggestedBoost(gain: number, peak: number): number | null {
  if (peak <= 0.005) return null;
  const raw = Math.min(BOOST_MAX, Math.max(BOOST_MIN, (gain * TARGET_PEAK) / peak));
  return Math.floor(raw * 2 + 0.5) / 2;
}

export interface MicrophoneSection {
  group(devices: InputDevice[]): HTMLElement;
  // Ends a running check, and one still starting once it answers.
  stop(): void;
}

// The backend runs one level check, whichever view asked for it. A view's stop
// (also the one a left view owes once its start answers) is chained here, and a
// later view's start waits for it, so an old view's stop never ends a new check.
let stopsOwed: Promise<void> = Promise.resolve();

function owe(stop: Promise<unknown>): void {
  // Settled at once, so that a failed stop is never an unhandled rejection.
  const settled = stop.then(
    () => undefined,
    () => undefined,
  );
  stopsOwed = stopsOwed.then(() => settled);
}

// The level check lives as long as the view: a redraw of the group keeps it running.
export function microphoneSection(editor: Editor): MicrophoneSection {
  const { app } = editor;
  // "starting" while mic_test_start is on its way: one check at a time.
  let check: "idle" | "starting" | "running" = "idle";
  // Set once the view is left; a check that was still starting is stopped when it answers.
  let left = false;
  let levelTimer: ReturnType<typeof setInterval> | null = null;
  let shown = 0;
  let peak = 0;

  // Built with each drawing of the group; the level check and the boost update them.
  let meter: HTMLElement | null = null;
  let meterFill: HTMLElement | null = null;
  let verdictLine: HTMLElement | null = null;
  let checkButton: HTMLButtonElement | null = null;
  let fixButton: HTMLButtonElement | null = null;
  let boost: ReturnType<typeof slider> | null = null;

  // Saved without the rebuild of the other settings, so a running check goes on.
  async function setBoost(v: number): Promise<void> {
    editor.working.inputGain = v;
    boost?.show(v);
    try {
      const reply = await api.saveSettings(editor.working);
      editor.working = reply;
      app.applySettings(reply);
      boost?.stored(reply.inputGain);
      shown = 0;
      peak = 0;
      updateMeter();
    } catch (reason) {
      app.toast(String(reason));
    }
  }

  // Runs on every poll: texts are replaced only when they change, so the verdict's
  // region is heard when the verdict changes and not on every reading.
  function updateMeter(): void {
    if (!meter || !meterFill || !verdictLine || !fixButton) return;
    const percent = Math.min(100, Math.round(shown * 100));
    meterFill.style.width = `${percent}%`;
    meterFill.setAttribute("data-state", meterState(peak));
    meter.setAttribute("aria-valuenow", String(percent));
    meter.setAttribute("aria-valuetext", `${percent}%`);
    let text = "";
    fixButton.hidden = true;
    if (check === "running") {
      const said = verdict(peak);
      text = said.text;
      fixButton.hidden = !said.offerFix;
    }
    if (verdictLine.textContent !== text) sayIn(verdictLine, text);
  }

  function showCheck(): void {
    if (!checkButton) return;
    checkButton.textContent = check === "running" ? "Stop" : "Check my level";
    checkButton.disabled = check === "starting";
  }

  // The button is disabled while the check starts, which drops the focus it held; it
  // gets the focus back once the check runs or is refused, unless the user moved on.
  function refocusCheck(held: boolean): void {
    if (held && focusLost() && checkButton?.isConnected) checkButton.focus();
  }

  async function startCheck(): Promise<void> {
    if (check !== "idle") return;
    const held = document.activeElement === checkButton;
    check = "starting";
    showCheck();
    await stopsOwed;
    if (left) {
      check = "idle";
      return;
    }
    const starting = api.micTestStart();
    // The microphone never stays open without the view that shows its level.
    owe(starting.then(() => (left ? api.micTestStop() : undefined)));
    try {
      await starting;
    } catch (reason) {
      check = "idle";
      showCheck();
      refocusCheck(held);
      app.toast(String(reason));
      return;
    }
    if (left) {
      check = "idle";
      return;
    }
    check = "running";
    showCheck();
    refocusCheck(held);
    updateMeter();
    levelTimer = setInterval(() => {
      api.micLevel().then(
        (level) => {
          shown = Math.max(level, shown * LEVEL_DECAY);
          peak = Math.max(peak, level);
          updateMeter();
        },
        () => undefined,
      );
    }, LEVEL_POLL_MS);
  }

  function stopCheck(): void {
    if (levelTimer !== null) clearInterval(levelTimer);
    levelTimer = null;
    check = "idle";
    shown = 0;
    peak = 0;
    showCheck();
    owe(api.micTestStop());
    updateMeter();
  }

  function group(devices: InputDevice[]): HTMLElement {
    const select = element("select", { "aria-label": "Input device" });
    select.append(element("option", { value: "" }, "System default"));
    for (const device of devices) {
      select.append(
        element(
          "option",
          { value: device.name },
          device.isDefault ? `${device.name} (default)` : device.name,
        ),
      );
    }
    select.value = editor.working.inputDevice ?? "";
    select.addEventListener("change", () => {
      const device = select.value === "" ? null : select.value;
      if (!saveChange(editor, () => (editor.working.inputDevice = device))) {
        select.value = editor.working.inputDevice ?? "";
      }
    });
    const boostSlider = slider({
      title: "Input boost",
      hint: "Turn this up if your microphone is quiet. Takes effect immediately, mid-session included.",
      min: BOOST_MIN,
      max: BOOST_MAX,
      step: 0.5,
      value: editor.working.inputGain,
      text: factorText,
      commit: (v) => editor.act(() => setBoost(v)),
      aria: "Input boost",
    });
    boost = boostSlider;
    meterFill = element("div", { class: "meter__fill" });
    meter = element(
      "div",
      {
        class: "meter",
        role: "meter",
        "aria-label": "Microphone level",
        "aria-valuemin": 0,
        "aria-valuemax": 100,
      },
      meterFill,
    );
    verdictLine = element("div", { class: "mictest__verdict", role: "status" });
    checkButton = small("Check my level");
    showCheck();
    fixButton = small("Set it for me", " btn--primary");
    checkButton.addEventListener("click", () => {
      if (check === "running") stopCheck();
      else void startCheck();
    });
    fixButton.addEventListener("click", () => {
      const v = suggestedBoost(editor.working.inputGain, peak);
      if (v !== null) editor.act(() => setBoost(v));
    });
    const section = element(
      "section",
      { class: "group" },
      element("h2", null, "Microphone"),
      row(label("Input", "Changing this takes effect on the next session."), select),
      devices.length === 0
        ? element("p", { class: "note" }, "Your system isn't reporting any input device right now.")
        : null,
      boostSlider.row,
      element(
        "div",
        { class: "mictest" },
        element(
          "p",
          { class: "note" },
          "Some microphones — laptop built-ins especially — arrive so quiet that ordinary speech barely registers, and then only the loudest words get transcribed. Start the check below, talk the way you normally talk, and set the boost so the bar sits in the marked band.",
        ),
        meter,
        verdictLine,
        element("div", { style: "display:flex;gap:10px" }, checkButton, fixButton),
      ),
    );
    updateMeter();
    return section;
  }

  return {
    group,
    stop() {
      left = true;
      if (check === "running") stopCheck();
    },
  };
}
