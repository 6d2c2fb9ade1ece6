// A technician on a 390 × 844 phone: the top bar folds into a menu that holds sign-out, the task
// is found by the list's filter, signed off through its row's menu in a dialog that fits, and
// the page never scrolls sideways.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startApp, registerAndSignIn, signIn } from './support.js';

const PHONE = { width: 390, height: 844 };

async function fitsPhone(page, what) {
  const wide = await page.evaluate(() => document.documentElement.scrollWidth);
  assert.ok(wide <= PHONE.width, `${what} is ${wide} px wide`);
}

test('a technician finds a task on a phone and signs it off', async (t) => {
  const app = await startApp(t);
  const { page } = app;
  await registerAndSignIn(app, { username: 'dom' });
  const made = await app.api.post('/api/aircraft', { tail_number: 'N390T', total_time: 2000 });
  const id = made.body.id;
  for (let n = 1; n <= 40; n++) {
    const answer = await app.api.post(`/api/aircraft/${id}/compliance`, {
      task_type: 'task', task_no: `32-${String(n).padStart(2, '0')}`, description: n === 27 ? 'Brake wear check' : `Gear item ${n}`, interval_hrs: 100, due_hrs: n === 27 ? 1990 : 2000 + n * 10,
    });
    assert.equal(answer.status, 201, JSON.stringify(answer.body));
  }
  assert.equal((await app.api.post('/api/users', { username: 'tess', email: 'tess@example.com', password: 'tess pass 1' })).status, 201);
  await app.api.post('/api/auth/logout');
  await signIn(app, 'tess', 'tess pass 1');

  await page.setViewportSize(PHONE);
  await page.goto('/aircraft');
  await page.getByRole('heading', { name: 'Fleet' }).waitFor();
  await fitsPhone(page, 'the fleet list');
  // The bar's links and sign-out wait behind "Menu".
  const signOut = page.getByRole('button', { name: 'Sign out' });
  assert.equal(await signOut.isVisible(), false);
  const menu = page.getByRole('button', { name: 'Menu' });
  await menu.click();
  assert.equal(await menu.getAttribute('aria-expanded'), 'true');
  await signOut.waitFor();
  const box = await signOut.boundingBox();
  assert.ok(box.x >= 0 && box.x + box.width <= PHONE.width, 'sign-out is on the screen');
  await page.getByRole('navigation', { name: 'Main' }).getByRole('link', { name: 'Fleet', exact: true }).click();
  assert.equal(await signOut.isVisible(), false, 'the menu folds again after a choice');

  await page.getByRole('link', { name: 'N390T' }).click();
  await page.getByRole('link', { name: 'Tasks', exact: true }).first().click();
  await page.waitForURL(`**/aircraft/${id}/tasks`);
  await page.getByRole('main').getByLabel('Search', { exact: true }).fill('brake');
  const rows = page.locator('table.tasks tbody tr[data-key]');
  await rows.filter({ hasText: 'Gear item 1' }).first().waitFor({ state: 'detached' });
  assert.equal(await rows.count(), 1);
  await fitsPhone(page, 'the task list');
  // Stacked: the row shows its status and its one actions button within the screen.
  const row = rows.first();
  assert.equal(await row.locator('.status').textContent(), 'Overdue');
  const actions = row.getByRole('button', { name: 'Actions for 32-27' });
  const at = await actions.boundingBox();
  assert.ok(at.x + at.width <= PHONE.width);
  await app.snap('phone-task-found');

  await actions.click();
  await page.getByRole('menuitem', { name: 'Sign off' }).click();
  const dialog = page.getByRole('dialog', { name: 'Sign off 32-27' });
  await dialog.waitFor();
  const size = await dialog.boundingBox();
  assert.ok(size.x >= 0 && size.x + size.width <= PHONE.width && size.height <= PHONE.height, `the dialog fits: ${JSON.stringify(size)}`);
  assert.equal(await dialog.getByLabel('Signed off by').inputValue(), 'tess');
  await dialog.getByLabel('Airframe hours').fill('2005');
  await app.snap('phone-signoff-dialog');
  await dialog.getByRole('button', { name: 'Sign off' }).click();
  await page.getByRole('status').filter({ hasText: '32-27 signed off. Next due: 2,105.0 h.' }).waitFor();
  assert.equal(await row.locator('.status').textContent(), 'Due soon');
  assert.equal(await page.evaluate(() => document.activeElement.getAttribute('aria-label')), 'Actions for 32-27');
  await fitsPhone(page, 'the task list after the sign-off');
  assert.deepEqual(app.pageErrors, []);
});
