import { describe, expect, it, vi } from "vitest";
import {
  clearChildren,
  element,
  focusNearest,
  focusWhenDrawn,
  formatBytes,
  formatCount,
  formatDuration,
  keepFocus,
  rerender,
} from "../../../web/src/helpers";

describe("formatDuration", () => {
  it.each([
    [0, "0:00"],
    [-5, "0:00"],
    [59.9, "0:59"],
    [61, "1:01"],
    [3599, "59:59"],
    [3600, "1:00:00"],
    [3725, "1:02:05"],
    [65, "1:05"],
  ])("%s seconds is %s", (seconds, text) => {
    expect(formatDuration(seconds)).toBe(text);
  });
});

describe("formatBytes", () => {
  it.each([
    [0, "0 B"],
    [999, "999 B"],
    [1000, "1 KB"],
    [1499, "1 KB"],
    [1500, "2 KB"],
    [999_999, "1000 KB"],
    [77_700_000, "78 MB"],
    [147_950_000, "148 MB"],
    [487_600_000, "488 MB"],
    [1_000_000_000, "1.0 GB"],
    [1_500_000_000, "1.5 GB"],
  ])("%s bytes is %s", (n, text) => {
    expect(formatBytes(n)).toBe(text);
  });
});

describe("formatCount", () => {
  it.each([
    [1, "slip", undefined, "1 slip"],
    [0, "slip", undefined, "0 slips"],
    [2, "minute", undefined, "2 minutes"],
    [2, "mouse", "mice", "2 mice"],
    [1, "mouse", "mice", "1 mouse"],
  ])("%s %s (plural %s) is %s", (n, word, plural, text) => {
    expect(formatCount(n, word, plural)).toBe(text);
  });
});

describe("element", () => {
  it("sets class, text and other attributes as text, in order", () => {
    const node = element("button", { class: "btn x", text: "Go", "data-n": 3, "aria-x": true });
    expect(node.tagName).toBe("BUTTON");
    expect(node.className).toBe("btn x");
    expect(node.textContent).toBe("Go");
    expect(node.getAttribute("data-n")).toBe("3");
    expect(node.getAttribute("aria-x")).toBe("true");
  });

  it.each([
    ["null", null],
    ["undefined", undefined],
    ["false", false],
  ])("skips an attribute whose value is %s", (_name, value) => {
    const node = element("div", { title: value, class: value });
    expect(node.hasAttribute("title")).toBe(false);
    expect(node.hasAttribute("class")).toBe(false);
  });

  it("keeps zero and the empty text as values", () => {
    const node = element("input", { value: 0, placeholder: "" });
    expect(node.getAttribute("value")).toBe("0");
    expect(node.getAttribute("placeholder")).toBe("");
  });

  it("appends text and element children in order and skips null, undefined and false", () => {
    const inner = element("b", null, "bold");
    const node = element("p", null, "a", null, inner, undefined, false, "c");
    expect(node.childNodes.length).toBe(3);
    expect(node.childNodes[0].nodeType).toBe(Node.TEXT_NODE);
    expect(node.childNodes[1]).toBe(inner);
    expect(node.textContent).toBe("aboldc");
  });

  it("takes text children as text, never as markup", () => {
    const node = element("p", null, "<b>x</b>");
    expect(node.children.length).toBe(0);
    expect(node.textContent).toBe("<b>x</b>");
  });
});

describe("clearChildren and rerender", () => {
  it("clearChildren removes every child", () => {
    const node = element("div", null, "a", element("span"), "b");
    clearChildren(node);
    expect(node.childNodes.length).toBe(0);
  });

  it("rerender brings the view area back to its scroll offset", () => {
    const area = element("main", { class: "view" });
    const holder = element("div", null, "old");
    area.append(holder);
    document.body.append(area);
    area.scrollTop = 120;
    rerender(holder, () => {
      // What a browser does while the holder is empty: the area has nothing to scroll.
      area.scrollTop = 0;
      holder.append("new");
    });
    expect(holder.textContent).toBe("new");
    expect(area.scrollTop).toBe(120);
    area.remove();
  });

  it("rerender outside a view area just rebuilds", () => {
    const holder = element("div", null, "old");
    rerender(holder, () => holder.append(element("i")));
    expect(holder.innerHTML).toBe("<i></i>");
  });
});

