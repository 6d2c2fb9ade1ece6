// The fleet, an aircraft's page, its inspections and its maintenance log, as a user sees them.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startApp, registerAndSignIn, signIn, rowAction } from './support.js';

function utcDate(daysFromToday) {
  const d = new Date();
  d.setUTCDate(d.getUTCDate() + daysFromToday);
  return d.toISOString().slice(0, 10);
}

const PDF = Buffer.from('%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n2 0 obj<</Type/Pages/Kids[]/Count 0>>endobj\ntrailer<</Root 1 0 R>>\n%%EOF\n');

test('create an aircraft, add an inspection due soon, log the event that signs it off, attach a PDF, update the times', async (t) => {
  const app = await startApp(t);
  const { page, context } = app;
  await registerAndSignIn(app, { username: 'dom' });

  await page.getByRole('navigation', { name: 'Main' }).getByRole('link', { name: 'Fleet', exact: true }).click();
  await page.waitForURL('**/aircraft');
  await page.getByText('No aircraft yet.').waitFor();
  await page.getByRole('link', { name: 'New aircraft' }).click();
  await page.waitForURL('**/aircraft/new');

  await page.getByLabel('Tail number').fill('n123ab');
  assert.equal(await page.getByLabel('Tail number').inputValue(), 'N123AB');
  await page.getByLabel('Make').fill('Beechcraft');
  await page.getByLabel('Model').fill('King Air 350');
  await page.getByLabel('Airframe hours').fill('1000');
  await page.getByLabel('Landings').fill('2000');
  // Engine fields show for fitted engines only.
  assert.equal(await page.getByLabel('Engine 2 serial').isVisible(), false);
  await page.getByLabel('Engines').selectOption('2');
  await page.getByLabel('Engine 2 serial').fill('PCE-2');
  await page.getByLabel('Engine 2 hours').fill('850.5');
  assert.equal(await page.getByLabel('Engine 3 serial').isVisible(), false);
  // Numbers are checked before anything is sent.
  await page.getByLabel('Landings').fill('20.5');
  await page.getByRole('button', { name: 'Create aircraft' }).click();
  assert.equal(await page.getByLabel('Landings').evaluate((el) => el.validity.valid), false);
  assert.match(page.url(), /\/aircraft\/new$/);
  await page.getByLabel('Landings').fill('2000');
  await app.snap('aircraft-new');
  await page.getByRole('button', { name: 'Create aircraft' }).click();

  await page.getByRole('heading', { level: 1, name: 'N123AB' }).waitFor();
  await page.getByText('Aircraft N123AB created.').waitFor();
  const clocks = page.locator('table.clocks');
  await clocks.getByRole('row', { name: /Engine 2/ }).getByText('850.5').waitFor();
  await clocks.getByRole('row', { name: /Engine 2/ }).getByText('PCE-2').waitFor();

  // An inspection due in 10 days is due soon.
  await page.getByRole('button', { name: 'New inspection' }).click();
  const dialog = page.getByRole('dialog');
  await dialog.getByLabel('Inspection', { exact: true }).fill('Annual Inspection');
  await dialog.getByLabel('Due on').fill(utcDate(10));
  await dialog.getByLabel('Interval (days)').fill('365');
  await dialog.getByRole('button', { name: 'Add inspection' }).click();
  const row = page.locator('table.inspections tbody tr', { hasText: 'Annual Inspection' });
  await row.locator('.status', { hasText: 'Due soon' }).waitFor();
  await app.snap('aircraft-inspection-due-soon');

  // Logging an event of that type signs it off: current again, a year out.
  await page.getByRole('button', { name: 'Log event' }).click();
  await dialog.getByLabel('Type of work').fill('Annual Inspection');
  await dialog.getByLabel('Description').fill('Annual inspection completed, no findings');
  assert.equal(await dialog.getByLabel('Date').inputValue(), utcDate(0));
  await dialog.getByRole('button', { name: 'Log event' }).click();
  await row.locator('.status', { hasText: 'Current' }).waitFor();
  await row.getByText(utcDate(365)).waitFor();
  const logRow = page.locator('table.events tbody tr', { hasText: 'Annual inspection completed' });
  await logRow.waitFor();

  // Attach a PDF, see it listed, open it.
  await logRow.getByLabel(/Attach documents/).setInputFiles({ name: 'Logbook Page 3.PDF', mimeType: 'application/pdf', buffer: PDF });
  const link = logRow.getByRole('link', { name: 'Logbook_Page_3.PDF' });
  await link.waitFor();
  await page.getByText('1 document attached.').waitFor();
  await app.snap('aircraft-document-attached');
  const served = context.waitForEvent('response', (r) => r.url().includes('/uploads/'));
  const popup = context.waitForEvent('page');
  await link.click();
  const answer = await served;
  assert.equal(answer.status(), 200);
  assert.equal(answer.headers()['content-type'], 'application/pdf');
  assert.equal(answer.headers()['x-content-type-options'], 'nosniff');
  // The viewer shows it; the bytes themselves are checked with the page's own cookies.
  assert.deepEqual(await (await context.request.get(answer.url())).body(), PDF);
  await (await popup).close();

  // A document type the service does not keep is refused before sending.
  await logRow.getByLabel(/Attach documents/).setInputFiles({ name: 'tool.exe', mimeType: 'application/octet-stream', buffer: Buffer.from('MZ') });
  await page.getByText(/Not attached: “tool.exe” is not a document type/).waitFor();

  // Update the times.
  await page.getByRole('button', { name: 'Update times' }).click();
  await dialog.getByLabel('Airframe hours').fill('1100.5');
  await dialog.getByLabel('Engine 2 cycles').fill('1234');
  await dialog.getByRole('button', { name: 'Save times' }).click();
  await page.getByText('Times of N123AB updated.').waitFor();
  await clocks.getByRole('row', { name: /Airframe/ }).getByText('1,100.5').waitFor();
  await clocks.getByRole('row', { name: /Engine 2/ }).getByText('1,234').waitFor();

  // The fleet list shows the aircraft with its counts.
  await page.getByRole('navigation', { name: 'Main' }).getByRole('link', { name: 'Fleet', exact: true }).click();
  const fleetRow = page.locator('table.fleet tbody tr', { hasText: 'N123AB' });
  await fleetRow.locator('.status', { hasText: 'Current' }).waitFor();
  assert.match(await fleetRow.innerText(), /1,100\.5/);
  await app.snap('fleet');
  assert.deepEqual(app.pageErrors, []);
});

