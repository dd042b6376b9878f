// The History chart in Chromium against a real development host with three years
// of sessions: every day's column, today's last, stays inside the chart card in the
// default and the narrowest window, its labels apart; Week and Month keep their gaps.
import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { before, describe, it } from "node:test";
import { go, installSparseModel, pageSuite, shot, waitInPage } from "./harness.mjs";

// Rounding in layout leaves edges a fraction of a pixel off.
const EDGE_PX = 0.05;

// A stored session started at 09:00 local time `daysAgo` days before today.
function sessionDaysAgo(daysAgo) {
  const now = new Date();
  const started = new Date(now.getFullYear(), now.getMonth(), now.getDate() - daysAgo, 9);
  const two = (n) => String(Math.abs(n)).padStart(2, "0");
  const date = `${started.getFullYear()}-${two(started.getMonth() + 1)}-${two(started.getDate())}`;
  const offset = -started.getTimezoneOffset();
  const zone = `${offset < 0 ? "-" : "+"}${two(Math.trunc(offset / 60))}:${two(offset % 60)}`;
  return {
    id: `${date.replaceAll("-", "")}-090000`,
    name: `Session ${daysAgo}`,
    started: `${date}T09:00:00${zone}`,
    listened_secs: 1200,
    counts: { damn: 1 + (daysAgo % 7) },
  };
}

// The chart's card, columns, bars and labels as laid out.
function chartLayout() {
  const box = (element) => {
    const { left, right, bottom } = element.getBoundingClientRect();
    return { left, right, bottom };
  };
  const card = document.querySelector(".chart");
  const days = [...card.querySelectorAll(".chart__day")];
  return {
    card: box(card),
    gap: getComputedStyle(card.querySelector(".chart__bars")).columnGap,
    days: days.map((day) => ({
      ...box(day),
      today: day.classList.contains("chart__day--today"),
      title: day.title,
    })),
    bars: days.map((day) => box(day.querySelector(".chart__bar"))),
    labels: [...card.querySelectorAll(".chart__label")].map((label) => ({
      text: label.textContent,
      ...box(label),
    })),
  };
}

function assertInside(what, inner, outer) {
  assert.ok(
    inner.left >= outer.left - EDGE_PX && inner.right <= outer.right + EDGE_PX,
    `${what} [${inner.left}, ${inner.right}] lies outside the card [${outer.left}, ${outer.right}]`,
  );
}

describe("the history chart of three years of sessions", () => {
  let host;
  let page;
  let errors;

  const suite = pageSuite("history", (dir) => {
    const data = join(dir, "data");
    installSparseModel(data);
    // One every nine days, today's the first, back to three years ago.
    const sessions = Array.from({ length: 122 }, (_, i) => sessionDaysAgo(i * 9));
    writeFileSync(join(data, "stats.json"), JSON.stringify({ version: 1, sessions }));
    return { data };
  });

  before(async () => {
    ({ host, page, errors } = suite);
    await go(page, "history");
  });

  // Shows `pill`'s range and waits until the chart has one column per day the host reports.
  async function showRange(pill, range) {
    const { days } = (await host.invoke("history", { range })).body;
    await page.click(`.pill:text-is('${pill}')`);
    await waitInPage(
      page,
      `the ${pill} chart with ${days.length} columns`,
      (count) => document.querySelectorAll(".chart .chart__day").length === count,
      days.length,
    );
    return { days, layout: await page.evaluate(chartLayout) };
  }

  it("All time keeps every day, today's last, and its labels apart inside the card, however wide the window", async () => {
    const { days } = await showRange("All time", "all-time");
    assert.ok(days.length > 1000, `three years of days, got ${days.length}`);
    for (const [viewport, name] of [
      [{ width: 1180, height: 780 }, "history-all-time-years"],
      [{ width: 940, height: 640 }, "history-all-time-years-narrowest"],
    ]) {
      await page.setViewportSize(viewport);
      const layout = await page.evaluate(chartLayout);
      const { card } = layout;
      layout.days.forEach((day, i) => assertInside(`column ${i}`, day, card));
      assert.deepEqual(
        layout.days.map((day) => day.title.slice(0, 10)),
        days.map((day) => day.date),
      );
      assert.ok(layout.days.at(-1).today, "the last column is today's");
      const todayBar = layout.bars.at(-1);
      assert.ok(todayBar.right > todayBar.left, "today's bar has a width");
      for (const bar of layout.bars)
        assert.ok(Math.abs(bar.bottom - todayBar.bottom) < EDGE_PX, "one baseline");

      const texted = layout.labels.filter((label) => label.text !== "");
      assert.equal(texted.at(-1).text, "Today");
      assert.ok(
        texted.filter((label) => label.text === "01").length >= 12,
        "a month label every second month at least",
      );
      for (const label of texted) assertInside(`label ${label.text}`, label, card);
      for (let i = 1; i < texted.length; i++) {
        assert.ok(texted[i - 1].right < texted[i].left, `labels ${i - 1} and ${i} overlap`);
      }
      await shot(page, name);
    }
    assert.deepEqual(errors, []);
  });

  for (const [pill, range, gapPx, labelOf] of [
    ["Week", "week", 20, (day) => day.initial],
    ["Month", "month", 5, (day) => (day.isToday ? "Today" : day.date.slice(-2))],
  ]) {
    it(`${pill} keeps its ${gapPx} px gaps and a label per day`, async () => {
      await page.setViewportSize({ width: 1180, height: 780 });
      const { days, layout } = await showRange(pill, range);
      assert.equal(layout.gap, `${gapPx}px`);
      for (let i = 1; i < layout.days.length; i++) {
        assert.ok(
          Math.abs(layout.days[i].left - layout.days[i - 1].right - gapPx) < EDGE_PX,
          `gap before column ${i}`,
        );
      }
      layout.days.forEach((day, i) => assertInside(`column ${i}`, day, layout.card));
      assert.deepEqual(
        layout.labels.map((label) => label.text),
        days.map(labelOf),
      );
      assert.deepEqual(errors, []);
    });
  }
});
