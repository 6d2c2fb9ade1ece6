// The forecast as a user sees it: the fleet timeline, one item's explanation, and a planned
// visit made into a package.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startApp, registerAndSignIn } from './support.js';

function utcDate(daysFromToday) {
  const d = new Date();
  d.setUTCDate(d.getUTCDate() + daysFromToday);
  return d.toISOString().slice(0, 10);
}

test('fleet forecast: an item explained, then a visit planned into a package', async (t) => {
  const app = await startApp(t);
  const { page } = app;
  await registerAndSignIn(app, { username: 'dom' });
  const made = await app.api.post('/api/aircraft', { tail_number: 'N19', total_time: 900 });
  assert.equal(made.status, 201);
  const id = made.body.id;
  // Three logged events ten days apart and today's times: 2 h a day.
  for (const [days, hours] of [[-30, 940], [-20, 960], [-10, 980]]) {
    const e = await app.api.post(`/api/aircraft/${id}/events`, { event_type: 'Flight log', description: 'Hours', date_performed: utcDate(days), airframe_time: hours });
    assert.equal(e.status, 201, JSON.stringify(e.body));
  }
  const times = await app.context.request.patch(`/api/aircraft/${id}/times`, { data: { total_time: 1000 } });
  assert.equal(times.status(), 200);
  const task = await app.api.post(`/api/aircraft/${id}/compliance`, { task_type: 'sb', task_no: 'SB 19', description: 'Prop governor', interval_hrs: 100, due_hrs: 1050 });
  assert.equal(task.status, 201, JSON.stringify(task.body));

  await app.goto('/forecast');
  await page.getByRole('heading', { name: 'Fleet forecast' }).waitFor();
  const dot = page.locator(`circle[data-item="task-${task.body.id}"]`);
  await dot.waitFor();
  await dot.click();
  const dialog = page.getByRole('dialog');
  await dialog.waitFor();
  const text = await dialog.locator('.explanation').textContent();
  // 50 h to go at 2 h a day: 25 days.
  assert.match(text, /^Due at 1,050\.0 h \(every 100 h\); 50\.0 h to go from 1,000\.0 h today\. At 2\.00 h\/day over the last 90 days that is about /);
  assert.ok(text.includes(utcDate(25)), text);
  await dialog.getByRole('button', { name: 'Close' }).click();

  await page.locator('table.forecast-list a', { hasText: 'N19' }).first().click();
  await page.waitForURL(`**/aircraft/${id}/forecast`);
  await page.getByRole('heading', { name: 'Forecast — N19' }).waitFor();
  // A planned rate takes the measured one's place.
  await page.getByLabel('Hours per day', { exact: true }).fill('5');
  await page.getByRole('button', { name: 'Save plan' }).click();
  await page.getByText('Planned utilisation saved.').waitFor();
  await page.getByText('5 h/day, — landings/day (planned)').waitFor();
  await page.locator('table.forecast-list tr', { hasText: 'SB 19' }).getByRole('button', { name: 'Why?' }).click();
  await page.getByRole('dialog').getByText(`At the planned 5.00 h/day that is about ${utcDate(10)}`, { exact: false }).waitFor();
  await page.getByRole('dialog').getByRole('button', { name: 'Close' }).click();

  await page.getByLabel('Visit date').fill(utcDate(30));
  await page.getByRole('button', { name: 'Find items' }).click();
  await page.getByText('1 item fall due by the visit').waitFor();
  await page.getByRole('button', { name: 'Create package' }).click();
  await page.getByText(/Package VISIT .* created with 1 items/).waitFor();
  await page.getByRole('link', { name: 'Open the package' }).click();
  await page.waitForURL(`**/aircraft/${id}/packages/**`);
  await page.getByText('SB 19').first().waitFor();

  // The task list explains the same due point.
  await app.goto(`/aircraft/${id}/tasks`);
  await page.getByRole('button', { name: 'Why is SB 19 due then?' }).click();
  await page.getByRole('dialog').getByText('Due at 1,050.0 h (every 100 h)', { exact: false }).waitFor();
});
