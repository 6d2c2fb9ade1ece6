// The change history: an administrator opens an aircraft's history and the Record integrity
// screen.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startApp, registerAndSignIn, openRowMenu, rowAction } from './support.js';

test('an administrator reads who changed what on an aircraft and verifies the records', async (t) => {
  const app = await startApp(t);
  const { page } = app;
  await registerAndSignIn(app, { username: 'root', password: 'root pass 1' });
  const made = await app.api.post('/api/aircraft', { tail_number: 'N42', total_time: 100 });
  const id = made.body.id;
  await app.api.put(`/api/aircraft/${id}`, { total_time: 123.4 });

  await page.goto(`/aircraft/${id}`);
  await page.getByRole('button', { name: 'History of N42' }).click();
  const dialog = page.getByRole('dialog', { name: 'History of N42' });
  const change = dialog.locator('.history-entry').first();
  await change.getByText('Changed Aircraft').waitFor();
  await change.getByText('by root').waitFor();
  const row = change.getByRole('row').filter({ hasText: 'total_time' });
  assert.equal(await row.locator('td.was').textContent(), '100');
  assert.equal(await row.locator('td.now').textContent(), '123.4');
  await app.snap('history-dialog');
  await dialog.getByRole('button', { name: 'Close' }).click();

  await page.getByRole('navigation', { name: 'Main' }).getByRole('link', { name: 'Record integrity' }).click();
  await page.waitForURL('**/integrity');
  await page.getByText('Verified', { exact: true }).waitFor();
  const verdict = (await app.api.get('/api/audit/verify')).body;
  assert.equal(verdict.ok, true);
  assert.equal(await page.locator('[data-field="head"]').textContent(), verdict.head);
  await app.snap('integrity');
});

test('a task row offers its change history beside its sign-offs, and an inspection row its own', async (t) => {
  const app = await startApp(t);
  const { page } = app;
  await registerAndSignIn(app, { username: 'root', password: 'root pass 1' });
  const id = (await app.api.post('/api/aircraft', { tail_number: 'N43' })).body.id;
  const task = await app.api.post(`/api/aircraft/${id}/compliance`, { task_type: 'task', task_no: 'T-7', description: 'Flap track', interval_mos: 12 });
  await app.api.put(`/api/tasks/${task.body.id}`, { description: 'Flap track lube' });
  const insp = await app.api.post(`/api/aircraft/${id}/inspections`, { inspection_type: 'Annual', interval_days: 365 });
  await app.api.put(`/api/inspections/${insp.body.id}`, { interval_days: 366 });

  await page.goto(`/aircraft/${id}/tasks`);
  const menu = await openRowMenu(page, 'T-7');
  assert.deepEqual((await menu.getByRole('menuitem').allTextContents()).filter((s) => /history/i.test(s)), ['History', 'Change history']);
  await menu.getByRole('menuitem', { name: 'Change history', exact: true }).click();
  let dialog = page.getByRole('dialog', { name: 'Change history of T-7' });
  const row = dialog.locator('.history-entry').first().getByRole('row').filter({ hasText: 'description' });
  assert.equal(await row.locator('td.now').textContent(), 'Flap track lube');
  await dialog.getByRole('button', { name: 'Close' }).click();

  await page.goto(`/aircraft/${id}`);
  await rowAction(page, 'Annual', 'Change history');
  dialog = page.getByRole('dialog', { name: 'Change history of Annual' });
  await dialog.locator('.history-entry').first().getByRole('row').filter({ hasText: 'interval_days' }).locator('td.now', { hasText: '366' }).waitFor();
  assert.deepEqual(app.pageErrors, []);
});
