// Accessibility and fit: axe-core finds nothing serious or critical on the main screens (wide and
// on a phone), every screen has its main landmark and a skip link, and no screen is wider than
// a 390 px phone.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startApp, registerAndSignIn, axeFindings, openRowMenu } from './support.js';

function utcDate(daysFromToday) {
  const d = new Date();
  d.setUTCDate(d.getUTCDate() + daysFromToday);
  return d.toISOString().slice(0, 10);
}

// One aircraft with inspections, tasks, a part and an event in every state the screens show.
async function smallFleet(app) {
  await registerAndSignIn(app, { username: 'dom' });
  const made = await app.api.post('/api/aircraft', { tail_number: 'N390P', make: 'Cessna', model: '208', total_time: 500 });
  const id = made.body.id;
  const ok = (answer) => assert.ok(answer.status < 300, JSON.stringify(answer.body));
  for (const [type, days] of [['Annual', -3], ['Phase 1', 12], ['Phase 2', 200]]) {
    ok(await app.api.post(`/api/aircraft/${id}/inspections`, { inspection_type: type, interval_days: 365, due_date: utcDate(days) }));
  }
  ok(await app.api.post(`/api/aircraft/${id}/inspections`, { inspection_type: 'Placard check' }));
  for (const [no, days] of [['32-10-01', -2], ['32-10-02', 30], ['32-10-03', 300]]) {
    ok(await app.api.post(`/api/aircraft/${id}/compliance`, { task_type: 'task', task_no: no, description: `Inspect gear ${no}`, interval_mos: 12, due_date_est: utcDate(days) }));
  }
  ok(await app.api.post(`/api/aircraft/${id}/compliance`, { task_type: 'task', task_no: '32-10-04', description: 'Inspect gear, no due point' }));
  ok(await app.api.post(`/api/aircraft/${id}/parts`, { task_no: 'P-1', description: 'Starter', part_number: 'PN-1', part_serial: 'SN-1' }));
  ok(await app.api.post(`/api/aircraft/${id}/events`, { event_type: 'Repair', description: 'Door seal replaced', date_performed: utcDate(0) }));
  const pkg = await app.api.post(`/api/aircraft/${id}/compliance`, { task_type: 'task', task_no: '05-20-00', description: 'Phase inspection package' });
  ok(pkg);
  ok(await app.api.post(`/api/tasks/${pkg.body.id}/children`, { create: { task_no: '05-20-01', description: 'Inspect the main landing gear actuators and their fittings' } }));
  return { id, pkg: pkg.body.id };
}

const screens = ({ id, pkg }) => [
  '/dashboard', '/aircraft', `/aircraft/${id}`, `/aircraft/${id}/tasks`, `/aircraft/${id}/parts`, `/aircraft/${id}/packages/${pkg}`,
  '/fleet/tasks', '/fleet/inspections', '/search?q=gear', '/import', '/account', '/users', '/backup', `/aircraft/${id}/edit`,
];

// A screen is ready when its heading is there and nothing is loading any more.
async function open(page, path) {
  await page.goto(path);
  await page.locator('main h1').first().waitFor();
  await page.waitForFunction(() => !document.querySelector('[aria-busy="true"]'));
  await page.evaluate(() => new Promise((ok) => requestAnimationFrame(() => setTimeout(ok, 50))));
}

test('axe finds nothing serious or critical on the main screens, wide and on a phone', async (t) => {
  const app = await startApp(t);
  const { page } = app;
  const fleet = await smallFleet(app);
  const { id } = fleet;
  for (const size of [{ width: 1440, height: 900 }, { width: 390, height: 844 }]) {
    await page.setViewportSize(size);
    for (const path of screens(fleet)) {
      await open(page, path);
      assert.deepEqual(await axeFindings(page), [], `${path} at ${size.width} px`);
      assert.equal(await page.getByRole('main').count(), 1, `${path}: one main landmark`);
    }
  }
  // The open actions menu and the sign-off dialog too.
  await page.setViewportSize({ width: 1440, height: 900 });
  await open(page, `/aircraft/${id}/tasks`);
  await openRowMenu(page, '32-10-01');
  assert.deepEqual(await axeFindings(page), [], 'actions menu');
  await page.getByRole('menuitem', { name: 'Sign off' }).click();
  await page.getByRole('dialog').waitFor();
  assert.deepEqual(await axeFindings(page), [], 'sign-off dialog');

  // Signed out: the sign-in screen has its landmark and no finding.
  await app.api.post('/api/auth/logout');
  await page.goto('/login');
  await page.getByLabel('Username').waitFor();
  assert.deepEqual(await axeFindings(page), [], '/login');
  assert.equal(await page.getByRole('main').count(), 1);
  assert.deepEqual(app.pageErrors, []);
});

test('the skip link leads past the top bar, and no screen is wider than a 390 px phone', async (t) => {
  const app = await startApp(t);
  const { page } = app;
  const fleet = await smallFleet(app);
  await open(page, '/aircraft');
  // The first stop of the page, hidden until it has the focus.
  const skip = page.getByRole('link', { name: 'Skip to content' });
  assert.equal(await page.evaluate(() => document.querySelector('a[href]') === document.querySelector('.skip-link')), true);
  await skip.focus();
  assert.ok((await skip.boundingBox()).y >= 0, 'shown when focused');
  await page.keyboard.press('Enter');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'main');

  await page.setViewportSize({ width: 390, height: 844 });
  for (const path of screens(fleet)) {
    await open(page, path);
    const wide = await page.evaluate(() => document.documentElement.scrollWidth);
    assert.ok(wide <= 390, `${path} is ${wide} px wide`);
  }
  await app.snap('phone-tasks');
  assert.deepEqual(app.pageErrors, []);
});
