// The bridge itself, over both transports (no fake bridge here).
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

type Bridge = typeof import("../../../web/src/bridge");

async function freshBridge(): Promise<Bridge> {
  vi.resetModules();
  return import("../../../web/src/bridge");
}

afterEach(() => {
  delete window.webkit;
  vi.unstubAllGlobals();
  document.body.innerHTML = "";
});

describe("window transport", () => {
  let postMessage: ReturnType<typeof vi.fn>;

  beforeEach(() => {
    postMessage = vi.fn(async (_message: unknown): Promise<unknown> => null);
    window.webkit = { messageHandlers: { quibbet: { postMessage } } };
  });

  it("sends a command as plain JSON and resolves with the reply", async () => {
    postMessage.mockResolvedValue({ volume: 0.8 });
    const bridge = await freshBridge();
    await expect(bridge.invoke("get_settings", {})).resolves.toEqual({ volume: 0.8 });
    expect(postMessage).toHaveBeenCalledWith({ op: "invoke", command: "get_settings", args: {} });
  });

  it("rejects with the plain text of the shell's Error", async () => {
    postMessage.mockRejectedValue(new Error("No session is running."));
    const bridge = await freshBridge();
    await expect(bridge.invoke("stop_session")).rejects.toBe("No session is running.");
  });

  it.each([
    ["minimize", (b: Bridge) => b.currentWindow.minimize(), "window|minimize", {}],
    [
      "toggleMaximize",
      (b: Bridge) => b.currentWindow.toggleMaximize(),
      "window|toggle_maximize",
      {},
    ],
    ["close", (b: Bridge) => b.currentWindow.close(), "window|close", {}],
    [
      "setAlwaysOnTop",
      (b: Bridge) => b.currentWindow.setAlwaysOnTop(true),
      "window|set_always_on_top",
      { value: true },
    ],
    ["ask", (b: Bridge) => b.dialog.ask("Sure?"), "dialog|ask", { text: "Sure?" }],
    [
      "open",
      (b: Bridge) =>
        b.dialog.open({
          filters: [{ name: "Sound", extensions: ["wav", "mp3"] }],
          multiple: false,
          directory: false,
        }),
      "dialog|open",
      {
        options: {
          filters: [{ name: "Sound", extensions: ["wav", "mp3"] }],
          multiple: false,
          directory: false,
        },
      },
    ],
  ])("%s sends %s", async (_name, call, name, args) => {
    const bridge = await freshBridge();
    await call(bridge);
    expect(postMessage).toHaveBeenCalledWith({ op: "plugin", name, args });
  });

  it("open gives the path or null, ask gives true only for true", async () => {
    const bridge = await freshBridge();
    postMessage.mockResolvedValueOnce("/a.wav").mockResolvedValueOnce(null);
    await expect(bridge.dialog.open({})).resolves.toBe("/a.wav");
    await expect(bridge.dialog.open({})).resolves.toBeNull();
    postMessage.mockResolvedValueOnce(true).mockResolvedValueOnce(false);
    await expect(bridge.dialog.ask("?")).resolves.toBe(true);
    await expect(bridge.dialog.ask("?")).resolves.toBe(false);
  });

  it("delivers event batches in order to the listeners and stops after unlisten", async () => {
    const bridge = await freshBridge();
    const seen: unknown[] = [];
    const unlisten = await bridge.listen("qb://slip", (payload) => seen.push(payload));
    expect(postMessage).toHaveBeenCalledWith({
      op: "plugin",
      name: "event|listen",
      args: { event: "qb://slip" },
    });
    window.__quibbetEvents?.([
      { event: "qb://slip", payload: 1 },
      { event: "qb://stopped", payload: null },
      { event: "qb://slip", payload: 2 },
    ]);
    expect(seen).toEqual([1, 2]);
    unlisten();
    expect(postMessage).toHaveBeenCalledWith({
      op: "plugin",
      name: "event|unlisten",
      args: { event: "qb://slip" },
    });
    window.__quibbetEvents?.([{ event: "qb://slip", payload: 3 }]);
    expect(seen).toEqual([1, 2]);
  });

  it.each([
    ["a press on the drag region", "region", 0, 1, "window|start_dragging"],
    ["a double press on the drag region", "region", 0, 2, "window|internal_toggle_maximize"],
    ["a press on the title inside it", "title", 0, 1, null],
    ["a right press on the drag region", "region", 2, 1, null],
  ])("%s", async (_name, target, button, detail, sent) => {
    await freshBridge();
    document.body.innerHTML =
      '<div id="titlebar__drag" data-quibbet-drag-region><span id="title">Live session</span></div>';
    const node = document.getElementById(
      target === "region" ? "titlebar__drag" : "title",
    ) as HTMLElement;
    node.dispatchEvent(new MouseEvent("mousedown", { bubbles: true, button, detail }));
    const names = postMessage.mock.calls.map((c) => (c[0] as { name?: string }).name);
    if (sent) expect(names).toEqual([sent]);
    else expect(names).toEqual([]);
  });
});

describe("development-host transport", () => {
  function respond(status: number, body: unknown) {
    const fetch = vi.fn(
      async (_url: string, _init?: RequestInit) => new Response(JSON.stringify(body), { status }),
    );
    vi.stubGlobal("fetch", fetch);
    return fetch;
  }

  beforeEach(() => {
    window.location.hash = "#token=abc123";
  });

  it("posts the command with the token and resolves with the reply", async () => {
    const fetch = respond(200, { ok: 1 });
    const bridge = await freshBridge();
    await expect(bridge.invoke("add_word", { phrase: "heck", tier: "mild" })).resolves.toEqual({
      ok: 1,
    });
    const [url, init] = fetch.mock.calls[0];
    expect(url).toBe("/invoke/add_word");
    expect(init?.method).toBe("POST");
    expect((init?.headers as Record<string, string>)["X-Quibbet-Token"]).toBe("abc123");
    expect(init?.body).toBe(JSON.stringify({ phrase: "heck", tier: "mild" }));
  });

  it("rejects a 400 with the backend's text as a string", async () => {
    respond(400, "That one's already on the list.");
    const bridge = await freshBridge();
    await expect(bridge.invoke("add_word", {})).rejects.toBe("That one's already on the list.");
  });

  it("rejects other statuses with a short text", async () => {
    respond(403, "forbidden");
    const bridge = await freshBridge();
    await expect(bridge.invoke("models")).rejects.toBe(
      "The development host refused the page's token.",
    );
  });

  it("window operations resolve without effect; open prompts and ask confirms", async () => {
    const fetch = respond(200, null);
    const bridge = await freshBridge();
    await bridge.currentWindow.minimize();
    await bridge.currentWindow.setAlwaysOnTop(true);
    expect(fetch).not.toHaveBeenCalled();
    vi.spyOn(window, "prompt")
      .mockReturnValueOnce("/x.wav")
      .mockReturnValueOnce("")
      .mockReturnValueOnce(null);
    await expect(bridge.dialog.open({})).resolves.toBe("/x.wav");
    await expect(bridge.dialog.open({})).resolves.toBeNull();
    await expect(bridge.dialog.open({})).resolves.toBeNull();
    const confirm = vi.spyOn(window, "confirm").mockReturnValue(true);
    await expect(bridge.dialog.ask("Delete?")).resolves.toBe(true);
    expect(confirm).toHaveBeenCalledWith("Delete?");
  });
});