describe("keepFocus", () => {
  const buttons = (scope: HTMLElement, keys: string[]) => {
    scope.replaceChildren(...keys.map((key) => element("button", { "data-focus": key }, key)));
  };
  const focusedKey = () => document.activeElement?.getAttribute("data-focus") ?? null;

  it.each([
    ["the same key", ["a", "b", "c"], "b", ["a", "b", "c"], "b"],
    ["the next one when it is gone", ["a", "b", "c"], "b", ["a", "c"], "c"],
    ["the one before when the last is gone", ["a", "b", "c"], "c", ["a", "b"], "b"],
    ["nothing when every key is gone", ["a"], "a", ["x"], null],
  ])("gives the focus to %s", (_, drawn, focused, redrawn, wanted) => {
    const scope = element("div");
    document.body.append(scope);
    buttons(scope, drawn);
    scope.querySelector<HTMLElement>(`[data-focus="${focused}"]`)?.focus();
    keepFocus(scope, () => buttons(scope, redrawn));
    expect(focusedKey()).toBe(wanted);
    scope.remove();
  });

  it("leaves a focus held outside the scope where it is", () => {
    const scope = element("div");
    const outside = element("input");
    document.body.append(scope, outside);
    buttons(scope, ["a"]);
    outside.focus();
    keepFocus(scope, () => buttons(scope, ["a"]));
    expect(document.activeElement).toBe(outside);
    scope.remove();
    outside.remove();
  });
});

describe("focusNearest", () => {
  // Buttons a to e; `off` are disabled, `hidden` are inside a hidden block.
  function draw(off: string[], hidden: string[] = []) {
    const scope = element("div");
    const buttons = ["a", "b", "c", "d", "e"].map((key) => {
      const button = element("button", { "data-focus": key }, key);
      button.disabled = off.includes(key);
      return hidden.includes(key) ? element("div", { hidden: true }, button) : button;
    });
    scope.append(...buttons);
    document.body.append(scope);
    return { scope, all: [...scope.querySelectorAll<HTMLElement>("button")] };
  }

  it.each([
    ["the control itself", [], [], 2, "c"],
    ["the next one when it is disabled", ["c"], [], 2, "d"],
    ["the next one that can take it, past a hidden one", ["c"], ["d"], 2, "e"],
    ["the one before when none after can", ["c", "d", "e"], [], 2, "b"],
    ["nothing when none can", ["a", "b", "c", "d", "e"], [], 2, null],
  ])("focuses %s", (_name, off, hidden, at, wanted) => {
    const { scope, all } = draw(off, hidden);
    (document.activeElement as HTMLElement | null)?.blur();
    expect(focusNearest(all, at)).toBe(wanted !== null);
    expect(document.activeElement?.getAttribute("data-focus") ?? null).toBe(wanted);
    scope.remove();
  });

  it("scrolls the control into view only when asked", () => {
    const { scope, all } = draw([]);
    const scrolled = vi.spyOn(all[3], "scrollIntoView");
    focusNearest(all, 3);
    expect(scrolled).not.toHaveBeenCalled();
    focusNearest(all, 3, true);
    expect(scrolled).toHaveBeenCalledWith({ block: "nearest" });
    scope.remove();
  });
});

describe("a focus handed to a control drawn later", () => {
  it("lands on it once a redraw puts it in the page, scrolled into view, and the offset is not restored over it", () => {
    const area = element("main", { class: "view" });
    const holder = element("div", null, "Loading…");
    area.append(holder);
    document.body.append(area);
    area.scrollTop = 300;
    focusWhenDrawn("model:base");
    const target = element("button", { "data-focus": "model:base" }, "Download 148 MB");
    const scrolled = vi.spyOn(target, "scrollIntoView").mockImplementation(() => {
      area.scrollTop = 700;
    });
    rerender(holder, () =>
      holder.append(element("button", { "data-focus": "model:tiny" }), target),
    );
    expect(document.activeElement).toBe(target);
    expect(scrolled).toHaveBeenCalledWith({ block: "nearest" });
    expect(area.scrollTop).toBe(700);
    // Handed once: the next redraw keeps the focus where the user put it.
    holder.querySelector<HTMLElement>('[data-focus="model:tiny"]')?.focus();
    rerender(holder, () =>
      holder.append(
        element("button", { "data-focus": "model:tiny" }),
        element("button", { "data-focus": "model:base" }),
      ),
    );
    expect(document.activeElement?.getAttribute("data-focus")).toBe("model:tiny");
    area.remove();
  });
});
