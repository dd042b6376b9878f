import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { HistoryDay, HistoryReport } from "../../../web/src/types";
import { barHeight, barLabel, dayTooltip, historyView } from "../../../web/src/views/history";
import {
  answer,
  bridge,
  fakeApp,
  flush,
  holdReplies,
  mount,
  resetBridge,
  texts,
  unmountAll,
} from "./support";

vi.mock("../../../web/src/bridge", async () => (await import("./support")).bridge);

beforeEach(() => resetBridge());
afterEach(() => unmountAll());

function day(overrides: Partial<HistoryDay> = {}): HistoryDay {
  return {
    date: "2025-03-14",
    initial: "F",
    slips: 0,
    listenedMins: 0,
    isToday: false,
    ...overrides,
  };
}

function report(overrides: Partial<HistoryReport> = {}): HistoryReport {
  return {
    range: "today",
    totalSlips: 0,
    days: [],
    topWords: [],
    recent: [],
    cleanestHour: null,
    bestStreak: null,
    listenedMins: 0,
    sessionsCount: 0,
    ...overrides,
  };
}

const row = {
  id: "20250314-101500",
  name: "Standup",
  slips: 2,
  when: "Yesterday",
  duration: "1 hr 4 min",
};

describe("chart", () => {
  it.each([
    [3, 3, 176],
    [1, 3, 63],
    [0, 3, 4],
    [1, 1, 176],
    [0, 1, 4],
    [1, 2, 91],
  ])("%s slips on a scale of %s is %s pixels", (slips, scale, px) => {
    expect(barHeight(slips, scale)).toBe(px);
  });

  it.each([
    ["a week day", day({ initial: "M" }), false, "week", "M"],
    ["an hour", day({ date: "3 PM", initial: "3p" }), false, "today", "3p"],
    ["a dense month day", day({ date: "2025-03-05" }), true, "month", "05"],
    ["today in a dense month", day({ isToday: true }), true, "month", "Today"],
    ["a dense all-time day", day({ date: "2025-02-28" }), true, "all-time", "28"],
    ["a dense today", day({ date: "3 PM", initial: "3p" }), true, "today", "3p"],
  ] as const)("label of %s", (_name, d, dense, range, label) => {
    expect(barLabel(d, dense, range)).toBe(label);
  });

  it("tooltip names the date, slips and minutes", () => {
    expect(dayTooltip(day({ slips: 3, listenedMins: 12 }))).toBe(
      "2025-03-14 · 3 slips · 12 mins listened",
    );
    expect(dayTooltip(day({ slips: 1, listenedMins: 1 }))).toBe(
      "2025-03-14 · 1 slip · 1 min listened",
    );
  });
});

