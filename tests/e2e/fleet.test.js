// The fleet as a director of maintenance reads it: aircraft by urgency with their overdue and
// due-soon counts, the dashboard's counters leading to the fleet's inspections, an inspection
// opened marked on its aircraft's page, and the top bar's search finding an aircraft.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startApp, registerAndSignIn } from './support.js';

function utcDate(daysFromToday) {
  const d = new Date();
  d.setUTCDate(d.getUTCDate() + daysFromToday);
  return d.toISOString().slice(0, 10);
}

async function threeAircraft(app) {
  await registerAndSignIn(app, { username: 'dom' });
  const ids = {};
  // A quiet one, one with an inspection due soon, one with two overdue.
  const plan = { N1QUIET: [200], N2SOON: [12, 300], N3LATE: [-4, -1, 20] };
  for (const [tail, days] of Object.entries(plan)) {
    const made = await app.api.post('/api/aircraft', { tail_number: tail, make: 'Piper', model: 'PA-31' });
    assert.equal(made.status, 201, JSON.stringify(made.body));
    ids[tail] = made.body.id;
    for (const [n, d] of days.entries()) {
      const answer = await app.api.post(`/api/aircraft/${made.body.id}/inspections`,
        { inspection_type: `Check ${n + 1} of ${tail}`, interval_days: 365, due_date: utcDate(d) });
      assert.equal(answer.status, 201, JSON.stringify(answer.body));
    }
  }
  await app.api.post('/api/aircraft', { tail_number: 'N4NONE' });
  return ids;
}

test('the fleet list shows each aircraft\'s counts, the most urgent first; the counters lead to the fleet\'s inspections', async (t) => {
  const app = await startApp(t);
  const { page } = app;
  const ids = await threeAircraft(app);

  await app.goto('/aircraft');
  const rows = page.locator('table.fleet tbody tr[data-key]');
  await rows.first().waitFor();
  assert.deepEqual(await rows.locator('a.tail').allTextContents(), ['N3LATE', 'N2SOON', 'N1QUIET', 'N4NONE']);
  const cells = (tail) => rows.filter({ hasText: tail }).locator('td');
  const texts = async (tail) => (await cells(tail).allInnerTexts()).map((s) => s.trim());
  const late = await texts('N3LATE');
  assert.deepEqual(late.slice(3, 6), ['Overdue', '2', '1']);
  assert.deepEqual((await texts('N2SOON')).slice(3, 6), ['Due soon', '0', '1']);
  assert.deepEqual((await texts('N1QUIET')).slice(3, 6), ['Current', '0', '0']);
  assert.deepEqual((await texts('N4NONE')).slice(3, 6), ['No due point', '0', '0']);
  await app.snap('fleet-by-urgency');

  // The dashboard's overdue counter opens the fleet's overdue inspections.
  await app.goto('/dashboard');
  await page.locator('a.counter', { hasText: 'Overdue inspections' }).click();
  await page.waitForURL('**/fleet/inspections?status=overdue');
  const listed = page.locator('table.fleet-inspections tbody tr[data-key]');
  await listed.first().waitFor();
  assert.equal(await listed.count(), 2);
  await page.getByLabel('Status').selectOption('');
  await listed.nth(3).waitFor();
  assert.equal(await listed.count(), 4); // and the two due soon

  // An inspection opens on its aircraft's page, marked.
  await page.getByRole('link', { name: 'Check 1 of N2SOON' }).click();
  await page.waitForURL(new RegExp(`/aircraft/${ids.N2SOON}\\?inspection=\\d+$`));
  const marked = page.locator('table.inspections tbody tr.highlighted');
  await marked.waitFor();
  assert.match(await marked.innerText(), /Check 1 of N2SOON/);
  assert.deepEqual(app.pageErrors, []);
});

test('the top bar finds an aircraft by its tail number', async (t) => {
  const app = await startApp(t);
  const { page } = app;
  const ids = await threeAircraft(app);
  await app.goto('/aircraft');
  await page.getByRole('banner').getByRole('searchbox', { name: 'Search the fleet' }).fill('n2soon');
  await page.keyboard.press('Enter');
  const group = page.getByRole('region', { name: 'Aircraft' });
  await group.getByRole('link', { name: 'N2SOON' }).first().click();
  await page.waitForURL(`**/aircraft/${ids.N2SOON}`);
  await page.getByRole('heading', { name: 'N2SOON', level: 1 }).waitFor();
  assert.deepEqual(app.pageErrors, []);
});

test('the fleet task list reads every aircraft, filters by aircraft and opens a task on its own list', async (t) => {
  const app = await startApp(t);
  const { page } = app;
  const ids = await threeAircraft(app);
  const taskIds = {};
  for (const [tail, id] of Object.entries(ids)) {
    const answer = await app.api.post(`/api/aircraft/${id}/compliance`,
      { task_type: 'task', task_no: `T-${tail}`, description: `Task of ${tail}`, interval_mos: 12, due_date_est: utcDate({ N1QUIET: 40, N2SOON: 50, N3LATE: -2 }[tail]) });
    assert.equal(answer.status, 201, JSON.stringify(answer.body));
    taskIds[tail] = answer.body.id;
  }
  await app.goto('/fleet/tasks');
  const rows = page.locator('table.fleet-tasks tbody tr[data-key]');
  await page.getByText('3 tasks', { exact: true }).waitFor();
  assert.deepEqual(await rows.locator('.task-no').allTextContents(), ['T-N3LATE', 'T-N1QUIET', 'T-N2SOON']);
  assert.equal(await rows.first().locator('.status').textContent(), 'Overdue');

  await page.getByLabel('Aircraft').selectOption({ label: 'N2SOON' });
  await page.getByText('1 task of 3').waitFor();
  await rows.getByRole('link', { name: 'T-N2SOON' }).click();
  await page.waitForURL(`**/aircraft/${ids.N2SOON}/tasks?task=${taskIds.N2SOON}`);
  await page.locator('table.tasks tbody tr.highlighted', { hasText: 'T-N2SOON' }).waitFor();
  assert.deepEqual(app.pageErrors, []);
});
