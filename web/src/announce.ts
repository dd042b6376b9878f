// Text for the page's live regions, in a form both engines speak. Chromium reads
// out any text added to a region; WebKitGTK tells a screen reader only of an
// accessible object added to one, with its text, and a text node or a span is
// none. So each text comes as a block element of its own, holding the text when
// it goes in, and takes the place of the one before: the region keeps one text,
// and the same words twice are said twice.
import { element } from "./helpers";

export function sayIn(region: HTMLElement, text: string): void {
  if (text === "") region.replaceChildren();
  else region.replaceChildren(element("div", null, text));
}
