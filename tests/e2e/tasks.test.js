// The task list and its sign-off, packages, parts found from the global search, the dashboard
// and the fleet task list, as a user sees them.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startApp, registerAndSignIn, rowAction } from './support.js';

function utcDate(daysFromToday) {
  const d = new Date();
  d.setUTCDate(d.getUTCDate() + daysFromToday);
  return d.toISOString().slice(0, 10);
}

// The last day of the month `months` after this month (UTC): where a monthly interval lands.
function endOfMonthAhead(months) {
  const now = new Date();
  return new Date(Date.UTC(now.getUTCFullYear(), now.getUTCMonth() + months + 1, 0)).toISOString().slice(0, 10);
}

async function setUp(app, aircraft = { tail_number: 'N77', total_time: 1000, total_landings: 2000 }) {
  await registerAndSignIn(app, { username: 'dom' });
  const { total_landings: landings, ...rest } = aircraft;
  const made = await app.api.post('/api/aircraft', rest);
  assert.equal(made.status, 201, JSON.stringify(made.body));
  // A new aircraft starts at 0 landings; its clocks are set as "Update times" does.
  const times = await app.context.request.patch(`/api/aircraft/${made.body.id}/times`, { data: { total_landings: landings } });
  assert.equal(times.status(), 200);
  return made.body.id;
}

async function post(app, path, body) {
  const answer = await app.api.post(path, body);
  assert.equal(answer.status, 201, `${path}: ${JSON.stringify(answer.body)}`);
  return answer.body.id;
}

test('sign a task off: its due date moves and the event appears in the log', async (t) => {
  const app = await startApp(t);
  const { page } = app;
  const id = await setUp(app);
  await post(app, `/api/aircraft/${id}/compliance`, {
    task_type: 'ad', task_no: 'AD 2020-01', description: 'Fuel pump inspection', interval_mos: 12, due_date_est: utcDate(-10),
  });
  await post(app, `/api/aircraft/${id}/compliance`, { task_type: 'sb', task_no: 'SB 12', description: 'Seat rails' });

  await app.goto(`/aircraft/${id}`);
  await page.getByRole('link', { name: 'Tasks', exact: true }).click();
  await page.waitForURL(`**/aircraft/${id}/tasks`);
  const row = page.locator('table.tasks tbody tr', { hasText: 'AD 2020-01' });
  await row.locator('.status', { hasText: 'Overdue' }).waitFor();
  await row.locator('.kind', { hasText: 'AD' }).waitFor();

  // The kind filter keeps the service bulletin only; the section picker offers every section.
  await page.getByLabel('Kind').selectOption('sb');
  await page.locator('table.tasks tbody tr', { hasText: 'SB 12' }).waitFor();
  await row.waitFor({ state: 'detached' });
  const sections = await page.getByLabel('Section').locator('option').allTextContents();
  assert.deepEqual(sections, ['All sections', 'AIRWORTHINESS DIRECTIVES', 'SERVICE BULLETINS & LETTERS']);
  await page.getByLabel('Kind').selectOption('');
  await row.waitFor();
  await app.snap('tasks-list');

  await rowAction(page, 'AD 2020-01', 'Sign off');
  const dialog = page.getByRole('dialog');
  assert.equal(await dialog.getByLabel('Date').inputValue(), utcDate(0));
  assert.equal(await dialog.getByLabel('Airframe hours').inputValue(), '1000');
  assert.equal(await dialog.getByLabel('Landings').inputValue(), '2000');
  assert.equal(await dialog.getByLabel('Engine 1 hours').count(), 1);
  await dialog.getByLabel('Airframe hours').fill('1012.5');
  await dialog.getByLabel('Notes').fill('No findings');
  await app.snap('tasks-signoff-dialog');
  await dialog.getByRole('button', { name: 'Sign off' }).click();

  const nextDue = endOfMonthAhead(12);
  await page.getByRole('status').filter({ hasText: `AD 2020-01 signed off. Next due: ${nextDue}` }).waitFor();
  await row.locator('td.next-due', { hasText: nextDue }).waitFor();
  // Due in a year: current by the status report's 90 days.
  await row.locator('.status', { hasText: 'Current' }).waitFor();
  await app.snap('tasks-signed-off');

  await rowAction(page, 'AD 2020-01', 'History');
  const history = dialog.getByRole('list', { name: 'Sign-offs' });
  await history.getByText(utcDate(0), { exact: true }).waitFor();
  await history.getByText('No findings').waitFor();
  await history.getByText(/Recorded .* by dom/).waitFor();
  await dialog.getByText('Not part of any package.').waitFor();
  await dialog.getByRole('button', { name: 'Close' }).click();

  // The aircraft's clock moved and the sign-off is in the maintenance log.
  await page.getByRole('navigation', { name: 'Aircraft pages' }).getByRole('link', { name: 'Aircraft' }).click();
  await page.waitForURL(`**/aircraft/${id}`);
  await page.locator('table.events tbody tr', { hasText: 'Task AD 2020-01 \u2014 Fuel pump inspection' }).waitFor();
  await page.locator('table.clocks').getByText('1,012.5').waitFor();
  assert.deepEqual(app.pageErrors, []);
});

