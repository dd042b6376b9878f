// The history view: a chart of slips per day or hour, the recent sessions
// and the cards of the chosen range.
import { api } from "../api";
import { dialog } from "../bridge";
import {
  clearChildren,
  element,
  formatCount,
  keepFocus,
  pageTitle,
  rerender,
  sectionTitle,
} from "../helpers";
import type { HistoryDay, HistoryRange, HistoryReport, RecentSession } from "../types";
import type { App, View } from "../view";
import { hitsRow } from "./hits";

export const ranges: { id: HistoryRange; pill: string; title: string; total: string }[] = [
  { id: "today", pill: "Today", title: "Today", total: "Today's total" },
  { id: "week", pill: "Week", title: "This week", total: "Weekly total" },
  { id: "month", pill: "Month", title: "Last 30 days", total: "Monthly total" },
  { id: "all-time", pill: "All time", title: "All time", total: "Total" },
];

export function barHeight(slips: number, scale: number): number {
  if (slips === 0) return 4;
  return Math.floor((slips / scale) * 170 + 0.5) + 6;
}

export function barLabel(day: HistoryDay, dense: boolean, range: HistoryRange): string {
  if (dense && range !== "today") return day.isToday ? "Today" : day.date.slice(-2);
  return day.initial;
}

// More days than a month has: the columns are too narrow for a label each.
const packedAfterDays = 31;
// The chart's width in the narrowest window, in px: the window's least width less
// the sidebar, the view's padding and scroll bar, and the card's padding.
const narrowestChartPx = 546;
// The room, in px between centres, that 10px labels need to stay apart: one "01"
// beside the next, and "Today" beside an "01".
const monthLabelRoomPx = 20;
const todayLabelRoomPx = 26;
// Steps that label the same months every year.
const monthSteps = [1, 2, 3, 4, 6, 12];
const shortestMonthDays = 28;

// The labels of a packed chart: "Today", and "01" on the first of every month, or
// of every step-th month when the months are too narrow for all of them, unless
// it would touch "Today". Decided for the narrowest window, so none touch in any.
function packedLabels(days: HistoryDay[]): string[] {
  const dayPx = narrowestChartPx / days.length;
  const fewestMonths = Math.ceil(monthLabelRoomPx / (shortestMonthDays * dayPx));
  const step = monthSteps.find((s) => s >= fewestMonths) ?? 12 * Math.ceil(fewestMonths / 12);
  const today = days.findIndex((d) => d.isToday);
  return days.map((day, i) => {
    if (day.isToday) return "Today";
    if (!day.date.endsWith("-01")) return "";
    const month = Number(day.date.slice(0, 4)) * 12 + Number(day.date.slice(5, 7)) - 1;
    if (month % step !== 0) return "";
    if (today >= 0 && Math.abs(today - i) * dayPx < todayLabelRoomPx) return "";
    return "01";
  });
}

export function dayTooltip(day: HistoryDay): string {
  return `${day.date} · ${formatCount(day.slips, "slip")} · ${formatCount(day.listenedMins, "min")} listened`;
}

