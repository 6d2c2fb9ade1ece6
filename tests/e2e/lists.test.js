// The task list in the one status language: the four states with their words and key, what
// needs action first, live margins, sorting by mouse and keyboard, a keyboard sign-off that
// gives the focus back to its row, and a search result that opens the task itself.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startApp, registerAndSignIn } from './support.js';

function utcDate(daysFromToday) {
  const d = new Date();
  d.setUTCDate(d.getUTCDate() + daysFromToday);
  return d.toISOString().slice(0, 10);
}

// An aircraft at 1,000 h with one task in each state (and an hours-driven one).
async function fleetOfFour(app) {
  await registerAndSignIn(app, { username: 'dom' });
  const made = await app.api.post('/api/aircraft', { tail_number: 'N4ST', total_time: 1000 });
  assert.equal(made.status, 201, JSON.stringify(made.body));
  const id = made.body.id;
  const tasks = [
    { task_no: 'T-CUR', description: 'Current one', interval_mos: 12, due_date_est: utcDate(200) },
    { task_no: 'T-NONE', description: 'Without a due point' },
    { task_no: 'T-OVER', description: 'Overdue one', interval_mos: 12, due_date_est: utcDate(-5) },
    { task_no: 'T-SOON', description: 'Due in twenty days', interval_mos: 12, due_date_est: utcDate(20) },
    // Due at 1,040 h with the aircraft at 1,000 h: 40 h remain, whatever was stored.
    { task_no: 'T-HRS', description: 'Hours driven', interval_hrs: 100, due_hrs: 1040, remaining_hrs: 555 },
  ];
  const ids = {};
  for (const t of tasks) {
    const answer = await app.api.post(`/api/aircraft/${id}/compliance`, { task_type: 'task', ...t });
    assert.equal(answer.status, 201, JSON.stringify(answer.body));
    ids[t.task_no] = answer.body.id;
  }
  return { id, ids };
}

const taskNumbers = (page) => page.locator('table.tasks tbody tr[data-key] .task-no').allTextContents();

test('the task list shows four states with a key, the most urgent first, and sorts by any column', async (t) => {
  const app = await startApp(t);
  const { page } = app;
  const { id } = await fleetOfFour(app);
  await app.goto(`/aircraft/${id}/tasks`);
  await page.locator('table.tasks tbody tr[data-key]').first().waitFor();

  const status = (taskNo) => page.locator('table.tasks tbody tr', { has: page.getByText(taskNo, { exact: true }) }).locator('.status');
  assert.equal(await status('T-OVER').textContent(), 'Overdue');
  assert.equal(await status('T-SOON').textContent(), 'Due soon');
  assert.equal(await status('T-HRS').textContent(), 'Due soon');
  assert.equal(await status('T-CUR').textContent(), 'Current');
  assert.equal(await status('T-NONE').textContent(), 'No due point');
  // The key names the same four words.
  assert.deepEqual(await page.locator('.state-legend .status').allTextContents(), ['Overdue', 'Due soon', 'Current', 'No due point']);

  // What needs action first, the nearest margin first within a state (40 h, flown at about
  // three hours a day, comes before 20 days); days where a date drives it, live hours otherwise.
  const byStatus = page.getByRole('columnheader', { name: 'Status' });
  assert.equal(await byStatus.getAttribute('aria-sort'), 'ascending');
  assert.deepEqual(await taskNumbers(page), ['T-OVER', 'T-HRS', 'T-SOON', 'T-CUR', 'T-NONE']);
  const remaining = (taskNo) => page.locator('table.tasks tbody tr', { has: page.getByText(taskNo, { exact: true }) }).locator('.remaining');
  assert.equal(await remaining('T-OVER').innerText(), '5 days over');
  assert.equal(await remaining('T-SOON').innerText(), '20 days');
  assert.equal(await remaining('T-HRS').innerText(), '40.0 h');

  // A click sorts by the column, a second one turns the order round; the keyboard does the same.
  const byTask = page.getByRole('columnheader', { name: 'Task', exact: true });
  await byTask.getByRole('button').click();
  assert.equal(await byTask.getAttribute('aria-sort'), 'ascending');
  assert.equal(await byStatus.getAttribute('aria-sort'), 'none');
  assert.deepEqual(await taskNumbers(page), ['T-CUR', 'T-HRS', 'T-NONE', 'T-OVER', 'T-SOON']);
  await page.keyboard.press('Enter'); // the focus stays on the header's button
  assert.equal(await byTask.getAttribute('aria-sort'), 'descending');
  assert.deepEqual(await taskNumbers(page), ['T-SOON', 'T-OVER', 'T-NONE', 'T-HRS', 'T-CUR']);

  // The status filter works in the page, by the same words.
  await page.getByLabel('Status').selectOption({ label: 'No due point' });
  await page.locator('table.tasks tbody tr', { hasText: 'T-CUR' }).waitFor({ state: 'detached' });
  assert.deepEqual(await taskNumbers(page), ['T-NONE']);
  await page.getByText('1 task of 5').waitFor();
  await app.snap('lists-four-states');
  assert.deepEqual(app.pageErrors, []);
});