test('the sign-off dialog recalculates the inspection, and only administrators delete an aircraft, naming it', async (t) => {
  const app = await startApp(t);
  const { page } = app;
  await registerAndSignIn(app, { username: 'dom' });
  const made = await app.api.post('/api/aircraft', { tail_number: 'N77', total_time: 1000 });
  const id = made.body.id;
  await app.api.post(`/api/aircraft/${id}/inspections`, {
    inspection_type: '100 Hour', interval_hours: 100, due_hours: 1010, tolerance_hours: 10,
  });
  await app.api.post('/api/users', { username: 'tess', email: 'tess@example.com', password: 'tess pass 1' });

  await app.goto(`/aircraft/${id}`);
  const row = page.locator('table.inspections tbody tr', { hasText: '100 Hour' });
  await row.locator('.status', { hasText: 'Due soon' }).waitFor();
  await rowAction(page, '100 Hour', 'Sign off');
  const dialog = page.getByRole('dialog');
  await dialog.getByLabel('Airframe hours at completion').fill('1015');
  await dialog.getByRole('button', { name: 'Sign off' }).click();
  await page.getByText('100 Hour signed off.').waitFor();
  // 5 hours late, within the 10 hours' tolerance: the schedule holds (1010 + 100).
  await row.getByText('1,110.0 h').waitFor();
  await row.locator('.status', { hasText: 'Current' }).waitFor();
  await page.locator('table.events tbody tr', { hasText: 'Scheduled Inspection' }).getByText('dom').waitFor();
  await app.snap('aircraft-signed-off');

  // An event signs off the tasks ticked in its dialog.
  const item = await app.api.post(`/api/aircraft/${id}/compliance`, { task_no: 'AD 2024-05-11', description: 'Inspect elevator trim tab' });
  assert.equal(item.status, 201, JSON.stringify(item.body));
  await page.getByRole('button', { name: 'Log event' }).click();
  await dialog.getByLabel('Type of work').fill('AD compliance');
  await dialog.getByLabel('Description').fill('Trim tab inspected per AD');
  await dialog.getByLabel('Filter tasks').fill('trim');
  await dialog.getByRole('checkbox', { name: /AD 2024-05-11/ }).check();
  await dialog.getByText('1 task chosen.').waitFor();
  await dialog.getByRole('button', { name: 'Log event' }).click();
  const adRow = page.locator('table.events tbody tr', { hasText: 'Trim tab inspected' });
  await adRow.getByText('AD 2024-05-11').waitFor();

  // A refusal keeps the dialog and its values.
  await rowAction(page, '100 Hour', 'Edit');
  await dialog.getByLabel('Interval (days)').fill('30');
  await dialog.getByLabel('Due on').fill('');
  await page.route('**/api/inspections/*', (route) => route.fulfill({ status: 503, contentType: 'application/json', body: '{"error":"Database is busy, try again"}' }));
  await dialog.getByRole('button', { name: 'Save changes' }).click();
  await dialog.getByText('Database is busy, try again').waitFor();
  assert.equal(await dialog.getByLabel('Interval (days)').inputValue(), '30');
  await page.unroute('**/api/inspections/*');
  await dialog.getByRole('button', { name: 'Cancel' }).click();

  // A technician sees no delete.
  await page.getByRole('button', { name: 'Sign out' }).click();
  await page.waitForURL('**/login');
  await signIn(app, 'tess', 'tess pass 1');
  await app.goto(`/aircraft/${id}`);
  await page.getByRole('heading', { level: 1, name: 'N77' }).waitFor();
  assert.equal(await page.getByRole('button', { name: 'Delete aircraft' }).count(), 0);

  await page.getByRole('button', { name: 'Sign out' }).click();
  await page.waitForURL('**/login');
  await signIn(app, 'dom', 'correct horse 1');
  await app.goto(`/aircraft/${id}`);
  await page.getByRole('button', { name: 'Delete aircraft' }).click();
  await dialog.getByRole('heading', { name: 'Delete aircraft N77?' }).waitFor();
  await app.snap('aircraft-delete-confirm');
  await dialog.getByRole('button', { name: 'Delete N77' }).click();
  await page.waitForURL('**/aircraft');
  await page.getByText('Aircraft N77 deleted.').waitFor();
  await page.getByText('No aircraft yet.').waitFor();
  assert.deepEqual(app.pageErrors, []);
});

