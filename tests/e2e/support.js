// Shared harness of the browser tests: a real hangrix-server on a free loopback port with a
// temporary data directory, and Debian's chromium driven by playwright-core.
//
//   import { startApp } from './support.js';
//   test('...', async (t) => {
//     const app = await startApp(t);        // stopped again when the test ends
//     await app.goto('/login');
//     await app.page.getByLabel('Username').fill('alice');
//   });

import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync, mkdirSync, accessSync, constants } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { delimiter, dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = dirname(fileURLToPath(import.meta.url));
export const repoRoot = resolve(here, '..', '..');

export function serverBinary() {
  return process.env.HANGRIX_SERVER || join(repoRoot, 'build', 'bin', 'hangrix-server');
}

// Debian's chromium from PATH; playwright-core never downloads a browser.
export function chromiumPath() {
  for (const dir of (process.env.PATH || '').split(delimiter)) {
    for (const name of ['chromium', 'chromium-browser']) {
      const candidate = join(dir, name);
      try {
        accessSync(candidate, constants.X_OK);
        return candidate;
      } catch {
        // not here
      }
    }
  }
  throw new Error('chromium was not found on PATH (Debian package "chromium")');
}

function freePort() {
  return new Promise((resolvePort, reject) => {
    const probe = createServer();
    probe.unref();
    probe.on('error', reject);
    probe.listen(0, '127.0.0.1', () => {
      const { port } = probe.address();
      probe.close(() => resolvePort(port));
    });
  });
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Starts hangrix-server with its own data directory and waits until it answers.
// Returns { url, port, dataDir, output(), stop() }.
export async function startServer({ env = {} } = {}) {
  const binary = serverBinary();
  if (!existsSync(binary)) {
    throw new Error(`hangrix-server not found at ${binary}; build it or set HANGRIX_SERVER`);
  }
  const dataDir = mkdtempSync(join(tmpdir(), 'hangrix-e2e-'));
  const port = await freePort();
  const child = spawn(binary, [], {
    env: { ...process.env, HANGRIX_DATA_DIR: dataDir, PORT: String(port), SECRET_KEY: 'e2e-secret-key', ...env },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let log = '';
  child.stdout.on('data', (chunk) => { log += chunk; });
  child.stderr.on('data', (chunk) => { log += chunk; });
  let exited = null;
  child.on('exit', (code, signal) => { exited = { code, signal }; });

  const url = `http://127.0.0.1:${port}`;
  const stop = async () => {
    if (!exited) {
      child.kill('SIGTERM');
      for (let i = 0; i < 50 && !exited; i++) await sleep(100);
      if (!exited) child.kill('SIGKILL');
      for (let i = 0; i < 20 && !exited; i++) await sleep(50);
    }
    rmSync(dataDir, { recursive: true, force: true });
  };

  for (let attempt = 0; attempt < 150; attempt++) {
    if (exited) break;
    try {
      const answer = await fetch(`${url}/api/auth/me`);
      if (answer.status === 401 || answer.ok) {
        return { url, port, dataDir, output: () => log, stop };
      }
    } catch {
      // not listening yet
    }
    await sleep(100);
  }
  await stop();
  throw new Error(`hangrix-server did not answer on ${url}${exited ? ` (exited: ${JSON.stringify(exited)})` : ''}\n${log}`);
}

export async function launchBrowser() {
  const args = [];
  // Chromium's sandbox refuses to run as root; elsewhere it stays on.
  if (typeof process.getuid === 'function' && process.getuid() === 0) args.push('--no-sandbox');
  return chromium.launch({ executablePath: chromiumPath(), headless: true, args });
}

// A server, a browser and a page, all torn down when the test `t` ends.
// Returns { url, server, browser, context, page, goto(path), api, snap(name), close() }.
//   api.post(path, body) / api.get(path) / api.put / api.del: JSON requests that share the page's
//   cookies, for putting records in place without clicking through screens.
//   snap(name): a full-page screenshot into $HANGRIX_E2E_SCREENSHOTS (nothing when unset).
export async function startApp(t, options = {}) {
  const server = await startServer(options);
  let browser;
  try {
    browser = await launchBrowser();
  } catch (error) {
    await server.stop();
    throw error;
  }
  const context = await browser.newContext({ baseURL: server.url, viewport: { width: 1280, height: 800 } });
  const page = await context.newPage();
  page.setDefaultTimeout(10_000);
  // Answers held back at random: timing faults a fast machine hides (see README).
  const slow = Number(process.env.HANGRIX_E2E_SLOW_API || 0);
  if (slow > 0) {
    await context.route('**/api/**', async (route) => {
      await new Promise((r) => setTimeout(r, Math.random() * slow));
      await route.continue();
    });
  }
  const pageErrors = [];
  page.on('pageerror', (error) => pageErrors.push(error));

  const json = async (answer) => {
    const text = await answer.text();
    let body = null;
    try { body = text ? JSON.parse(text) : null; } catch { body = text; }
    return { status: answer.status(), body };
  };
  const api = {
    get: async (path) => json(await context.request.get(path)),
    post: async (path, data = {}) => json(await context.request.post(path, { data })),
    put: async (path, data = {}) => json(await context.request.put(path, { data })),
    del: async (path) => json(await context.request.delete(path)),
  };

  const close = async () => {
    await browser.close().catch(() => {});
    await server.stop();
  };
  if (t && typeof t.after === 'function') t.after(close);

  return {
    url: server.url,
    server,
    browser,
    context,
    page,
    api,
    pageErrors,
    goto: (path) => page.goto(path),
    snap: async (name) => {
      const dir = process.env.HANGRIX_E2E_SCREENSHOTS;
      if (!dir) return;
      mkdirSync(dir, { recursive: true });
      await page.screenshot({ path: join(dir, `${name}.png`), fullPage: true });
    },
    close,
  };
}

// Registers through the API (the first account becomes the administrator) and signs the page
// in through the sign-in screen. Answers the register answer's role.
export async function registerAndSignIn(app, { username, email = `${username}@example.com`, password = 'correct horse 1' }) {
  const answer = await app.api.post('/api/auth/register', { username, email, password });
  if (answer.status !== 201) throw new Error(`register ${username}: ${answer.status} ${JSON.stringify(answer.body)}`);
  await signIn(app, username, password);
  return answer.body.role;
}

export async function signIn(app, username, password) {
  const { page } = app;
  await page.goto('/login');
  await page.getByLabel('Username').fill(username);
  await page.getByLabel('Password').fill(password);
  await page.getByRole('button', { name: 'Sign in' }).click();
  await page.getByRole('button', { name: 'Sign out' }).waitFor();
}

// A table row's one actions control: opens the menu of the row named `name` and answers it;
// rowAction also chooses `item` from it.
export async function openRowMenu(page, name) {
  await page.getByRole('button', { name: `Actions for ${name}`, exact: true }).click();
  const menu = page.getByRole('menu', { name: `Actions for ${name}`, exact: true });
  await menu.waitFor();
  return menu;
}

export async function rowAction(page, name, item) {
  const menu = await openRowMenu(page, name);
  await menu.getByRole('menuitem', { name: item, exact: true }).click();
}

// axe-core's serious and critical findings on the page as it is now, against WCAG 2.x A and AA
// (2.2 included), as "rule: target" lines; [] when there is none.
let axeSource = null;
export async function axeFindings(page) {
  if (!axeSource) {
    const { readFile } = await import('node:fs/promises');
    axeSource = await readFile(join(here, 'node_modules', 'axe-core', 'axe.min.js'), 'utf8');
  }
  if (!(await page.evaluate(() => typeof window.axe === 'object'))) await page.evaluate(axeSource);
  const result = await page.evaluate(() => window.axe.run(document, {
    runOnly: { type: 'tag', values: ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa', 'wcag22aa', 'best-practice'] },
  }));
  return result.violations
    .filter((v) => v.impact === 'serious' || v.impact === 'critical')
    .flatMap((v) => v.nodes.slice(0, 3).map((n) => `${v.id}: ${n.target.join(' ')} (${v.nodes.length} in all) ${(n.any[0] || n.all[0] || {}).message || ''}`));
}