test('a keyboard sign-off gives the focus back to its row; a search result opens its task marked', async (t) => {
  const app = await startApp(t);
  const { page } = app;
  const { id, ids } = await fleetOfFour(app);
  await app.goto(`/aircraft/${id}/tasks`);
  const menuButton = page.getByRole('button', { name: 'Actions for T-OVER', exact: true });
  await menuButton.focus();
  await page.keyboard.press('Enter');
  const menu = page.getByRole('menu', { name: 'Actions for T-OVER' });
  await menu.waitFor();
  assert.equal(await menu.getByRole('menuitem', { name: 'Sign off' }).evaluate((el) => el === document.activeElement), true);
  // Escape closes the menu and returns to its button.
  await page.keyboard.press('Escape');
  await menu.waitFor({ state: 'detached' });
  assert.equal(await menuButton.evaluate((el) => el === document.activeElement), true);

  await page.keyboard.press('Enter');
  await page.keyboard.press('Enter'); // "Sign off", the first item
  const dialog = page.getByRole('dialog', { name: 'Sign off T-OVER' });
  await dialog.waitFor();
  await dialog.getByLabel('Notes').focus();
  await page.keyboard.type('Done by keyboard');
  await dialog.getByRole('button', { name: 'Sign off' }).focus();
  await page.keyboard.press('Enter');
  await page.getByRole('status').filter({ hasText: 'T-OVER signed off.' }).waitFor();
  await dialog.waitFor({ state: 'detached' });
  // Signed off, the task is current and has moved down the list; the focus went with it.
  const focused = await page.evaluate(() => document.activeElement.getAttribute('aria-label'));
  assert.equal(focused, 'Actions for T-OVER');
  const row = page.locator('table.tasks tbody tr', { has: page.getByText('T-OVER', { exact: true }) });
  assert.equal(await row.locator('.status').textContent(), 'Current');

  // The global search finds the task and opens it in its list, marked.
  await page.getByRole('banner').getByRole('searchbox', { name: 'Search the fleet' }).fill('twenty days');
  await page.keyboard.press('Enter');
  await page.getByRole('region', { name: 'Tasks' }).getByRole('link', { name: 'T-SOON' }).click();
  await page.waitForURL(`**/aircraft/${id}/tasks?task=${ids['T-SOON']}`);
  const marked = page.locator('table.tasks tbody tr.highlighted');
  await marked.waitFor();
  assert.equal(await marked.locator('.task-no').textContent(), 'T-SOON');

  // An inspection opens on its aircraft's page, on the page of its section that holds it.
  for (let n = 1; n <= 20; n++) {
    await app.api.post(`/api/aircraft/${id}/inspections`, { inspection_type: `Check ${n}`, interval_days: 365, due_date: utcDate(100 + n) });
  }
  await page.getByRole('banner').getByRole('searchbox', { name: 'Search the fleet' }).fill('check 20');
  await page.keyboard.press('Enter');
  await page.getByRole('region', { name: 'Inspections' }).getByRole('link', { name: 'Check 20' }).click();
  await page.waitForURL(new RegExp(`/aircraft/${id}\\?inspection=\\d+$`));
  const inspection = page.locator('table.inspections tbody tr.highlighted');
  await inspection.waitFor();
  assert.match(await inspection.innerText(), /Check 20/);
  await page.getByText(/16–20 of 20/).waitFor();
  assert.deepEqual(app.pageErrors, []);
});