export function historyView(app: App): View {
  let range: HistoryRange = "today";
  let report: HistoryReport | null = null;
  // Numbers the requests: replies can come back out of order (a slow "All time"
  // after a quick "Today"), and only the latest one is drawn.
  let latest = 0;
  // Set while a rename or a delete (with its question, and the fetch after it) is on
  // its way: the list it changes is drawn anew, so no other press acts meanwhile.
  let changing = false;

  const title = pageTitle("Today");
  const pills = element("div", { style: "display:flex;gap:8px" });
  const head = element("div", { class: "view__head" }, title, pills);
  const content = element("div", { style: "display:contents" });
  const root = element("div", { style: "display:contents" }, head, content);

  function chart(days: HistoryDay[]): HTMLElement {
    if (days.length === 0) {
      const text =
        range === "today"
          ? "Nothing listened today yet. Start a session and the hours fill in here."
          : "No sessions in this range.";
      return element(
        "div",
        { class: "chart" },
        element("p", { class: "note", style: "margin:0" }, text),
      );
    }
    const dense = days.length > 10;
    const packed = days.length > packedAfterDays;
    let classes = "chart__bars";
    if (dense) classes += " chart__bars--dense";
    if (packed) classes += " chart__bars--packed";
    const bars = element("div", { class: classes });
    const labels = packed ? packedLabels(days) : days.map((day) => barLabel(day, dense, range));
    const scale = Math.max(1, ...days.map((d) => d.slips));
    for (const [i, day] of days.entries()) {
      const bar = element("div", { class: "chart__bar" });
      bar.style.height = `${barHeight(day.slips, scale)}px`;
      bars.append(
        element(
          "div",
          {
            class: day.isToday ? "chart__day chart__day--today" : "chart__day",
            title: dayTooltip(day),
            // The column's figures, which the pointer finds in the tooltip.
            role: "img",
            "aria-label": dayTooltip(day),
          },
          bar,
          element("span", { class: "chart__label" }, labels[i]),
        ),
      );
    }
    return element("div", { class: "chart" }, bars);
  }

  function sessionRow(row: RecentSession): HTMLElement {
    const rename = element(
      "button",
      {
        type: "button",
        title: "Rename",
        "aria-label": `Rename ${row.name}`,
        "data-focus": `rename:${row.id}`,
      },
      "Rename",
    );
    const remove = element(
      "button",
      {
        type: "button",
        title: "Delete",
        class: "danger",
        "aria-label": `Delete ${row.name}`,
        "data-focus": `delete:${row.id}`,
      },
      "Delete",
    );
    rename.addEventListener("click", () => change(() => renameRow(row)));
    remove.addEventListener("click", () => change(() => deleteRow(row)));
    return element(
      "div",
      { class: "session" },
      element(
        "span",
        { class: row.slips === 0 ? "session__count session__count--clean" : "session__count" },
        String(row.slips),
      ),
      element(
        "div",
        { class: "session__body" },
        element("strong", null, row.name),
        element("span", null, `${row.when} · ${row.duration}`),
      ),
      element("div", { class: "session__actions" }, rename, remove),
    );
  }

  function recentList(rows: RecentSession[]): HTMLElement {
    const list = element("div", { class: "sessions" }, sectionTitle("Recent sessions"));
    if (rows.length === 0) {
      list.append(
        element(
          "p",
          { class: "note" },
          "No sessions in this range yet. Start one on the live screen and it shows up here the second you stop.",
        ),
      );
    } else {
      for (const row of rows) list.append(sessionRow(row));
    }
    return list;
  }

  function card(label: string, figure: string, apricot = false): HTMLElement {
    return element(
      "div",
      { class: "card" },
      element("span", { class: "eyebrow" }, label),
      element(
        "span",
        { class: apricot ? "card__figure card__figure--apricot" : "card__figure" },
        figure,
      ),
    );
  }

  function statsColumn(r: HistoryReport): HTMLElement {
    const chosen = ranges.find((x) => x.id === range) ?? ranges[0];
    const stats = element(
      "div",
      { class: "stats" },
      card("Cleanest hour", r.cleanestHour ?? "NOT YET"),
      card("Best streak", r.bestStreak ?? "NOT YET"),
      card(chosen.total, `${r.totalSlips} ${r.totalSlips === 1 ? "SLIP" : "SLIPS"}`, true),
    );
    if (r.topWords.length > 0) {
      const hits = element("div", { class: "card hits" }, sectionTitle("Greatest hits"));
      for (const entry of r.topWords) hits.append(hitsRow(entry));
      stats.append(hits);
    }
    stats.append(
      element(
        "p",
        { class: "note" },
        `${formatCount(r.sessionsCount, "session")} · ${formatCount(r.listenedMins, "minute")} listened.`,
      ),
    );
    return stats;
  }

  function render(): void {
    rerender(content, () => {
      const chosen = ranges.find((x) => x.id === range) ?? ranges[0];
      title.textContent = chosen.title;
      keepFocus(pills, () => {
        clearChildren(pills);
        for (const entry of ranges) {
          const pill = element(
            "button",
            {
              type: "button",
              class: "pill",
              "aria-pressed": entry.id === range ? "true" : "false",
              "data-focus": `range:${entry.id}`,
            },
            entry.pill,
          );
          pill.addEventListener("click", () => {
            range = entry.id;
            void fetchReport();
          });
          pills.append(pill);
        }
      });
      if (!report) {
        content.append(element("p", { class: "note" }, "Reading your stats…"));
        return;
      }
      content.append(
        chart(report.days),
        element("div", { class: "history__split" }, recentList(report.recent), statsColumn(report)),
      );
    });
  }

  async function fetchReport(): Promise<void> {
    const request = ++latest;
    try {
      const reply = await api.history(range);
      if (request !== latest) return;
      report = reply;
    } catch (reason) {
      if (request !== latest) return;
      app.toast(String(reason));
    }
    render();
  }

  function change(task: () => Promise<void>): void {
    if (changing) return;
    changing = true;
    void task().finally(() => {
      changing = false;
    });
  }

  async function renameRow(row: RecentSession): Promise<void> {
    const answer = window.prompt("Call it what?", row.name);
    if (answer === null) return;
    try {
      await api.renameSession(row.id, answer);
    } catch (reason) {
      app.toast(String(reason));
      return;
    }
    await fetchReport();
  }

  async function deleteRow(row: RecentSession): Promise<void> {
    const yes = await dialog.ask(`Delete "${row.name}" and its counts? This can't be undone.`);
    if (!yes) return;
    try {
      await api.deleteSession(row.id);
    } catch (reason) {
      app.toast(String(reason));
      return;
    }
    await fetchReport();
  }

  return {
    el: root,
    mounted() {
      render();
      void fetchReport();
    },
    onSlip() {
      void fetchReport();
    },
    onStopped() {
      void fetchReport();
    },
  };
}
