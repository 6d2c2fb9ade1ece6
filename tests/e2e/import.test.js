// Importing a maintenance item export into a new aircraft, as a user does it.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { startApp, registerAndSignIn, repoRoot } from './support.js';

const CSV = join(repoRoot, 'tests', 'fixtures', 'importers', 'maintenance_items.csv');

test('import a CSV export into a new aircraft, leave two records out, correct one, see the tasks listed', async (t) => {
  const app = await startApp(t);
  const { page } = app;
  await registerAndSignIn(app, { username: 'imp' });
  await app.api.post('/api/aircraft', { tail_number: 'N1OTHER' });

  await page.getByRole('navigation', { name: 'Main' }).getByRole('link', { name: 'Import', exact: true }).click();
  await page.waitForURL('**/import');
  await page.getByRole('heading', { level: 1, name: 'Import a report' }).waitFor();

  // A spreadsheet export asks for its source, not for a PDF layout.
  await page.getByLabel('Report file').setInputFiles(CSV);
  assert.equal(await page.getByLabel('Report layout').isVisible(), false);
  await page.getByLabel('Source').fill('JSSI');
  await page.getByRole('button', { name: 'Upload and preview' }).click();

  // The preview: counts, every record selected, and a new aircraft since exports name none.
  await page.getByText('8 of 8 records selected').waitFor();
  const counts = page.getByRole('list', { name: 'Counts' });
  assert.match(await counts.textContent(), /8 Records.*5 Scheduled.*2 One time.*3 Overdue.*1 Not applicable/);
  assert.equal(await page.getByLabel('Import into').inputValue(), 'new');
  assert.equal(await page.getByRole('checkbox', { name: 'Not applicable' }).isChecked(), true);
  const rows = page.locator('table.import-records tbody tr');
  assert.equal(await rows.count(), 8);

  // Leave out the superseded AD and the general note.
  await page.getByRole('checkbox', { name: 'Import FAA2019-12-05' }).uncheck();
  await page.getByRole('checkbox', { name: 'Import MISC-1' }).uncheck();
  await page.getByText('6 of 8 records selected').waitFor();
  assert.equal(await page.getByRole('checkbox', { name: 'Not applicable' }).isChecked(), false);

  // The line break of the export lost a blank: correct the description.
  await rows.filter({ hasText: 'CABIN PRESSURECONTROLLER TEST' }).getByRole('button', { name: 'Correct…' }).click();
  const dialog = page.getByRole('dialog');
  await dialog.getByLabel('Description').fill('CABIN PRESSURE CONTROLLER TEST');
  await dialog.getByRole('button', { name: 'Apply' }).click();
  await rows.filter({ hasText: 'CABIN PRESSURE CONTROLLER TEST' }).waitFor();

  await page.getByLabel('Tail number').fill('n777hx');
  assert.equal(await page.getByLabel('Tail number').inputValue(), 'N777HX');
  await page.getByLabel('Make').fill('Cessna');
  await app.snap('import-preview');
  await page.getByRole('button', { name: 'Import 6 records' }).click();

  // The result: six imported (the phase inspection twice onto one task), five tasks stored.
  await page.getByRole('heading', { name: 'Import into N777HX complete' }).waitFor();
  const result = page.locator('.import-result');
  assert.match(await result.textContent(), /Tasks imported6.*Inspections created5.*Tasks now stored5.*Parts now stored0/);
  await app.snap('import-result');
  await page.getByRole('link', { name: 'View the tasks of N777HX' }).click();
  await page.waitForURL(/\/aircraft\/\d+\/tasks$/);

  for (const taskNo of ['05-10-00', '32-10-01/LH', 'FAA2019-11-01', '38-10-00', '21-50-00']) {
    await page.getByRole('button', { name: `Sign off ${taskNo}`, exact: true }).waitFor();
  }
  await page.getByText('CABIN PRESSURE CONTROLLER TEST').waitFor();
  assert.equal(await page.getByRole('button', { name: 'Sign off FAA2019-12-05', exact: true }).count(), 0);
  assert.equal(await page.getByRole('button', { name: 'Sign off MISC-1', exact: true }).count(), 0);
  assert.deepEqual(app.pageErrors, []);
});

