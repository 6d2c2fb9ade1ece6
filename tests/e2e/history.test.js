// The change history: an administrator opens an aircraft's history and the Record integrity
// screen.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startApp, registerAndSignIn } from './support.js';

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
