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

export function clearChildren(node: Node): void {
  while (node.firstChild) node.removeChild(node.firstChild);
}

// Redraws a node without making the view area jump back to its top.
export function rerender(node: Element, build: () => void): void {
  const area = node.closest(".view");
  const offset = area ? area.scrollTop : 0;
  clearChildren(node);
  build();
  if (area && offset > 0) area.scrollTop = offset;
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
