// Electronic signatures: a technician records their certificate, signs a task off with their
// password, and an administrator then reads the task's history and verifies the records.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startApp, registerAndSignIn, signIn, rowAction } from './support.js';

test('a technician signs a task off with their certificate; an administrator checks it', async (t) => {
  const app = await startApp(t);
  const { page } = app;
  await registerAndSignIn(app, { username: 'root', password: 'root pass 1' });
  assert.equal((await app.api.post('/api/users', { username: 'tina', email: 'tina@example.com', password: 'tina pass 1', role: 'technician' })).status, 201);
  const aircraft = (await app.api.post('/api/aircraft', { tail_number: 'N42', total_time: 100 })).body.id;
  const task = (await app.api.post(`/api/aircraft/${aircraft}/compliance`, { task_type: 'ad', task_no: 'AD 2021-07', description: 'Elevator trim tab inspection' })).body.id;
  await page.getByRole('button', { name: 'Sign out' }).click();
  await page.getByRole('button', { name: 'Sign in' }).waitFor();
  await signIn(app, 'tina', 'tina pass 1');

  // The certificate on the account screen.
  await page.goto('/account');
  await page.getByRole('button', { name: 'Edit certificate' }).click();
  const certDialog = page.getByRole('dialog', { name: 'Certificate' });
  await certDialog.getByLabel('Kind').selectOption('A&P');
  await certDialog.getByLabel('Number').fill('3456789');
  await certDialog.getByRole('button', { name: 'Save certificate' }).click();
  await page.locator('#certificate-text', { hasText: 'A&P 3456789' }).waitFor();

  // Sign off and sign: a wrong password is refused beside the field, the right one signs.
  await page.goto(`/aircraft/${aircraft}/tasks`);
  await rowAction(page, 'AD 2021-07', 'Sign off');
  const dialog = page.getByRole('dialog', { name: 'Sign off AD 2021-07' });
  await dialog.getByLabel('Sign electronically').check();
  await dialog.getByLabel('Your password').fill('not my password');
  await dialog.getByRole('button', { name: 'Sign off' }).click();
  await dialog.getByText('Signed off, but not signed electronically: Wrong password: the record was not signed').waitFor();
  await dialog.getByLabel('Your password').fill('tina pass 1');
  await dialog.getByRole('button', { name: 'Sign off' }).click();
  await dialog.waitFor({ state: 'detached' });
  await page.getByText('AD 2021-07 signed off and signed electronically.', { exact: false }).waitFor();
  const signoffs = (await app.api.get(`/api/tasks/${task}/signoffs`)).body;
  assert.equal(signoffs.length, 1, 'the retried signature did not sign off twice');

  // The task's sign-offs show the signature.
  await rowAction(page, 'AD 2021-07', 'History');
  const past = page.getByRole('dialog', { name: 'AD 2021-07: history' });
  await past.getByText('Signature valid').waitFor();
  await past.getByText('Signed electronically by tina, A&P 3456789', { exact: false }).waitFor();
  await app.snap('signed-signoff');
  await past.getByRole('button', { name: 'Close' }).click();

  // A logged event signed the same way shows its signature in its history.
  await page.goto(`/aircraft/${aircraft}`);
  await page.getByRole('button', { name: 'Log event' }).click();
  const log = page.getByRole('dialog', { name: 'Log maintenance for N42' });
  await log.getByLabel('Type of work').fill('Repair');
  await log.getByLabel('Description').fill('Replaced left main tyre');
  await log.getByLabel('Sign electronically').check();
  await log.getByLabel('Your password').fill('tina pass 1');
  await log.getByRole('button', { name: 'Log event' }).click();
  await log.waitFor({ state: 'detached' });
  await page.getByText('Event “Repair” logged and signed electronically.').waitFor();
  const eventRow = page.locator('tr', { hasText: 'Replaced left main tyre' });
  const date = (await eventRow.locator('td').first().textContent()).trim();
  await rowAction(page, `the Repair event of ${date}`, 'Change history');
  const eventHistory = page.getByRole('dialog', { name: `Change history of the Repair event of ${date}` });
  await eventHistory.getByText('Signature valid').waitFor();
  await eventHistory.getByRole('button', { name: 'Close' }).click();

  // The administrator: the task's change history, then the integrity screen.
  await page.getByRole('button', { name: 'Sign out' }).click();
  await page.getByRole('button', { name: 'Sign in' }).waitFor();
  await signIn(app, 'root', 'root pass 1');
  await page.goto(`/aircraft/${aircraft}/tasks`);
  await rowAction(page, 'AD 2021-07', 'Change history');
  const changes = page.getByRole('dialog', { name: 'Change history of AD 2021-07' });
  await changes.locator('.history-entry').first().getByText('by tina').waitFor();
  await changes.getByRole('button', { name: 'Close' }).click();
  await page.getByRole('navigation', { name: 'Main' }).getByRole('link', { name: 'Record integrity' }).click();
  await page.waitForURL('**/integrity');
  await page.getByText('Verified', { exact: true }).waitFor();
  await page.getByRole('link', { name: 'Download proof export' }).waitFor();
  const signatures = (await app.api.get(`/api/signatures?record_type=task_signoff&record_id=${signoffs[0].id}`)).body;
  assert.equal(signatures.length, 1);
  assert.equal(signatures[0].status, 'valid');
  assert.equal(signatures[0].signer.certificate_number, '3456789');
  assert.deepEqual(app.pageErrors, []);
});
