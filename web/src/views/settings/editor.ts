// What the settings groups share: the view's working copy of the settings, its
// save, and the small builders of a settings row.
import { element } from "../../helpers";
import type { Settings } from "../../types";
import type { App } from "../../view";

export interface Editor {
  readonly app: App;
  // A group changes fields of the working copy, then saves it.
  working: Settings;
  // Saves the whole working copy; on success the frame rebuilds the view from it.
  save(): Promise<void>;
  // Runs one control's backend calls (with the question it asks first, if any). While
  // they are on their way no control of the view sends anything: a save, say, rebuilds
  // the view, and a second press would act on what the rebuild put there. False when
  // calls were on their way and `task` did not run.
  act(task: () => Promise<void>): boolean;
}

// A change of the working copy that is saved; nothing changes while calls are on their way.
export function saveChange(editor: Editor, change: () => void): boolean {
  return editor.act(async () => {
    change();
    await editor.save();
  });
}

export function factorText(factor: number): string {
  return `${factor.toFixed(1)}×`;
}

// The id of a row's title, which names the row's control.
export function labelId(title: string): string {
  return `label-${title.toLowerCase().replace(/[^a-z0-9]+/g, "-")}`;
}

export function label(title: string, hint: string): HTMLElement {
  return element(
    "div",
    { class: "row__label" },
    element("strong", { id: labelId(title) }, title),
    element("span", null, hint),
  );
}

export function row(...children: (Node | null)[]): HTMLElement {
  return element("div", { class: "row" }, ...children);
}

export function small(text: string, extra = ""): HTMLButtonElement {
  return element("button", { class: `btn btn--small${extra}`, type: "button" }, text);
}

export interface SliderOptions {
  title: string;
  hint: string;
  min: number;
  max: number;
  step: number;
  value: number;
  text: (v: number) => string;
  // False when the number was not taken: the slider goes back to the value it shows.
  commit: (v: number) => boolean;
  aria?: string;
}

// Key presses are gathered until this long after the last one and then committed once:
// a commit saves, a save rebuilds the view, and every press must reach the stored value.
export const KEY_GATHER_MS = 500;

interface KeySteps {
  // The value shown and not yet committed, or null.
  unsaved(): number | null;
  // Shows `v` and commits it as if the keys had brought it there.
  resume(v: number): void;
  stop(): void;
}

const keySteps = new WeakMap<Element, KeySteps>();

// The value a slider shows that its keys have not committed yet, or null.
export function unsavedValue(input: Element | null): number | null {
  return input ? (keySteps.get(input)?.unsaved() ?? null) : null;
}

// Gives a rebuilt slider the value that the keys brought its predecessor to.
export function resumeKeys(input: Element | null, v: number): void {
  if (input) keySteps.get(input)?.resume(v);
}

// Ends the gathering of every slider in `scope`, whose drawing is replaced or left.
export function stopSliders(scope: Element): void {
  for (const input of scope.querySelectorAll("input[type=range]")) keySteps.get(input)?.stop();
}

// While the user drags, only the value text follows; the release commits the number.
// Keys commit once after their last press, or when the slider loses the focus.
export function slider(options: SliderOptions): {
  row: HTMLElement;
  // Shows `v`, chosen by the user elsewhere ("Set it for me"), in place of any unsaved keys.
  show: (v: number) => void;
  // Takes `v` as the stored value (a save's reply). Keys pressed since the save went
  // out stay shown and are committed after it, so the last value pressed is stored.
  stored: (v: number) => void;
} {
  const { title, hint, min, max, step, value, text, commit, aria } = options;
  const input = element("input", {
    type: "range",
    min,
    max,
    step,
    "aria-label": aria,
    "aria-labelledby": aria ? null : labelId(title),
  });
  input.value = String(value);
  const shownValue = element("span", { class: "row__value" }, text(value));
  // The value last taken, or shown from outside (the boost's reply).
  let taken = input.value;
  let fromKeys = false;
  let gathering: ReturnType<typeof setTimeout> | null = null;
  const showText = (v: number) => {
    const shown = text(v);
    shownValue.textContent = shown;
    input.setAttribute("aria-valuetext", shown);
  };
  showText(value);
  const stopGathering = () => {
    if (gathering !== null) clearTimeout(gathering);
    gathering = null;
  };
  const show = (v: number) => {
    stopGathering();
    input.value = String(v);
    taken = input.value;
    showText(v);
  };
  const stored = (v: number) => {
    if (gathering !== null) {
      taken = String(v);
      return;
    }
    show(v);
  };
  const gather = () => {
    stopGathering();
    gathering = setTimeout(commitKeys, KEY_GATHER_MS);
  };
  // Calls on their way keep the shown value, which is committed once they are done.
  function commitKeys(): void {
    stopGathering();
    if (input.value === taken) return;
    if (commit(Number(input.value))) taken = input.value;
    else gather();
  }
  input.addEventListener("keydown", () => {
    fromKeys = true;
  });
  input.addEventListener("pointerdown", () => {
    fromKeys = false;
  });
  input.addEventListener("input", () => {
    showText(Number(input.value));
  });
  input.addEventListener("change", () => {
    if (fromKeys) {
      gather();
      return;
    }
    stopGathering();
    if (commit(Number(input.value))) {
      taken = input.value;
      return;
    }
    show(Number(taken));
  });
  input.addEventListener("blur", () => {
    if (gathering !== null) commitKeys();
  });
  keySteps.set(input, {
    unsaved: () => (input.value === taken ? null : Number(input.value)),
    resume(v) {
      input.value = String(v);
      showText(Number(input.value));
      gather();
    },
    stop: stopGathering,
  });
  return { row: row(label(title, hint), input, shownValue), show, stored };
}