describe("history view", () => {
  it("first shows the title, the pills and the reading note", () => {
    answer({ history: () => new Promise(() => undefined) });
    const area = mount(historyView(fakeApp()));
    expect(area.querySelector(".page-title")?.textContent).toBe("Today");
    expect(texts(area, ".pill")).toEqual(["Today", "Week", "Month", "All time"]);
    expect([...area.querySelectorAll(".pill")].map((p) => p.getAttribute("aria-pressed"))).toEqual([
      "true",
      "false",
      "false",
      "false",
    ]);
    expect(texts(area, ".note")).toEqual(["Reading your stats…"]);
    expect(bridge.invoke).toHaveBeenCalledWith("history", { range: "today" });
  });

  it("an empty today shows its chart note and the cards with NOT YET and 0 SLIPS", async () => {
    answer({ history: report() });
    const area = mount(historyView(fakeApp()));
    await flush();
    expect(area.querySelector(".chart .note")?.textContent).toBe(
      "Nothing listened today yet. Start a session and the hours fill in here.",
    );
    expect(texts(area, ".stats .card__figure")).toEqual(["NOT YET", "NOT YET", "0 SLIPS"]);
    expect(texts(area, ".stats .eyebrow")).toEqual([
      "Cleanest hour",
      "Best streak",
      "Today's total",
    ]);
    expect(area.querySelector(".card__figure--apricot")?.textContent).toBe("0 SLIPS");
    expect(area.querySelector(".stats > .note")?.textContent).toBe(
      "0 sessions · 0 minutes listened.",
    );
    expect(area.querySelector(".sessions .note")?.textContent).toBe(
      "No sessions in this range yet. Start one on the live screen and it shows up here the second you stop.",
    );
  });

  it("a week shows seven bars with initials and today's marked", async () => {
    const days = ["M", "T", "W", "T", "F", "S", "S"].map((initial, i) =>
      day({
        initial,
        date: `2025-03-1${i}`,
        slips: i === 2 ? 3 : i === 4 ? 1 : 0,
        isToday: i === 4,
      }),
    );
    answer({
      history: report({ range: "week", days, totalSlips: 1, sessionsCount: 1, listenedMins: 1 }),
    });
    const area = mount(historyView(fakeApp()));
    await flush();
    (area.querySelectorAll(".pill")[1] as HTMLElement).click();
    await flush();
    expect(bridge.invoke).toHaveBeenLastCalledWith("history", { range: "week" });
    expect(area.querySelector(".page-title")?.textContent).toBe("This week");
    expect(area.querySelector(".chart__bars")?.className).toBe("chart__bars");
    expect(texts(area, ".chart__label")).toEqual(["M", "T", "W", "T", "F", "S", "S"]);
    const bars = [...area.querySelectorAll<HTMLElement>(".chart__bar")].map((b) => b.style.height);
    expect(bars).toEqual(["4px", "4px", "176px", "4px", "63px", "4px", "4px"]);
    expect(area.querySelectorAll(".chart__day--today").length).toBe(1);
    expect(area.querySelector(".chart__day--today .chart__label")?.textContent).toBe("F");
    expect(area.querySelector(".card__figure--apricot")?.textContent).toBe("1 SLIP");
    expect(texts(area, ".stats .eyebrow")[2]).toBe("Weekly total");
    expect(area.querySelector(".stats > .note")?.textContent).toBe(
      "1 session · 1 minute listened.",
    );
  });

  it("a month is dense and labelled with day numbers and Today", async () => {
    const days = Array.from({ length: 30 }, (_, i) =>
      day({ date: `2025-03-${String(i + 1).padStart(2, "0")}`, isToday: i === 29 }),
    );
    answer({ history: report({ range: "month", days }) });
    const area = mount(historyView(fakeApp()));
    await flush();
    (area.querySelectorAll(".pill")[2] as HTMLElement).click();
    await flush();
    expect(area.querySelector(".chart__bars")?.className).toBe("chart__bars chart__bars--dense");
    const labels = texts(area, ".chart__label");
    expect(labels[0]).toBe("01");
    expect(labels[4]).toBe("05");
    expect(labels[29]).toBe("Today");
    expect(texts(area, ".stats .eyebrow")[2]).toBe("Monthly total");
  });

  it("lists the recent sessions with counts, names and actions", async () => {
    answer({
      history: report({
        recent: [row, { ...row, id: "2", name: "Quiet", slips: 0 }],
        topWords: [{ censored: "f***", count: 4 }],
        cleanestHour: "9 AM",
        bestStreak: "12 MIN",
      }),
    });
    const area = mount(historyView(fakeApp()));
    await flush();
    const sessions = area.querySelectorAll(".session");
    expect(sessions.length).toBe(2);
    expect(sessions[0].querySelector(".session__count")?.className).toBe("session__count");
    expect(sessions[1].querySelector(".session__count")?.className).toBe(
      "session__count session__count--clean",
    );
    expect(sessions[1].querySelector(".session__count")?.textContent).toBe("0");
    expect(sessions[0].querySelector(".session__body span")?.textContent).toBe(
      "Yesterday · 1 hr 4 min",
    );
    expect(texts(sessions[0], "button")).toEqual(["Rename", "Delete"]);
    expect(texts(area, ".stats .card__figure").slice(0, 2)).toEqual(["9 AM", "12 MIN"]);
    expect(texts(area, ".stats .hits__row .tile")).toEqual(["f***"]);
  });

  it("a failed fetch toasts and keeps the report held before", async () => {
    const app = fakeApp();
    answer({ history: report({ recent: [row] }) });
    const area = mount(historyView(app));
    await flush();
    answer({ history: () => Promise.reject("Could not read") });
    (area.querySelectorAll(".pill")[3] as HTMLElement).click();
    await flush();
    expect(app.toasts).toEqual(["Could not read"]);
    expect(area.querySelectorAll(".session").length).toBe(1);
    expect(area.querySelector(".page-title")?.textContent).toBe("All time");
  });

  it.each([
    [
      "reply",
      (call: { resolve(r: unknown): void }) =>
        call.resolve(report({ range: "all-time", totalSlips: 9 })),
    ],
    ["failure", (call: { reject(r: unknown): void }) => call.reject("Could not read")],
  ])("a slow range's %s after a later request's reply changes nothing", async (_name, settle) => {
    const app = fakeApp();
    const held = holdReplies(["history"]);
    const area = mount(historyView(app));
    held.take("history").resolve(report());
    await flush();
    const pill = (label: string) =>
      [...area.querySelectorAll<HTMLElement>(".pill")].find((p) => p.textContent === label);
    pill("All time")?.click();
    pill("Today")?.click();
    const slow = held.take("history");
    const quick = held.take("history");
    expect([slow.args, quick.args]).toEqual([{ range: "all-time" }, { range: "today" }]);
    quick.resolve(
      report({ totalSlips: 1, days: [day({ date: "3 PM", initial: "3p", slips: 1 })] }),
    );
    await flush();
    settle(slow);
    await flush();
    expect(area.querySelector(".page-title")?.textContent).toBe("Today");
    expect(area.querySelector(".pill[aria-pressed=true]")?.textContent).toBe("Today");
    expect(texts(area, ".chart__label")).toEqual(["3p"]);
    expect(area.querySelector(".card__figure--apricot")?.textContent).toBe("1 SLIP");
    expect(app.toasts).toEqual([]);
  });

  it("rename asks with the name and fetches after success", async () => {
    const prompt = vi.spyOn(window, "prompt").mockReturnValue("Retro");
    answer({ history: report({ recent: [row] }), rename_session: null });
    const area = mount(historyView(fakeApp()));
    await flush();
    (area.querySelector(".session__actions button") as HTMLElement).click();
    await flush();
    expect(prompt).toHaveBeenCalledWith("Call it what?", "Standup");
    expect(bridge.invoke).toHaveBeenCalledWith("rename_session", { id: row.id, name: "Retro" });
    expect(bridge.invoke.mock.calls.filter((c) => c[0] === "history").length).toBe(2);
  });

  it("a cancelled rename calls nothing; a refused one toasts and fetches nothing", async () => {
    const prompt = vi.spyOn(window, "prompt").mockReturnValue(null);
    const app = fakeApp();
    answer({
      history: report({ recent: [row] }),
      rename_session: () => Promise.reject("Give it some kind of name."),
    });
    const area = mount(historyView(app));
    await flush();
    const rename = area.querySelector(".session__actions button") as HTMLElement;
    rename.click();
    await flush();
    expect(bridge.invoke.mock.calls.map((c) => c[0])).toEqual(["history"]);
    prompt.mockReturnValue("   ");
    rename.click();
    await flush();
    expect(app.toasts).toEqual(["Give it some kind of name."]);
    expect(bridge.invoke.mock.calls.map((c) => c[0])).toEqual(["history", "rename_session"]);
  });

  it("delete asks first and acts only on yes", async () => {
    answer({ history: report({ recent: [row] }), delete_session: null });
    const area = mount(historyView(fakeApp()));
    await flush();
    const remove = area.querySelector(".session__actions .danger") as HTMLElement;
    bridge.dialog.ask.mockResolvedValue(false);
    remove.click();
    await flush();
    expect(bridge.dialog.ask).toHaveBeenCalledWith(
      'Delete "Standup" and its counts? This can\'t be undone.',
    );
    expect(bridge.invoke.mock.calls.map((c) => c[0])).toEqual(["history"]);
    bridge.dialog.ask.mockResolvedValue(true);
    remove.click();
    await flush();
    expect(bridge.invoke).toHaveBeenCalledWith("delete_session", { id: row.id });
    expect(bridge.invoke.mock.calls.map((c) => c[0])).toEqual([
      "history",
      "delete_session",
      "history",
    ]);
  });

  it("fetches again on a slip and at the end of a session", async () => {
    answer({ history: report() });
    const view = historyView(fakeApp());
    mount(view);
    await flush();
    view.onSlip?.({ censored: "f***", tier: "strong", phrase: "fuck", total: 1, top: [] });
    view.onStopped?.();
    await flush();
    expect(bridge.invoke.mock.calls.filter((c) => c[0] === "history").length).toBe(3);
  });
});

