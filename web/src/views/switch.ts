import { element } from "../helpers";

// An on/off switch, named by its visible label (the element `labelId`) and known across
// redraws by `focusKey`. A click calls `flip`; the switch shows the new state when its view redraws.
export function switchButton(
  on: boolean,
  labelId: string,
  focusKey: string,
  flip: () => void,
): HTMLButtonElement {
  const button = element("button", {
    class: "switch",
    type: "button",
    role: "switch",
    "aria-checked": on ? "true" : "false",
    "aria-labelledby": labelId,
    "data-focus": focusKey,
  });
  button.addEventListener("click", flip);
  return button;
}
