// The top bar's search finds aircraft by tail number and by make and model.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startApp, registerAndSignIn } from './support.js';

test('a tail number typed in the top bar finds its aircraft, which opens from the result', async (t) => {
  const app = await startApp(t);
  const { page } = app;
  await registerAndSignIn(app, { username: 'dom' });
  const made = await app.api.post('/api/aircraft', { tail_number: 'N779HX', make: 'Cessna', model: '172S' });
  await app.api.post('/api/aircraft', { tail_number: 'N1OTHER', make: 'Piper' });

  await app.goto('/dashboard');
  const box = page.getByRole('banner').getByRole('searchbox', { name: 'Search the fleet' });
  await box.fill('N779HX');
  await box.press('Enter');
  const found = page.getByRole('region', { name: 'Aircraft' });
  await found.getByRole('heading', { name: 'Aircraft (1)' }).waitFor();
  await page.getByText('1 result', { exact: true }).waitFor();

  // Make and model together find it too.
  await page.getByLabel('Search for').fill('cessna 172');
  await page.getByRole('button', { name: 'Search', exact: true }).click();
  await found.getByText('172S').waitFor();
  await found.getByRole('link', { name: 'N779HX' }).click();
  await page.waitForURL(`**/aircraft/${made.body.id}`);
  assert.deepEqual(app.pageErrors, []);
});
