// Self-registration as the administrator sets it, and the user's own password and sessions.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startApp, registerAndSignIn, signIn } from './support.js';

const CLOSED = 'Registration is closed — ask an administrator for an account';

test('an administrator closes registration: sign-in stops offering it and the register screen says so', async (t) => {
  const app = await startApp(t);
  const { page, context } = app;
  await registerAndSignIn(app, { username: 'root', password: 'root pass 1' });

  // A second window has the form open while the administrator closes registration.
  const other = await context.browser().newContext({ baseURL: app.url });
  const visitor = await other.newPage();
  await visitor.goto('/register');
  await visitor.getByLabel('Username').fill('eve');
  assert.equal(await visitor.getByLabel('Username').getAttribute('maxlength'), '150');
  assert.equal(await visitor.getByLabel('E-mail').getAttribute('maxlength'), '254');
  assert.equal(await visitor.getByLabel('Password').getAttribute('maxlength'), '1024');

  await page.goto('/users');
  const setting = page.getByLabel('Self-registration');
  assert.equal(await setting.inputValue(), 'open');
  await setting.selectOption('closed');
  await page.getByRole('button', { name: 'Save' }).click();
  await page.getByRole('status').filter({ hasText: 'Self-registration is closed' }).waitFor();
  await app.snap('registration-closed-setting');
  assert.equal((await app.api.get('/api/settings')).body.registration, 'closed');

  // The open form's submit is refused, and the screen says why instead of showing the form.
  await visitor.getByLabel('E-mail').fill('eve@example.com');
  await visitor.getByLabel('Password').fill('eve pass 1');
  await visitor.getByRole('button', { name: 'Create account' }).click();
  await visitor.getByRole('status').filter({ hasText: CLOSED }).waitFor();
  assert.equal(await visitor.getByRole('button', { name: 'Create account' }).count(), 0);

  await visitor.goto('/login');
  await visitor.getByText('No account yet? Ask an administrator for one.').waitFor();
  assert.equal(await visitor.getByRole('link', { name: 'Create an account' }).count(), 0);
  await visitor.goto('/register');
  await visitor.getByRole('status').filter({ hasText: CLOSED }).waitFor();
  assert.equal(await visitor.getByLabel('Username').count(), 0);
  assert.equal(await visitor.getByRole('link', { name: 'Sign in' }).count(), 1);

  // Repeated failures: the service's wait is shown and the button rests until it is over.
  await visitor.route('**/api/auth/login', (route) => route.fulfill({
    status: 429,
    headers: { 'Retry-After': '2' },
    contentType: 'application/json',
    body: JSON.stringify({ error: 'Too many failed sign-ins; try again in 2 seconds' }),
  }));
  await visitor.goto('/login');
  await visitor.getByLabel('Username').fill('root');
  await visitor.getByLabel('Password').fill('guess');
  await visitor.getByLabel('Password').press('Enter');
  await visitor.getByRole('alert').filter({ hasText: 'Too many failed sign-ins; try again in 2 seconds' }).waitFor();
  const signInButton = visitor.getByRole('button', { name: 'Sign in' });
  assert.equal(await signInButton.isDisabled(), true);
  assert.equal(await visitor.getByLabel('Password').inputValue(), 'guess');
  await visitor.waitForFunction(() => !document.querySelector('button[type=submit]').disabled, null, { timeout: 5000 });
  await other.close();

  assert.deepEqual(app.pageErrors, []);
});

test('registration fixed by the server environment is shown but cannot be changed', async (t) => {
  const app = await startApp(t, { env: { HANGRIX_REGISTRATION: 'closed' } });
  const { page } = app;
  // The first account is always possible.
  await registerAndSignIn(app, { username: 'root', password: 'root pass 1' });
  await page.goto('/users');
  const setting = page.getByLabel('Self-registration');
  await page.getByText('Fixed by HANGRIX_REGISTRATION').waitFor();
  assert.equal(await setting.inputValue(), 'closed');
  assert.equal(await setting.isDisabled(), true);
  assert.equal(await page.getByRole('button', { name: 'Save' }).count(), 0);
  assert.deepEqual(app.pageErrors, []);
});

