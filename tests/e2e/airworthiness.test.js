// AD compliance recorded through a sign-off, and a component installed and removed, as a user
// sees them on an aircraft's Compliance and Components pages.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startApp, registerAndSignIn } from './support.js';

function utcDate(daysFromToday) {
  const d = new Date();
  d.setUTCDate(d.getUTCDate() + daysFromToday);
  return d.toISOString().slice(0, 10);
}

async function setUp(app) {
  await registerAndSignIn(app, { username: 'dom' });
  const made = await app.api.post('/api/aircraft', { tail_number: 'N208', total_time: 1000 });
  assert.equal(made.status, 201, JSON.stringify(made.body));
  return made.body.id;
}

test('record an AD\u2019s compliance with a sign-off, then mark another not applicable', async (t) => {
  const app = await startApp(t);
  const { page } = app;
  const id = await setUp(app);
  // An AD task entered the older way gets its compliance record; it is signed off once.
  const task = await app.api.post(`/api/aircraft/${id}/compliance`, {
    task_type: 'ad', task_no: '2020-18-07', description: 'Wing attach fittings', interval_hrs: 100,
  });
  assert.equal(task.status, 201);
  const signed = await app.api.post(`/api/tasks/${task.body.id}/signoff`, {
    sign_off_date: utcDate(-1), sign_off_hrs: 1000, signed_off_by: 'J. Smith',
  });
  assert.equal(signed.status, 200, JSON.stringify(signed.body));
  const other = await app.api.post('/api/compliance', { aircraft_id: id, number: '2015-01-01', due_date: utcDate(-3) });
  assert.equal(other.status, 201);

  // The overdue AD joins the dashboard's counters and leads to the aircraft's compliance page.
  await app.goto('/dashboard');
  const counter = page.locator('.counter', { hasText: 'Overdue ADs / SBs' });
  assert.equal(await counter.locator('.value').textContent(), '1');
  assert.equal(await counter.getAttribute('href'), `/aircraft/${id}/compliance`);

  await app.goto(`/aircraft/${id}`);
  await page.getByRole('link', { name: 'Compliance', exact: true }).click();
  await page.waitForURL(`**/aircraft/${id}/compliance`);
  const row = page.locator('table.compliance tbody tr', { hasText: '2020-18-07' });
  await row.locator('.compliance-status', { hasText: 'Recurring' }).waitFor();
  const late = page.locator('table.compliance tbody tr', { hasText: '2015-01-01' });
  await late.locator('.status', { hasText: 'Overdue' }).waitFor();

  // The filter keeps the overdue item only.
  await page.getByLabel('Due').selectOption('overdue');
  await row.waitFor({ state: 'detached' });
  await page.getByLabel('Due').selectOption('');
  await row.waitFor();

  await row.getByRole('button', { name: 'Record compliance' }).click();
  const dialog = page.getByRole('dialog');
  await dialog.getByLabel('Sign-off').selectOption({ index: 1 });
  assert.equal(await dialog.getByLabel('Date').inputValue(), utcDate(-1));
  await dialog.getByLabel('Hours', { exact: true }).fill('1010');
  await dialog.getByLabel('Method of compliance').fill('Eddy current per paragraph (g)');
  await dialog.getByRole('button', { name: 'Record compliance' }).click();
  await page.getByRole('status').filter({ hasText: 'Compliance with 2020-18-07 recorded; next due 1110 h' }).waitFor();
  await row.getByText('Eddy current per paragraph (g)').waitFor();
  await row.getByText('1,110.0 h').waitFor();

  // Not applicable needs its reason.
  await late.getByRole('button', { name: 'Not applicable' }).click();
  await dialog.getByRole('button', { name: 'Mark not applicable' }).click();
  assert.equal(await dialog.getByLabel('Reason').evaluate((el) => el.validity.valueMissing), true);
  await dialog.getByLabel('Reason').fill('Serial outside the effectivity');
  await dialog.getByRole('button', { name: 'Mark not applicable' }).click();
  await late.getByText('Not applicable: Serial outside the effectivity').waitFor();
  await late.locator('.compliance-status', { hasText: 'Not applicable' }).waitFor();
  // Every change of the record is in its history.
  await late.getByRole('button', { name: 'Changes of 2015-01-01' }).click();
  await dialog.getByText('Serial outside the effectivity').first().waitFor();
  await page.keyboard.press('Escape');
  await app.snap('compliance');
  assert.deepEqual(app.pageErrors, []);
});

