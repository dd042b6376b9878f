// The small helpers every view builds with.

export type AttributeValue = string | number | boolean | null | undefined;
export type Child = Node | string | null | undefined | false;

export function element<K extends keyof HTMLElementTagNameMap>(
  tag: K,
  attributes?: Record<string, AttributeValue> | null,
  ...children: Child[]
): HTMLElementTagNameMap[K] {
  const node = document.createElement(tag);
  if (attributes) {
    for (const [key, value] of Object.entries(attributes)) {
      if (value === null || value === undefined || value === false) continue;
      const text = String(value);
      if (key === "class") node.className = text;
      else if (key === "text") node.textContent = text;
      else node.setAttribute(key, text);
    }
  }
  for (const child of children) {
    if (child === null || child === undefined || child === false) continue;
    node.append(typeof child === "string" ? document.createTextNode(child) : child);
  }
  return node;
}

// A view's title, the top heading to assistive technology in the look of the page's titles.
export function pageTitle(text: string): HTMLSpanElement {
  return element("span", { class: "page-title", role: "heading", "aria-level": 1 }, text);
}

// The small upper-case title of a section of a view, a second-level heading.
export function sectionTitle(text: string): HTMLSpanElement {
  return element("span", { class: "eyebrow", role: "heading", "aria-level": 2 }, text);
}

export function clearChildren(node: Node): void {
  while (node.firstChild) node.removeChild(node.firstChild);
}

// The attribute that names a control across redraws: a redraw replaces the control,
// and the focus goes to the new one of the same name.
const FOCUS_KEY = "data-focus";

// A control that a press elsewhere hands the focus to, once a drawing puts it in the page.
let awaitedKey: string | null = null;

export function focusWhenDrawn(key: string | null): void {
  awaitedKey = key;
}

// True when nothing holds the focus, as after the focused control left the page.
export function focusLost(): boolean {
  return document.activeElement === null || document.activeElement === document.body;
}

function keyed(scope: Element): HTMLElement[] {
  return [...scope.querySelectorAll<HTMLElement>(`[${FOCUS_KEY}]`)];
}

// Focuses `node` when it can take the focus: drawn, enabled and shown. `reveal` scrolls
// it into view, for a focus that comes from another view or another part of this one.
export function takeFocus(node: HTMLElement, reveal = false): boolean {
  if (!node.isConnected || (node as HTMLButtonElement).disabled) return false;
  if (node.closest("[hidden]") !== null) return false;
  node.focus({ preventScroll: true });
  if (document.activeElement !== node) return false;
  if (reveal) node.scrollIntoView({ block: "nearest" });
  return true;
}

// Focuses `controls[at]` or, when that one cannot take the focus (an "In use" drawn
// where the "Use this" pressed was), the nearest one after it, else before it.
export function focusNearest(controls: HTMLElement[], at: number, reveal = false): boolean {
  return nearestFirst(controls, at).some((node) => takeFocus(node, reveal));
}

// `items` from `at` on, then those before it nearest first.
function nearestFirst<T>(items: T[], at: number): T[] {
  return [...items.slice(at), ...items.slice(0, at).reverse()];
}

function focusKeyed(scope: Element, key: string, reveal = false): boolean {
  const target = keyed(scope).find((node) => node.getAttribute(FOCUS_KEY) === key);
  return target !== undefined && takeFocus(target, reveal);
}

// Runs `build`, which replaces what `scope` holds. A screen reader keeps its place: the
// focus goes to the new control of the key that had it, or, when that one is gone, to
// the nearest one still drawn, the next before the previous (the chip after a removed one).
// True when the focus was handed over from elsewhere (focusWhenDrawn) and scrolled into view.
export function keepFocus(scope: Element, build: () => void): boolean {
  const focused = document.activeElement;
  const before = keyed(scope).map((node) => node.getAttribute(FOCUS_KEY) ?? "");
  const at =
    focused instanceof HTMLElement && scope.contains(focused)
      ? before.indexOf(focused.getAttribute(FOCUS_KEY) ?? "")
      : -1;
  build();
  if (awaitedKey !== null && focusKeyed(scope, awaitedKey, true)) {
    awaitedKey = null;
    return true;
  }
  if (at < 0 || !focusLost()) return false;
  nearestFirst(before, at).some((key) => focusKeyed(scope, key));
  return false;
}

// Redraws a node without making the view area jump back to its top, or the focus
// fall out of it.
export function rerender(node: Element, build: () => void): void {
  const area = node.closest(".view");
  const offset = area ? area.scrollTop : 0;
  const handed = keepFocus(node, () => {
    clearChildren(node);
    build();
  });
  // A focus handed over from elsewhere was scrolled into view: the offset is not restored over it.
  if (area && offset > 0 && !handed) area.scrollTop = offset;
}

function twoDigits(n: number): string {
  return n < 10 ? `0${n}` : String(n);
}

export function formatDuration(seconds: number): string {
  const s = Math.max(0, Math.floor(seconds));
  const hours = Math.floor(s / 3600);
  const minutes = Math.floor((s % 3600) / 60);
  const secs = s % 60;
  if (hours > 0) return `${hours}:${twoDigits(minutes)}:${twoDigits(secs)}`;
  return `${minutes}:${twoDigits(secs)}`;
}

export function formatBytes(n: number): string {
  if (n >= 1_000_000_000) return `${(n / 1_000_000_000).toFixed(1)} GB`;
  if (n >= 1_000_000) return `${Math.floor(n / 1_000_000 + 0.5)} MB`;
  if (n >= 1000) return `${Math.floor(n / 1000 + 0.5)} KB`;
  return `${n} B`;
}

export function formatCount(n: number, word: string, plural?: string): string {
  return `${n} ${n === 1 ? word : (plural ?? `${word}s`)}`;
}

// A reply redraws a view, so whatever lies under the pointer or holds the focus by
// the next click may be another control than the one meant. The second click of a
// double click (and any later one) and the repeats of a held Enter therefore stop at
// the view area, before any control hears them; cancelling a repeat's keydown also
// keeps the browser from clicking the focused button again. A click from the
// keyboard has no count (0), and a fresh click after a pause counts 1.
export function dropFollowUps(area: HTMLElement): void {
  area.addEventListener(
    "click",
    (event) => {
      if (event.detail > 1) event.stopPropagation();
    },
    true,
  );
  area.addEventListener(
    "keydown",
    (event) => {
      if (event.key !== "Enter" || !event.repeat) return;
      event.preventDefault();
      event.stopPropagation();
    },
    true,
  );
}