test('a user changes their password and signs in with it; signing out everywhere ends every session', async (t) => {
  const app = await startApp(t);
  const { page, context } = app;
  await app.api.post('/api/auth/register', { username: 'root', email: 'root@example.com', password: 'root pass 1' });
  await registerAndSignIn(app, { username: 'tina', password: 'old pass 1' });
  await page.getByRole('navigation', { name: 'Main' }).getByRole('link', { name: 'My account' }).click();
  await page.waitForURL('**/account');

  await page.getByRole('button', { name: 'Change password' }).click();
  const dialog = page.getByRole('dialog', { name: 'Change password' });
  const errorOf = (label) => dialog.locator('.field', { has: page.getByLabel(label, { exact: true }) }).locator('.field-error');
  await dialog.getByLabel('Current password').fill('old pass 1');
  await dialog.getByLabel('New password', { exact: true }).fill('new pass 2');
  await dialog.getByLabel('Confirm new password').fill('new pass 3');
  await dialog.getByRole('button', { name: 'Change password' }).click();
  await errorOf('Confirm new password').filter({ hasText: 'The new passwords do not match' }).waitFor();

  await dialog.getByLabel('Current password').fill('wrong');
  await dialog.getByLabel('Confirm new password').fill('new pass 2');
  await dialog.getByRole('button', { name: 'Change password' }).click();
  await errorOf('Current password').filter({ hasText: 'Current password is wrong' }).waitFor();
  assert.equal(await dialog.getByLabel('New password', { exact: true }).inputValue(), 'new pass 2');
  await app.snap('change-password-refused');

  await dialog.getByLabel('Current password').fill('old pass 1');
  await dialog.getByRole('button', { name: 'Change password' }).click();
  await page.getByRole('status').filter({ hasText: 'Password changed.' }).waitFor();
  // This session goes on.
  assert.equal((await app.api.get('/api/auth/me')).body.username, 'tina');

  await page.getByRole('button', { name: 'Sign out', exact: true }).click();
  await page.waitForURL('**/login');
  await page.getByLabel('Username').fill('tina');
  await page.getByLabel('Password').fill('old pass 1');
  await page.getByLabel('Password').press('Enter');
  await page.getByText('Invalid credentials').waitFor();
  await signIn(app, 'tina', 'new pass 2');

  // A second device, then sign out everywhere from this one.
  const other = await context.browser().newContext({ baseURL: app.url });
  assert.equal((await other.request.post('/api/auth/login', { data: { username: 'tina', password: 'new pass 2' } })).status(), 200);
  await page.goto('/account');
  await page.getByRole('button', { name: 'Sign out everywhere' }).click();
  const confirm = page.getByRole('dialog', { name: 'Sign out everywhere?' });
  await confirm.getByText('every device where you are signed in, including this one').waitFor();
  await app.snap('sign-out-everywhere-confirm');
  await confirm.getByRole('button', { name: 'Sign out everywhere' }).click();
  await page.waitForURL('**/login');
  await page.getByText('You are signed out on every device.').waitFor();
  assert.equal((await app.api.get('/api/auth/me')).status, 401);
  assert.equal((await other.request.get('/api/auth/me')).status(), 401);
  await other.close();

  assert.deepEqual(app.pageErrors, []);
});

test('an administrator resets a technician’s password: their sessions end and the new one signs in', async (t) => {
  const app = await startApp(t);
  const { page, context } = app;
  await registerAndSignIn(app, { username: 'root', password: 'root pass 1' });
  assert.equal((await app.api.post('/api/users', { username: 'tina', email: 'tina@example.com', password: 'old pass 1', role: 'technician' })).status, 201);
  const tina = await context.browser().newContext({ baseURL: app.url });
  t.after(() => tina.close());
  assert.equal((await tina.request.post('/api/auth/login', { data: { username: 'tina', password: 'old pass 1' } })).status(), 200);

  await page.getByRole('navigation', { name: 'Main' }).getByRole('link', { name: 'Users' }).click();
  await page.waitForURL('**/users');
  // No reset of one's own password here: that needs the current one, under My account.
  assert.equal(await page.getByRole('button', { name: 'Reset password of root' }).count(), 0);
  await page.getByRole('button', { name: 'Reset password of tina' }).click();
  const dialog = page.getByRole('dialog', { name: 'Reset the password of “tina”' });
  await dialog.getByLabel('New password', { exact: true }).fill('new pass 2');
  await dialog.getByLabel('Confirm new password').fill('new pass 3');
  await dialog.getByRole('button', { name: 'Reset password' }).click();
  await dialog.getByText('The new passwords do not match').waitFor();
  await dialog.getByLabel('Confirm new password').fill('new pass 2');
  await dialog.getByRole('button', { name: 'Reset password' }).click();
  await page.getByRole('status').filter({ hasText: 'The password of “tina” was reset' }).waitFor();

  assert.equal((await tina.request.get('/api/auth/me')).status(), 401);
  assert.equal((await tina.request.post('/api/auth/login', { data: { username: 'tina', password: 'old pass 1' } })).status(), 401);
  assert.equal((await tina.request.post('/api/auth/login', { data: { username: 'tina', password: 'new pass 2' } })).status(), 200);
  assert.equal((await app.api.get('/api/auth/me')).body.username, 'root');
  assert.deepEqual(app.pageErrors, []);
});
