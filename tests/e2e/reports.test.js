// Report downloads as a user meets them: the status report (PDF and CSV) and the due list with a
// window from the aircraft page, and the workcard and full package from the package and task
// screens. Each download is checked at the wire (status, type) and as the saved file.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { startApp, registerAndSignIn, openRowMenu } from './support.js';

function utcDate(daysFromToday) {
  const d = new Date();
  d.setUTCDate(d.getUTCDate() + daysFromToday);
  return d.toISOString().slice(0, 10);
}

async function setUp(app) {
  await registerAndSignIn(app, { username: 'dom' });
  const made = await app.api.post('/api/aircraft', { tail_number: 'N42RX', make: 'Beechcraft', model: 'King Air', total_time: 1000 });
  assert.equal(made.status, 201, JSON.stringify(made.body));
  return made.body.id;
}

async function post(app, path, body) {
  const answer = await app.api.post(path, body);
  assert.equal(answer.status, 201, `${path}: ${JSON.stringify(answer.body)}`);
  return answer.body;
}

// Clicks `button` and answers the report's response and the saved download.
async function download(page, button, urlPart) {
  const [response, saved] = await Promise.all([
    page.waitForResponse((r) => r.url().includes(urlPart)),
    page.waitForEvent('download'),
    button.click(),
  ]);
  const path = await saved.path();
  return { response, name: saved.suggestedFilename(), bytes: await readFile(path) };
}

test('the aircraft page downloads the status report as PDF and CSV and the due list with a window', async (t) => {
  const app = await startApp(t);
  const { page } = app;
  const id = await setUp(app);
  await post(app, `/api/aircraft/${id}/compliance`, { task_type: 'sb', task_no: 'SB-1', description: 'Wheel well inspection' });
  const today = utcDate(0);

  await app.goto(`/aircraft/${id}`);
  const panel = page.getByRole('region', { name: 'Reports' });
  await panel.waitFor();
  await app.snap('reports-aircraft-panel');

  const pdf = await download(page, panel.getByRole('button', { name: 'Status report (PDF)' }), '/report/status');
  assert.equal(pdf.response.status(), 200);
  assert.equal(pdf.response.headers()['content-type'], 'application/pdf');
  assert.equal(pdf.name, `Hangrix_StatusReport_N42RX_${today}.pdf`);
  assert.equal(pdf.bytes.subarray(0, 5).toString(), '%PDF-');

  const csv = await download(page, panel.getByRole('button', { name: 'Status report (CSV)' }), '/report/status.csv');
  assert.equal(csv.response.status(), 200);
  assert.match(csv.response.headers()['content-type'], /^text\/csv/);
  assert.equal(csv.name, `Hangrix_StatusReport_N42RX_${today}.csv`);
  const text = csv.bytes.toString('utf8');
  assert.ok(text.startsWith('Hangrix Status Report\r\nTail Number,N42RX\r\nMake / Model,Beechcraft King Air\r\n'), text);
  assert.match(text, /\r\nSB-1,Wheel well inspection,/);

  // The window goes out as typed; empty fields are left out of the request.
  const form = panel.getByRole('form', { name: 'Due list window' });
  await form.getByLabel('Due on or before').fill(utcDate(30));
  await form.getByLabel('Within hours').fill('50');
  const due = await download(page, form.getByRole('button', { name: 'Download due list' }), '/report/due-list');
  assert.equal(due.response.status(), 200);
  assert.equal(due.response.headers()['content-type'], 'application/pdf');
  const query = new URL(due.response.url()).searchParams;
  assert.equal(query.get('due_before'), utcDate(30));
  assert.equal(query.get('hrs'), '50');
  assert.equal(query.has('ldg'), false);
  assert.equal(due.name, `Hangrix_DueList_N42RX_${today}.pdf`);
  assert.equal(due.bytes.subarray(0, 5).toString(), '%PDF-');

  // Landings must be whole: the browser holds the request back and the form keeps its values.
  await form.getByLabel('Within landings').fill('2.5');
  let asked = false;
  page.on('request', (r) => { if (r.url().includes('/report/due-list')) asked = true; });
  await form.getByRole('button', { name: 'Download due list' }).click();
  assert.equal(await form.getByLabel('Within landings').evaluate((el) => el.validity.valid), false);
  assert.equal(await form.getByLabel('Within hours').inputValue(), '50');
  assert.equal(asked, false);
  assert.deepEqual(app.pageErrors, []);
});

test('a package prints as a single workcard or in full, and the task list prints the workcard of a task', async (t) => {
  const app = await startApp(t);
  const { page } = app;
  const id = await setUp(app);
  const pkg = await post(app, `/api/aircraft/${id}/compliance`, { task_type: 'task', task_no: '05-10/A 2', description: 'A-check', ata_section: '05 CHECKS' });
  await post(app, `/api/tasks/${pkg.id}/children`, { create: { task_no: 'SUB-1', description: 'Wheel wells' } });
  await post(app, `/api/tasks/${pkg.id}/children`, { create: { task_no: 'SUB-2', description: 'Brakes' } });
  const today = utcDate(0);

  await app.goto(`/aircraft/${id}/packages/${pkg.id}`);
  const single = await download(page, page.getByRole('button', { name: 'Print workcard of 05-10/A 2' }), `/api/tasks/${pkg.id}/workcard`);
  assert.equal(single.response.status(), 200);
  assert.equal(single.response.headers()['content-type'], 'application/pdf');
  assert.equal(new URL(single.response.url()).searchParams.get('single'), '1');
  assert.equal(single.name, `Workcard_N42RX_05-10-A_2_${today}.pdf`);
  assert.equal(single.bytes.subarray(0, 5).toString(), '%PDF-');

  const full = await download(page, page.getByRole('button', { name: 'Print package of 05-10/A 2 (3 cards)' }), `/api/tasks/${pkg.id}/workcard`);
  assert.equal(full.response.status(), 200);
  assert.equal(new URL(full.response.url()).searchParams.has('single'), false);
  assert.ok(full.bytes.length > single.bytes.length, 'the package holds more cards than the single card');
  await app.snap('reports-package-print');

  await app.goto(`/aircraft/${id}/tasks`);
  const row = page.locator('table.tasks tbody tr', { hasText: 'SUB-1' });
  await row.waitFor();
  const menu = await openRowMenu(page, 'SUB-1');
  const card = await download(page, menu.getByRole('menuitem', { name: 'Print workcard' }), '/workcard');
  assert.equal(card.response.status(), 200);
  assert.equal(card.name, `Workcard_N42RX_SUB-1_${today}.pdf`);
  assert.deepEqual(app.pageErrors, []);
});
