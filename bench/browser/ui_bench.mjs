// Browser benchmark of the main screens on the generated fleet (20 aircraft × 2,000 tasks, 300
// inspections and 1,000 events each): for each screen the time from navigation to a painted
// table (the page marks "hangrix:rows-painted" in the frame after its first rows are drawn) and
// the longest main-thread task (PerformanceObserver "longtask", ≥ 50 ms) from the start until
// the screen has settled and been scrolled through ten screens. Targets: painted under 300 ms,
// no task over 100 ms.
//
//   node bench/browser/ui_bench.mjs [--build build] [--runs 3]
//
// Needs hangrix-server and hangrix-datagen in <build>/bin, Debian's chromium on PATH (or
// CHROMIUM=/path; default /usr/bin/chromium), and playwright-core from tests/e2e/node_modules (npm ci there).

import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const repo = resolve(here, '..', '..');
const require = createRequire(join(repo, 'tests', 'e2e', 'package.json'));
const { chromium } = require('playwright-core');

const args = process.argv.slice(2);
const option = (name, fallback) => {
  const at = args.indexOf(`--${name}`);
  return at >= 0 && args[at + 1] ? args[at + 1] : fallback;
};
const build = resolve(repo, option('build', 'build'));
const runs = Number(option('runs', '3'));
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function freePort() {
  return new Promise((ok, fail) => {
    const probe = createServer();
    probe.on('error', fail);
    probe.listen(0, '127.0.0.1', () => {
      const { port } = probe.address();
      probe.close(() => ok(port));
    });
  });
}

// What "painted" waits for on each screen: its table's first rows (or the chart), drawn.
const SCREENS = [
  { name: 'dashboard', path: '/dashboard', ready: '.counters a.counter' },
  { name: 'fleet list', path: '/aircraft', ready: 'table.fleet tbody tr[data-key]' },
  { name: 'aircraft page', path: '/aircraft/1', ready: 'table.inspections tbody tr[data-key]' },
  { name: 'task list', path: '/aircraft/1/tasks', ready: 'table.tasks tbody tr[data-key]' },
  { name: 'fleet task list', path: '/fleet/tasks', ready: 'table.fleet-tasks tbody tr[data-key]' },
];

// Installed before any script of the page: collects long tasks from the start.
function observeLongTasks() {
  window.__longTasks = [];
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) window.__longTasks.push({ start: e.startTime, duration: e.duration });
  }).observe({ type: 'longtask', buffered: true });
}

async function measure(context, screen) {
  const page = await context.newPage();
  await page.addInitScript(observeLongTasks);
  await page.goto(screen.path, { waitUntil: 'commit' });
  await page.waitForSelector(screen.ready, { timeout: 60000 });
  // The page marks the frame that first shows a table's rows (or the dashboard's counters).
  await page.waitForFunction(() => performance.getEntriesByName('hangrix:rows-painted').length > 0);
  const painted = await page.evaluate(() => performance.getEntriesByName('hangrix:rows-painted')[0].startTime);
  await page.waitForLoadState('networkidle');
  await sleep(500);
  // Then a scroll through the table, as a reader would.
  await page.evaluate(async () => {
    const box = document.querySelector('.table-wrap.windowed') || document.scrollingElement;
    for (let i = 0; i < 10; i++) {
      box.scrollTop += box.clientHeight;
      await new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(ok)));
    }
  });
  await sleep(300);
  const result = await page.evaluate(() => ({
    tasks: window.__longTasks,
    nodes: document.getElementsByTagName('*').length,
    rows: document.querySelectorAll('tbody tr').length,
    buttons: document.querySelectorAll('button').length,
  }));
  await page.close();
  const longest = result.tasks.reduce((m, t) => Math.max(m, t.duration), 0);
  return { painted, longest, ...result };
}

async function main() {
  const dataDir = mkdtempSync(join(tmpdir(), 'hangrix-ui-bench-'));
  let server = null;
  let browser = null;
  try {
    execFileSync(join(build, 'bin', 'hangrix-datagen'), ['--data-dir', dataDir, '--no-files'], { stdio: 'inherit' });
    const port = await freePort();
    server = spawn(join(build, 'bin', 'hangrix-server'), [], {
      env: { ...process.env, HANGRIX_DATA_DIR: dataDir, PORT: String(port), SECRET_KEY: 'ui-bench' },
      stdio: 'ignore',
    });
    const url = `http://127.0.0.1:${port}`;
    for (let i = 0; i < 100; i++) {
      try {
        if ((await fetch(`${url}/api/auth/me`)).status === 401) break;
      } catch { /* not yet */ }
      await sleep(100);
    }
    const account = { username: 'bench', email: 'bench@example.com', password: 'correct horse 1' };
    await fetch(`${url}/api/auth/register`, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(account) });

    const launchArgs = typeof process.getuid === 'function' && process.getuid() === 0 ? ['--no-sandbox'] : [];
    browser = await chromium.launch({ executablePath: process.env.CHROMIUM || '/usr/bin/chromium', headless: true, args: launchArgs });
    const context = await browser.newContext({ baseURL: url, viewport: { width: 1440, height: 900 } });
    await context.request.post('/api/auth/login', { data: { username: account.username, password: account.password } });
    await measure(context, SCREENS[0]); // warm the caches once

    console.log(`screen            painted ms (median of ${runs})   longest task ms   DOM rows   buttons`);
    for (const screen of SCREENS) {
      const results = [];
      for (let i = 0; i < runs; i++) results.push(await measure(context, screen));
      const median = (key) => results.map((r) => r[key]).sort((a, b) => a - b)[Math.floor(results.length / 2)];
      const worst = Math.max(...results.map((r) => r.longest));
      const last = results[results.length - 1];
      console.log(`${screen.name.padEnd(18)}${median('painted').toFixed(0).padStart(8)}${''.padStart(23)}${worst.toFixed(0).padStart(10)}${String(last.rows).padStart(11)}${String(last.buttons).padStart(10)}`);
    }
  } finally {
    if (browser) await browser.close();
    if (server) server.kill('SIGTERM');
    await sleep(300);
    rmSync(dataDir, { recursive: true, force: true });
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