test('install a component from stock and remove it with the clocks prefilled', async (t) => {
  const app = await startApp(t);
  const { page } = app;
  const id = await setUp(app);

  await app.goto('/components');
  await page.getByRole('button', { name: 'New component' }).click();
  const dialog = page.getByRole('dialog');
  await dialog.getByLabel('Part number').fill('3072961-01');
  await dialog.getByLabel('Serial number').fill('CT-88');
  await dialog.getByLabel('Description').fill('Compressor turbine disk');
  await dialog.getByLabel('Category').selectOption('llp');
  await dialog.getByLabel('Time since new (hours)').fill('4990');
  await dialog.getByLabel('Life limit (hours)').fill('5000');
  await dialog.getByRole('button', { name: 'Add component' }).click();
  await page.locator('table.components tbody tr', { hasText: 'CT-88' }).waitFor();

  await app.goto(`/aircraft/${id}/components`);
  await page.getByRole('button', { name: 'Install component' }).click();
  assert.equal(await dialog.getByLabel('Airframe hours').inputValue(), '1000');
  await dialog.getByLabel('Position').fill('LH');
  await dialog.getByRole('button', { name: 'Install' }).click();
  await page.getByRole('status').filter({ hasText: '3072961-01 S/N CT-88 installed at LH' }).waitFor();
  const installed = page.getByRole('table', { name: 'Installed components' }).locator('tbody tr', { hasText: 'CT-88' });
  await installed.locator('.status', { hasText: 'Due soon' }).waitFor();
  await page.getByRole('table', { name: 'Life-limited parts' }).locator('tbody tr', { hasText: '10.0 h' }).waitFor();
  await app.snap('components');

  // Flown 4 hours, then removed: the dialog offers the new clocks.
  const times = await app.context.request.patch(`/api/aircraft/${id}/times`, { data: { total_time: 1004 } });
  assert.equal(times.status(), 200);
  await page.reload();
  await installed.getByRole('button', { name: 'Remove' }).click();
  assert.equal(await dialog.getByLabel('Hours of its clock').inputValue(), '1004');
  await dialog.getByLabel('Reason').fill('Borescope finding');
  await dialog.getByRole('button', { name: 'Remove' }).click();
  await page.getByRole('status').filter({ hasText: 'removed to stock: TSN 4,994.0 h' }).waitFor();
  await page.getByRole('table', { name: 'Installed components' }).getByText('No components installed.').waitFor();

  await app.goto('/components');
  const stocked = page.locator('table.components tbody tr', { hasText: 'CT-88' });
  await stocked.getByText('4,994.0').waitFor();
  await stocked.getByRole('button', { name: 'History' }).click();
  await dialog.getByText('Borescope finding').waitFor();
  await dialog.getByRole('button', { name: 'Close' }).click();

  // Overhauled in the shop: its time since overhaul starts again at 0.
  await stocked.getByRole('button', { name: 'Edit' }).click();
  assert.equal(await dialog.getByLabel('Time since new (hours)').inputValue(), '4994');
  await dialog.getByLabel('Time since overhaul (hours)').fill('0');
  await dialog.getByRole('button', { name: 'Save' }).click();
  await page.getByRole('status').filter({ hasText: '3072961-01 S/N CT-88 saved.' }).waitFor();
  await stocked.locator('td', { hasText: /^0\.0$/ }).waitFor();
  assert.deepEqual(app.pageErrors, []);
});