test('a PDF report shows its layout choice, preselects its known aircraft and confirms a replacement', async (t) => {
  const app = await startApp(t);
  const { page } = app;
  await registerAndSignIn(app, { username: 'imp' });
  const made = await app.api.post('/api/aircraft', { tail_number: 'N123AB' });
  await app.api.post('/api/aircraft', { tail_number: 'N2' });

  await app.goto('/import');
  await page.getByLabel('Report file').setInputFiles(join(repoRoot, 'tests', 'fixtures', 'importers', 'status_report.pdf'));
  assert.equal(await page.getByLabel('Source').isVisible(), false);
  await page.getByLabel('Report layout').selectOption('traxxall');
  await page.getByRole('button', { name: 'Upload and preview' }).click();
  await page.getByText('5 of 5 records selected').waitFor();
  assert.equal(await page.getByLabel('Import into').inputValue(), String(made.body.id));

  // Group selection: only the scheduled records.
  await page.getByRole('checkbox', { name: 'Select all records' }).uncheck();
  await page.getByText('0 of 5 records selected').waitFor();
  await page.getByRole('checkbox', { name: 'Scheduled' }).check();
  await page.getByText('3 of 5 records selected').waitFor();

  await page.getByLabel('Replace existing tasks').check();
  await page.getByRole('button', { name: 'Import 3 records' }).click();
  const confirm = page.getByRole('dialog');
  await confirm.getByText('Every task of N123AB will be deleted').waitFor();
  await confirm.getByRole('button', { name: 'Cancel' }).click();
  await page.getByRole('button', { name: 'Import 3 records' }).click();
  await page.getByRole('dialog').getByRole('button', { name: 'Replace and import' }).click();
  await page.getByRole('heading', { name: 'Import into N123AB complete' }).waitFor();
  const aircraft = await app.api.get(`/api/aircraft/${made.body.id}`);
  assert.equal(aircraft.body.total_time, 1234.5);
  assert.deepEqual(app.pageErrors, []);
});

test('a report that cannot be read is answered beside the form, which keeps the file', async (t) => {
  const app = await startApp(t);
  const { page } = app;
  await registerAndSignIn(app, { username: 'imp' });
  await app.goto('/import');
  await page.getByLabel('Report file').setInputFiles({ name: 'broken.pdf', mimeType: 'application/pdf', buffer: Buffer.from('not a pdf at all') });
  await page.getByRole('button', { name: 'Upload and preview' }).click();
  await page.getByRole('alert').filter({ hasText: /^Parse error: / }).waitFor();
  assert.equal(await page.getByLabel('Report file').evaluate((el) => el.files.length), 1);
});

test('a CSV and an Excel export go into an aircraft already in the fleet', async (t) => {
  const app = await startApp(t);
  const { page } = app;
  await registerAndSignIn(app, { username: 'imp' });
  const known = await app.api.post('/api/aircraft', { tail_number: 'N5KNOWN' });
  await app.api.post('/api/aircraft', { tail_number: 'N6OTHER' });

  for (const [file, count] of [['maintenance_items.csv', 8], ['items.xlsx', 3]]) {
    await app.goto('/import');
    await page.getByLabel('Report file').setInputFiles(join(repoRoot, 'tests', 'fixtures', 'importers', file));
    await page.getByRole('button', { name: 'Upload and preview' }).click();
    await page.getByText(`${count} of ${count} records selected`).waitFor();
    // Exports name no aircraft: the new-aircraft fields show until a known one is chosen.
    assert.equal(await page.getByLabel('Tail number').isVisible(), true);
    await page.getByLabel('Import into').selectOption(String(known.body.id));
    assert.equal(await page.getByLabel('Tail number').isVisible(), false);
    await page.getByRole('button', { name: `Import ${count} records` }).click();
    await page.getByRole('heading', { name: 'Import into N5KNOWN complete' }).waitFor();
  }
  const { tasks } = (await app.api.get(`/api/aircraft/${known.body.id}/imported-tasks`)).body;
  assert.ok(tasks.length >= 5, `tasks of N5KNOWN: ${tasks.length}`);
  assert.deepEqual((await app.api.get('/api/aircraft')).body.map((a) => a.tail_number).sort(), ['N5KNOWN', 'N6OTHER']);
  assert.deepEqual(app.pageErrors, []);
});

test('the preview flags a date that is no date and a task number given twice, and hints at the other layout', async (t) => {
  const app = await startApp(t);
  const { page } = app;
  await registerAndSignIn(app, { username: 'imp' });
  await app.goto('/import');
  const csv = 'Item Code,Description,Interval Months,Due Next Date\n05-10,PHASE 1,12,31-Jun-2023\n21-50,PACK,12,2024-01-01\n05-10,PHASE 1 AGAIN,12,\n';
  await page.getByLabel('Report file').setInputFiles({ name: 'items.csv', mimeType: 'text/csv', buffer: Buffer.from(csv) });
  await page.getByRole('button', { name: 'Upload and preview' }).click();
  const findings = page.getByRole('region', { name: 'Check before importing' });
  await findings.getByText('the due date “31-Jun-2023” is not a real date').waitFor();
  await findings.getByText('Task number 05-10 appears 2 times (records 1 and 3)').waitFor();
  assert.equal(await page.locator('table.import-records tbody tr').first().getByText('Check', { exact: true }).count(), 1);

  await page.getByRole('button', { name: 'Choose another file' }).click();
  await page.getByLabel('Report file').setInputFiles(join(repoRoot, 'tests', 'fixtures', 'importers', 'status_report.pdf'));
  await page.getByLabel('Report layout').selectOption('camp');
  await page.getByRole('button', { name: 'Upload and preview' }).click();
  await page.getByText('the “Status report” layout reads 5 records from this file').waitFor();
  assert.deepEqual(app.pageErrors, []);
});
