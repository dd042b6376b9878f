// Figures of the page: load time to the first rendered view (development host
// + Chromium), the script and style sizes decoded and brotli-compressed, and the
// renderer's CPU over 60 s on the live view, idle and during a silent session.
//   node tests/bench/page_bench.mjs [seconds]      (a sound server must run)
import { readdirSync, readFileSync, rmSync } from "node:fs";
import { cpus } from "node:os";
import { dirname, join } from "node:path";
import { brotliCompressSync, constants } from "node:zlib";
import { execFileSync } from "node:child_process";
import { chromium } from "playwright-core";
import {
  chromiumOptions,
  devhostPath,
  installSparseModel,
  startDevhost,
  tempDir,
  writeScript,
} from "../page/e2e/harness.mjs";

const seconds = Number(process.argv[2] ?? 60);
const ticksPerSecond = Number(execFileSync("getconf", ["CLK_TCK"]).toString().trim());

function brotli(bytes) {
  return brotliCompressSync(bytes, {
    params: {
      [constants.BROTLI_PARAM_QUALITY]: 11,
      [constants.BROTLI_PARAM_LGWIN]: 22,
      [constants.BROTLI_PARAM_SIZE_HINT]: bytes.length,
    },
  }).length;
}

function sizes() {
  // The page the development host serves: the one built in its build folder.
  const assets = join(dirname(devhostPath), "page/assets");
  for (const name of readdirSync(assets).filter((n) => /\.(js|css)$/.test(n))) {
    const bytes = readFileSync(join(assets, name));
    console.log(`${name}: ${bytes.length} bytes decoded, ${brotli(bytes)} bytes brotli`);
  }
}

function descendants(pid) {
  const out = [];
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, "utf8");
      const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      if (Number(fields[1]) === pid) out.push(Number(entry), ...descendants(Number(entry)));
    } catch {
      // The process ended meanwhile.
    }
  }
  return out;
}

function rendererTicks(browserPid) {
  let ticks = 0;
  for (const pid of descendants(browserPid)) {
    try {
      const cmdline = readFileSync(`/proc/${pid}/cmdline`, "utf8");
      if (!cmdline.includes("--type=renderer")) continue;
      const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
      const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      ticks += Number(fields[11]) + Number(fields[12]);
    } catch {
      // The process ended meanwhile.
    }
  }
  return ticks;
}

// The first seconds after a change of view belong to its start, not to its steady state.
function warmUp() {
  return new Promise((resolve) => setTimeout(resolve, 5000));
}

async function cpuOver(browserPid, label) {
  const before = rendererTicks(browserPid);
  const start = process.hrtime.bigint();
  await new Promise((resolve) => setTimeout(resolve, seconds * 1000));
  const elapsed = Number(process.hrtime.bigint() - start) / 1e9;
  const used = (rendererTicks(browserPid) - before) / ticksPerSecond;
  console.log(
    `renderer CPU, ${label}: ${((used / elapsed) * 100).toFixed(2)} % of one core over ${elapsed.toFixed(1)} s`,
  );
}

const dir = tempDir("bench");
installSparseModel(join(dir, "data"));
const script = writeScript(dir, []);
const host = await startDevhost(join(dir, "data"), ["--recognition-script", script]);
const launch = () => chromium.launch(chromiumOptions);
let browser = await launch();
try {
  console.log(`cores: ${cpus().length}`);
  sizes();
  const loads = [];
  for (let i = 0; i < 7; i++) {
    const context = await browser.newContext({ viewport: { width: 1180, height: 780 } });
    const page = await context.newPage();
    const start = performance.now();
    await page.goto(host.url, { waitUntil: "commit" });
    await page.waitForSelector(".nav__item[aria-current=page]");
    loads.push(performance.now() - start);
    await context.close();
  }
  loads.sort((a, b) => a - b);
  console.log(
    `page load to first view: median ${loads[3].toFixed(0)} ms, best ${loads[0].toFixed(0)} ms, worst ${loads[6].toFixed(0)} ms (7 loads)`,
  );

  // The CPU figures from a browser of their own, so no renderer of the loads above is counted.
  await browser.close();
  browser = await launch();
  const page = await browser.newPage({ viewport: { width: 1180, height: 780 } });
  await page.goto(host.url);
  await page.waitForSelector(".page-title:text-is('Ready')");
  await warmUp();
  // Chromium runs as a child of this process.
  const pid = process.pid;
  await cpuOver(pid, "live view, no session");
  await page.click(".session-start .btn--primary");
  await page.waitForSelector(".page-title:text-is('Listening')");
  await warmUp();
  await cpuOver(pid, "live view, silent session");
  if (process.env.QB_BENCH_REDUCED_MOTION) {
    await page.emulateMedia({ reducedMotion: "reduce" });
    await cpuOver(pid, "live view, silent session, reduced motion");
  }
  await page.click(".live__controls .btn");
  await page.waitForSelector(".page-title:text-is('Ready')");
} finally {
  await browser.close();
  await host.stop();
  rmSync(dir, { recursive: true, force: true });
}
