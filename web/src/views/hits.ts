import { element } from "../helpers";
import type { TopEntry } from "../types";

// One row of a "Greatest hits" card: the censored word on its tile, then its count.
export function hitsRow(entry: TopEntry): HTMLElement {
  return element(
    "div",
    { class: "hits__row" },
    element("span", { class: "tile" }, entry.censored),
    element("b", null, String(entry.count)),
  );
}
