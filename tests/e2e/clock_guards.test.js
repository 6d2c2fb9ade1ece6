// What guards the numbers that move due points: sign-offs dated in the future are refused, a
// clock that goes down is confirmed first, and the dialogs say which clock an entry moves.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startApp, registerAndSignIn } from './support.js';

function utcDate(daysFromToday) {
  const d = new Date();
  d.setUTCDate(d.getUTCDate() + daysFromToday);
  return d.toISOString().slice(0, 10);
}

async function setUp(app) {
  await registerAndSignIn(app, { username: 'tech' });
  const made = await app.api.post('/api/aircraft', { tail_number: 'N77', total_time: 4216.9 });
  assert.equal(made.status, 201);
  const id = made.body.id;
  assert.equal((await app.api.post(`/api/aircraft/${id}/compliance`, {
    task_type: 'ad', task_no: 'AD 2020-01', description: 'Fuel pump inspection', interval_mos: 12, due_date_est: utcDate(20),
  })).status, 201);
  return id;
}

test('a sign-off dated after tomorrow is refused beside its date, and a lower clock is confirmed first', async (t) => {
  const app = await startApp(t);
  const { page } = app;
  const id = await setUp(app);
  await app.goto(`/aircraft/${id}/tasks`);
  await page.getByRole('button', { name: 'Sign off AD 2020-01', exact: true }).click();
  const dialog = page.getByRole('dialog', { name: 'Sign off AD 2020-01' });
  const errorOf = (label) => dialog.locator('.field', { has: page.getByLabel(label, { exact: true }) }).locator('.field-error');
  // Which of the aircraft's clocks each entry moves.
  await dialog.getByText('Becomes N77’s airframe hours (now 4,216.9).').waitFor();
  await dialog.getByText('Becomes N77’s landings (now 0).').waitFor();

  await dialog.getByLabel('Date').fill('2030-01-01');
  await dialog.getByRole('button', { name: 'Sign off' }).click();
  await errorOf('Date').filter({ hasText: 'sign_off_date cannot be more than one day after today' }).waitFor();
  await app.snap('signoff-future-date-refused');
  const task = (await app.api.get(`/api/aircraft/${id}/imported-tasks`)).body.tasks.find((x) => x.task_no === 'AD 2020-01');
  assert.deepEqual((await app.api.get(`/api/tasks/${task.id}/signoffs`)).body, []);

  // Hours typed a decimal place off: asked, declined, the form stays with the reason.
  await dialog.getByLabel('Date').fill(utcDate(0));
  await dialog.getByLabel('Airframe hours').fill('421.69');
  await dialog.getByRole('button', { name: 'Sign off' }).click();
  const confirm = page.getByRole('dialog', { name: 'Lower airframe hours of N77?' });
  await confirm.getByText('Airframe hours from 4,216.9 down to 421.69').waitFor();
  await app.snap('signoff-lower-clock-confirm');
  await confirm.getByRole('button', { name: 'Cancel' }).click();
  await errorOf('Airframe hours').filter({ hasText: 'is below the current 4,216.9' }).waitFor();
  assert.equal((await app.api.get(`/api/aircraft/${id}`)).body.total_time, 4216.9);

  await dialog.getByLabel('Airframe hours').fill('4221.3');
  await dialog.getByRole('button', { name: 'Sign off' }).click();
  await page.getByRole('status').filter({ hasText: 'AD 2020-01 signed off.' }).waitFor();
  assert.equal((await app.api.get(`/api/aircraft/${id}`)).body.total_time, 4221.3);
  assert.deepEqual(app.pageErrors, []);
});

test('lowering a clock under "Update times" names both values and needs a confirmation', async (t) => {
  const app = await startApp(t);
  const { page } = app;
  const id = await setUp(app);
  await app.goto(`/aircraft/${id}`);
  await page.getByRole('button', { name: 'Update times' }).click();
  const dialog = page.getByRole('dialog', { name: 'Update times of N77' });
  await dialog.getByLabel('Airframe hours').fill('421.69');
  await dialog.getByLabel('Airframe landings').fill('12');
  await dialog.getByRole('button', { name: 'Save times' }).click();
  const confirm = page.getByRole('dialog', { name: 'Lower airframe hours of N77?' });
  await confirm.getByText('Airframe hours from 4,216.9 down to 421.69').waitFor();
  await confirm.getByRole('button', { name: 'Lower it' }).click();
  await page.getByRole('status').filter({ hasText: 'Times of N77 updated.' }).waitFor();
  const a = (await app.api.get(`/api/aircraft/${id}`)).body;
  assert.equal(a.total_time, 421.69);
  assert.equal(a.total_landings, 12);
  assert.deepEqual(app.pageErrors, []);
});
