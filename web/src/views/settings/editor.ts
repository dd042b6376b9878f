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

export function label(title: string, hint: string): HTMLElement {
  return element(
    "div",
    { class: "row__label" },
    element("strong", null, title),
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

// While the user drags, only the value text follows; the release commits the number.
export function slider(options: SliderOptions): {
  row: HTMLElement;
  show: (v: number) => void;
} {
  const { title, hint, min, max, step, value, text, commit, aria } = options;
  const input = element("input", { type: "range", min, max, step, "aria-label": aria });
  input.value = String(value);
  const shownValue = element("span", { class: "row__value" }, text(value));
  // The value last taken, or shown from outside (the boost's reply).
  let taken = input.value;
  const show = (v: number) => {
    input.value = String(v);
    taken = input.value;
    shownValue.textContent = text(v);
  };
  input.addEventListener("input", () => {
    shownValue.textContent = text(Number(input.value));
  });
  input.addEventListener("change", () => {
    if (commit(Number(input.value))) {
      taken = input.value;
      return;
    }
    show(Number(taken));
  });
  return { row: row(label(title, hint), input, shownValue), show };
}