test('an attachment or a report asked for after the session ended sends the user to sign in', async (t) => {
  const app = await startApp(t);
  const { page } = app;
  await registerAndSignIn(app, { username: 'dom' });
  const made = await app.api.post('/api/aircraft', { tail_number: 'N9LOST' });
  const id = made.body.id;
  const logged = await app.api.post(`/api/aircraft/${id}/events`,
    { event_type: 'Repair', description: 'Door seal replaced', date_performed: utcDate(0) });
  assert.equal(logged.status, 201, JSON.stringify(logged.body));
  const signedOut = new RegExp(`/login\\?next=%2Faircraft%2F${id}$`);

  await app.goto(`/aircraft/${id}`);
  const logRow = page.locator('table.events tbody tr', { hasText: 'Door seal replaced' });
  await logRow.waitFor();
  await app.api.post('/api/auth/logout');
  await logRow.getByLabel(/Attach documents/).setInputFiles({ name: 'seal.pdf', mimeType: 'application/pdf', buffer: PDF });
  await page.waitForURL(signedOut);
  await page.getByText('Your session has ended. Sign in again.').waitFor();

  await signIn(app, 'dom', 'correct horse 1');
  await app.goto(`/aircraft/${id}`);
  const reports = page.getByRole('region', { name: 'Reports' });
  await reports.waitFor();
  await app.api.post('/api/auth/logout');
  await reports.getByRole('button', { name: 'Status report (PDF)' }).click();
  await page.waitForURL(signedOut);
  await page.getByText('Your session has ended. Sign in again.').waitFor();
  assert.deepEqual(app.pageErrors, []);
});