describe("chart labels by the number of days", () => {
  // `count` days up to `last` with their week day initials, as the host sends them.
  function chartDays(last: string, count: number, today = last): HistoryDay[] {
    const end = Date.parse(`${last}T00:00:00Z`);
    return Array.from({ length: count }, (_, i) => {
      const date = new Date(end - (count - 1 - i) * 86_400_000);
      const iso = date.toISOString().slice(0, 10);
      return day({ date: iso, initial: "SMTWTFS"[date.getUTCDay()], isToday: iso === today });
    });
  }

  async function shownChart(pill: string, days: HistoryDay[]): Promise<HTMLElement> {
    answer({ history: report({ days }) });
    const area = mount(historyView(fakeApp()));
    await flush();
    [...area.querySelectorAll<HTMLElement>(".pill")].find((p) => p.textContent === pill)?.click();
    await flush();
    return area;
  }

  it.each([
    ["Week", chartDays("2025-03-16", 7, "2025-03-14"), "M T W T F S S"],
    [
      "Month",
      chartDays("2025-03-14", 30),
      "13 14 15 16 17 18 19 20 21 22 23 24 25 26 27 28 01 02 03 04 05 06 07 08 09 10 11 12 13 Today",
    ],
    [
      "All time",
      chartDays("2025-03-14", 31),
      "12 13 14 15 16 17 18 19 20 21 22 23 24 25 26 27 28 01 02 03 04 05 06 07 08 09 10 11 12 13 Today",
    ],
  ])("%s: every column keeps its label", async (pill, days, labels) => {
    const area = await shownChart(pill, days);
    expect(area.querySelector(".chart__bars--packed")).toBeNull();
    expect(texts(area, ".chart__label")).toEqual(labels.split(" "));
  });

  it.each([
    [32, "2025-03-14", "2025-03"],
    // The first of the month beside today gives its room to "Today".
    [32, "2025-03-02", "2025-02"],
    [
      400,
      "2025-03-14",
      "2024-03 2024-04 2024-05 2024-06 2024-07 2024-08 2024-09 2024-10 2024-11 2024-12 2025-01 2025-02",
    ],
    // Three years: every second month, the same ones each year.
    [
      1100,
      "2025-03-14",
      "2022-05 2022-07 2022-09 2022-11 2023-01 2023-03 2023-05 2023-07 2023-09 2023-11 " +
        "2024-01 2024-03 2024-05 2024-07 2024-09 2024-11 2025-01",
    ],
  ])(
    "All time of %s days up to %s: Today and the first of the months with room",
    async (count, today, months) => {
      const days = chartDays(today, count);
      const area = await shownChart("All time", days);
      expect(area.querySelector(".chart__bars")?.className).toBe(
        "chart__bars chart__bars--dense chart__bars--packed",
      );
      const columns = [...area.querySelectorAll<HTMLElement>(".chart__day")];
      expect(columns.map((column) => column.title)).toEqual(days.map(dayTooltip));
      const labelled = columns.flatMap((column, i) => {
        const text = column.querySelector(".chart__label")?.textContent;
        return text ? [`${days[i].date} ${text}`] : [];
      });
      expect(labelled).toEqual([
        ...months.split(" ").map((month) => `${month}-01 01`),
        `${today} Today`,
      ]);
    },
  );
});

