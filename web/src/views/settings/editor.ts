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
}

export function factorText(factor: number): string {
  return `${factor.toFixed(1)}×`;
}

export function label(title: string, hint: string): HTMLElement {
  return element("div", { class: "row__label" }, element("strong", null, title), element("span", null, hint));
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
  commit: (v: number) => void;
  aria?: string;
}

// While the user drags, only the value text follows; the release commits the number.
export function slider(options: SliderOptions): { row: HTMLElement; input: HTMLInputElement; value: HTMLElement } {
  const { title, hint, min, max, step, value, text, commit, aria } = options;
  const input = element("input", { type: "range", min, max, step, "aria-label": aria });
  input.value = String(value);
  const shownValue = element("span", { class: "row__value" }, text(value));
  input.addEventListener("input", () => {
    shownValue.textContent = text(Number(input.value));
  });
  input.addEventListener("change", () => commit(Number(input.value)));
  return { row: row(label(title, hint), input, shownValue), input, value: shownValue };
}
