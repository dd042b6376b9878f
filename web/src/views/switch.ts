import { element } from "../helpers";

// An on/off switch. A click calls `flip`; the switch shows the new state when its view redraws.
export function switchButton(on: boolean, flip: () => void): HTMLButtonElement {
  const button = element("button", {
    class: "switch",
    type: "button",
    role: "switch",
    "aria-checked": on ? "true" : "false",
  });
  button.addEventListener("click", flip);
  return button;
}