describe("one change per intent", () => {
  const rows = [row, { ...row, id: "20250315-090000", name: "Retro", slips: 0 }];
  const click = (target: Element | null, detail: number) =>
    target?.dispatchEvent(new MouseEvent("click", { bubbles: true, cancelable: true, detail }));
  const renameOf = (area: HTMLElement, i: number) =>
    area.querySelectorAll(".session__actions button:not(.danger)")[i];
  const deleteOf = (area: HTMLElement, i: number) =>
    area.querySelectorAll(".session__actions .danger")[i];
  const changes = () =>
    bridge.invoke.mock.calls.filter(
      ([command]) => command === "rename_session" || command === "delete_session",
    );

  it.each([
    ["Rename", renameOf, "rename_session", { id: row.id, name: "Walk" }],
    ["Delete", deleteOf, "delete_session", { id: row.id }],
  ] as const)(
    "%s: a double click, or any row's button pressed while its call runs, sends one command",
    async (_name, first, command, args) => {
      vi.spyOn(window, "prompt").mockReturnValue("Walk");
      bridge.dialog.ask.mockResolvedValue(true);
      const held = holdReplies(["rename_session", "delete_session"], {
        history: report({ recent: rows }),
      });
      const area = mount(historyView(fakeApp()));
      await flush();
      click(first(area, 0), 1);
      await flush();
      click(first(area, 0), 2);
      for (const other of [renameOf, deleteOf]) for (const i of [0, 1]) click(other(area, i), 1);
      await flush();
      expect(changes()).toEqual([[command, args]]);
      // Drawn anew by the fetch after the reply; a fresh press then acts again.
      held.take(command).resolve(null);
      await flush();
      expect(bridge.invoke.mock.calls.filter((c) => c[0] === "history").length).toBe(2);
      click(first(area, 1), 1);
      await flush();
      expect(changes().length).toBe(2);
    },
  );

  it("a second press while the delete question is open asks nothing more", async () => {
    let answerQuestion = (_yes: boolean) => undefined as void;
    bridge.dialog.ask.mockImplementation(
      () => new Promise<boolean>((resolve) => (answerQuestion = resolve)),
    );
    answer({ history: report({ recent: rows }), delete_session: null });
    const area = mount(historyView(fakeApp()));
    await flush();
    click(deleteOf(area, 0), 1);
    click(deleteOf(area, 1), 1);
    await flush();
    expect(bridge.dialog.ask).toHaveBeenCalledTimes(1);
    answerQuestion(false);
    await flush();
    click(deleteOf(area, 1), 1);
    await flush();
    expect(bridge.dialog.ask).toHaveBeenCalledTimes(2);
    expect(changes()).toEqual([]);
  });
});