test('build a package of three subtasks; unlinking leaves a gap that later links do not fill', async (t) => {
  const app = await startApp(t);
  const { page } = app;
  const id = await setUp(app);
  const pkg = await post(app, `/api/aircraft/${id}/compliance`, { task_type: 'sb', task_no: 'CHK-A', description: 'A-check', ata_section: '05 CHECKS' });
  await post(app, `/api/aircraft/${id}/compliance`, { task_type: 'sb', task_no: 'T-1', description: 'Wheel well inspection' });

  await app.goto(`/aircraft/${id}/packages`);
  await page.getByText('No packages yet.').waitFor();
  await page.getByRole('button', { name: 'New package' }).click();
  const dialog = page.getByRole('dialog');
  await dialog.getByLabel('Find a task').fill('a-check');
  await dialog.getByRole('radio', { name: /CHK-A/ }).check();
  await dialog.getByRole('button', { name: 'Open package' }).click();
  await page.waitForURL(`**/aircraft/${id}/packages/${pkg}`);
  await page.getByText('No subtasks yet').waitFor();

  await page.getByRole('button', { name: 'Add existing task' }).click();
  await dialog.getByLabel('Find a task').fill('wheel');
  // The picker's list loads after the dialog opens: wait for the match before counting.
  await dialog.getByRole('radio', { name: /T-1/ }).waitFor();
  assert.equal(await dialog.getByRole('radio').count(), 1);
  await dialog.getByRole('radio', { name: /T-1/ }).check();
  await dialog.getByRole('button', { name: 'Add subtask' }).click();
  await page.getByRole('status').filter({ hasText: 'Subtask added.' }).waitFor();

  for (const [no, amm, parts] of [['SUB-2', 'AMM 05-10-00', 'Filter element x1'], ['SUB-3', 'AMM 05-20-00', '']]) {
    await page.getByRole('button', { name: 'Create subtask' }).click();
    await dialog.getByLabel('Task number').fill(no);
    await dialog.getByLabel('Description').fill(`Step ${no}`);
    await dialog.getByLabel('AMM / CMM procedure reference').fill(amm);
    if (parts) await dialog.getByLabel('Parts required').fill(parts);
    await dialog.getByRole('button', { name: 'Create subtask' }).click();
    await page.getByRole('status').filter({ hasText: `Subtask ${no} created.` }).waitFor();
  }
  const orders = () => page.locator('table.subtasks td.sort-order').allTextContents();
  assert.deepEqual(await orders(), ['1', '2', '3']);
  await page.locator('table.subtasks tr', { hasText: 'SUB-2' }).getByText('Filter element x1').waitFor();
  await page.locator('table.subtasks tr', { hasText: 'SUB-2' }).getByText('AMM 05-10-00').waitFor();
  await page.locator('.package-list').getByText('3 subtasks').waitFor();
  await app.snap('package-three-subtasks');

  await page.getByRole('button', { name: 'Unlink SUB-2' }).click();
  await dialog.getByRole('button', { name: 'Unlink' }).click();
  await page.getByRole('status').filter({ hasText: 'SUB-2 unlinked.' }).waitFor();
  assert.deepEqual(await orders(), ['1', '3']);
  await page.getByRole('button', { name: 'Create subtask' }).click();
  await dialog.getByLabel('Task number').fill('SUB-4');
  await dialog.getByRole('button', { name: 'Create subtask' }).click();
  await page.getByRole('status').filter({ hasText: 'Subtask SUB-4 created.' }).waitFor();
  assert.deepEqual(await orders(), ['1', '3', '4']);

  // The subtask shows the package it belongs to.
  await page.getByRole('navigation', { name: 'Aircraft pages' }).getByRole('link', { name: 'Tasks' }).click();
  await rowAction(page, 'T-1', 'History');
  await dialog.getByRole('link', { name: 'CHK-A' }).waitFor();
  assert.deepEqual(app.pageErrors, []);
});

test('find a part by its serial number from the global search', async (t) => {
  const app = await startApp(t);
  const { page } = app;
  const id = await setUp(app);
  await post(app, `/api/aircraft/${id}/parts`, {
    task_no: 'P-1', description: 'Starter generator', ata_section: '80 STARTING', part_number: 'PN-42', part_serial: 'SN-4711',
  });
  await post(app, `/api/aircraft/${id}/parts`, { task_no: 'P-2', description: 'Battery', part_serial: 'SN-9' });

  // Typing into the top bar while the dashboard still loads: the finished screen must not take
  // the focus away (the rest of the text would go nowhere).
  let release;
  const held = new Promise((resolve) => { release = resolve; });
  await page.route('**/api/dashboard', async (route) => { await held; await route.continue(); });
  await app.goto('/dashboard');
  const box = page.getByRole('banner').getByRole('searchbox', { name: 'Search the fleet' });
  await box.fill(' sn-4711 ');
  release();
  await page.getByRole('heading', { name: 'Recent maintenance' }).waitFor();
  assert.equal(await box.evaluate((el) => el === document.activeElement), true);
  await page.keyboard.press('Enter');
  const parts = page.getByRole('region', { name: 'Parts' });
  await parts.getByRole('heading', { name: 'Parts (1)' }).waitFor();
  assert.match(new URL(page.url()).pathname, /^\/search$/);
  await parts.getByText('SN-4711').waitFor();
  await page.getByRole('region', { name: 'Tasks' }).getByText('No task matches.').waitFor();
  await app.snap('search-part');

  // The result opens the part itself, marked, in its aircraft's inventory.
  await parts.getByRole('link', { name: 'P-1' }).click();
  await page.waitForURL(new RegExp(`/aircraft/${id}/parts\\?part=\\d+$`));
  const rows = page.locator('table.parts tbody tr');
  await rows.filter({ hasText: 'Starter generator' }).and(page.locator('.highlighted')).waitFor();
  await rows.filter({ hasText: 'Battery' }).waitFor();

  // The inventory's own filters: the search narrows, the section too.
  await page.getByLabel('Search parts').fill('SN-4711');
  await rows.filter({ hasText: 'Battery' }).waitFor({ state: 'detached' });
  await page.getByLabel('Search parts').fill('');
  await rows.filter({ hasText: 'Battery' }).waitFor();
  await page.getByLabel('Section').selectOption('80 STARTING');
  await rows.filter({ hasText: 'Battery' }).waitFor({ state: 'detached' });
  assert.deepEqual(app.pageErrors, []);
});

test('the dashboard is the home screen: counters, recent events and the chart of what comes due', async (t) => {
  const app = await startApp(t);
  const { page } = app;
  const id = await setUp(app);
  await app.api.post(`/api/aircraft/${id}/inspections`, { inspection_type: 'Annual', interval_days: 365, due_date: utcDate(-3) });
  await post(app, `/api/aircraft/${id}/compliance`, { task_no: 'LATE', description: 'Late AD', interval_mos: 6, due_date_est: utcDate(-1) });
  await post(app, `/api/aircraft/${id}/compliance`, { task_no: 'SOON', description: 'Soon AD', interval_mos: 6, due_date_est: utcDate(10) });
  await post(app, `/api/aircraft/${id}/compliance`, { task_no: 'LATER', description: 'Later AD', interval_mos: 6, due_date_est: utcDate(60) });
  await post(app, `/api/aircraft/${id}/compliance`, { task_no: 'FAR', description: 'Far AD', interval_mos: 6, due_date_est: utcDate(200) });

  await app.goto('/');
  await page.waitForURL('**/dashboard');
  const counter = (label) => page.locator('.counter', { hasText: label }).locator('.value');
  assert.equal(await counter('Aircraft').textContent(), '1');
  assert.equal(await counter('Overdue inspections').textContent(), '1');
  const chart = page.getByRole('img', { name: /Tasks coming due: 1 overdue, 2 due within 90 days/ });
  await chart.waitFor();
  const counts = await chart.locator('g.bar').evaluateAll((bars) => bars.map((b) => Number(b.dataset.count)));
  assert.equal(counts.length, 14);
  assert.equal(counts[0], 1);
  assert.equal(counts[1 + Math.floor(10 / 7)], 1);
  assert.equal(counts[1 + Math.floor(60 / 7)], 1);
  assert.equal(counts.reduce((a, b) => a + b, 0), 3);
  await app.snap('dashboard');

  // The fleet task list with its status and window controls.
  await page.getByRole('link', { name: 'Fleet task list' }).click();
  await page.waitForURL(/\/fleet\/tasks/);
  const rows = page.locator('table.fleet-tasks tbody tr');
  const rowOf = (taskNo) => rows.filter({ has: page.getByText(taskNo, { exact: true }) });
  await rowOf('FAR').locator('.status', { hasText: 'Current' }).waitFor();
  await rowOf('SOON').locator('.status', { hasText: 'Due soon' }).waitFor();
  await rowOf('LATE').locator('.status', { hasText: 'Overdue' }).waitFor();
  await page.getByLabel('Status').selectOption('overdue');
  await rows.filter({ hasText: 'FAR' }).waitFor({ state: 'detached' });
  assert.deepEqual(await rows.locator('.task-no').allTextContents(), ['LATE']);
  // Due soon is the status report's 90 days, as on every screen.
  await page.getByLabel('Status').selectOption('due_soon');
  await rows.filter({ hasText: 'LATER' }).waitFor();
  assert.deepEqual((await rows.locator('.task-no').allTextContents()).sort(), ['LATER', 'SOON']);
  // Sorted by next due, soonest first.
  await page.getByLabel('Status').selectOption('');
  await rows.filter({ hasText: 'FAR' }).waitFor();
  await page.getByRole('button', { name: 'Next due' }).click();
  assert.deepEqual(await rows.locator('.task-no').allTextContents(), ['LATE', 'SOON', 'LATER', 'FAR']);
  await app.snap('fleet-tasks');
  assert.deepEqual(app.pageErrors, []);
});
