// Sign-in, registration, the frame and the administrator's user management, as a user sees them.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startApp, registerAndSignIn } from './support.js';

async function registerThroughScreen(page, username, email, password) {
  await page.goto('/register');
  await page.getByLabel('Username').fill(username);
  await page.getByLabel('E-mail').fill(email);
  await page.getByLabel('Password').fill(password);
  await page.getByLabel('Password').press('Enter');
}

test('first registration becomes administrator, the second a technician who cannot open user management', async (t) => {
  const app = await startApp(t);
  const { page } = app;

  await app.goto('/');
  await page.waitForURL('**/login');
  await page.getByRole('link', { name: 'Create an account' }).click();
  await page.waitForURL('**/register');
  await app.snap('register');

  await registerThroughScreen(page, 'alice', 'alice@example.com', 'alice pass 1');
  await page.waitForURL('**/login?username=alice');
  const adminNotice = page.getByRole('status');
  await assert.doesNotReject(adminNotice.filter({ hasText: 'first account, so it is the administrator' }).waitFor());
  assert.equal(await page.getByLabel('Username').inputValue(), 'alice');
  await app.snap('login-after-first-registration');

  // A wrong password keeps the values and says why.
  await page.getByLabel('Password').fill('wrong');
  await page.getByLabel('Password').press('Enter');
  await page.getByText('Invalid credentials').waitFor();
  assert.equal(await page.getByLabel('Username').inputValue(), 'alice');
  await app.snap('login-refused');

  await page.getByLabel('Password').fill('alice pass 1');
  await page.getByLabel('Password').press('Enter');
  await page.waitForURL('**/dashboard');
  const banner = page.getByRole('banner');
  await banner.getByText('Administrator').waitFor();
  assert.equal(await page.getByRole('navigation', { name: 'Main' }).getByRole('link', { name: 'Users' }).count(), 1);

  await page.getByRole('button', { name: 'Sign out' }).click();
  await page.waitForURL('**/login');
  await page.getByText('You are signed out.').waitFor();

  // A taken name is refused beside the field, and the form keeps what was typed.
  await registerThroughScreen(page, 'alice', 'other@example.com', 'x');
  const usernameError = page.locator('.field', { has: page.getByLabel('Username') }).locator('.field-error');
  await usernameError.filter({ hasText: 'Username already exists' }).waitFor();
  assert.equal(await page.getByLabel('E-mail').inputValue(), 'other@example.com');
  await app.snap('register-refused');

  await registerThroughScreen(page, 'bob', 'bob@example.com', 'bob pass 1');
  await page.getByRole('status').filter({ hasText: 'created as a technician' }).waitFor();
  await page.getByLabel('Password').fill('bob pass 1');
  await page.getByRole('button', { name: 'Sign in' }).click();
  await page.waitForURL('**/dashboard');
  await page.getByRole('banner').getByText('Technician').waitFor();
  assert.equal(await page.getByRole('navigation', { name: 'Main' }).getByRole('link', { name: 'Users' }).count(), 0);
  await page.getByRole('navigation', { name: 'Main' }).getByRole('link', { name: 'My account' }).click();
  await page.waitForURL('**/account');
  await page.getByRole('definition').filter({ hasText: 'bob@example.com' }).waitFor();
  await app.snap('technician-account');

  await page.goto('/users');
  await page.getByRole('alert').filter({ hasText: 'Admin access required' }).waitFor();
  assert.equal(await page.getByRole('table').count(), 0);
  assert.equal((await app.api.get('/api/users')).status, 403);
  await app.snap('technician-users-refused');

  assert.deepEqual(app.pageErrors, []);
});

test('the administrator creates, changes and deletes users', async (t) => {
  const app = await startApp(t);
  const { page } = app;
  assert.equal(await registerAndSignIn(app, { username: 'root', password: 'root pass 1' }), 'admin');
  await page.waitForURL('**/dashboard');
  await page.getByRole('navigation', { name: 'Main' }).getByRole('link', { name: 'Users' }).click();
  await page.waitForURL('**/users');
  const table = page.getByRole('table');
  const rowOf = (name) => table.getByRole('row').filter({ hasText: `${name}@` });
  await rowOf('root').getByText('(you)').waitFor();

  // Create an administrator.
  await page.getByRole('button', { name: 'New user' }).click();
  let dialog = page.getByRole('dialog', { name: 'New user' });
  await dialog.getByLabel('Username').fill('carol');
  await dialog.getByLabel('E-mail').fill('carol@example.com');
  await dialog.getByLabel('Password').fill('carol pass 1');
  await dialog.getByLabel('Role').selectOption({ label: 'Administrator' });
  // While the service works, the button says so and cannot be pressed again.
  let release;
  const held = new Promise((resolve) => { release = resolve; });
  await page.route('**/api/users', async (route) => {
    if (route.request().method() === 'POST') await held;
    await route.continue();
  });
  await dialog.getByRole('button', { name: 'Create user' }).click();
  const busy = dialog.getByRole('button', { name: 'Creating…' });
  await busy.waitFor();
  assert.equal(await busy.isDisabled(), true);
  await app.snap('create-busy');
  release();
  await page.getByRole('status').filter({ hasText: 'User “carol” created.' }).waitFor();
  await page.unroute('**/api/users');
  await rowOf('carol').getByText('Administrator').waitFor();
  await app.snap('users-list');

  // A duplicate e-mail keeps the dialog open, the values in place and the refusal beside the field.
  await page.getByRole('button', { name: 'New user' }).click();
  dialog = page.getByRole('dialog', { name: 'New user' });
  await dialog.getByLabel('Username').fill('dave');
  await dialog.getByLabel('E-mail').fill('carol@example.com');
  await dialog.getByLabel('Password').fill('dave pass 1');
  await dialog.getByLabel('Password').press('Enter');
  const emailError = dialog.locator('.field', { has: page.getByLabel('E-mail') }).locator('.field-error');
  await emailError.filter({ hasText: 'Email already exists' }).waitFor();
  assert.equal(await dialog.getByLabel('Username').inputValue(), 'dave');
  await app.snap('create-refused');
  await page.keyboard.press('Escape');
  await dialog.waitFor({ state: 'detached' });
  assert.equal(await rowOf('dave').count(), 0);

  // Change carol's role, e-mail and password.
  await page.getByRole('button', { name: 'Edit carol' }).click();
  dialog = page.getByRole('dialog', { name: 'Edit user “carol”' });
  await dialog.getByLabel('Role').selectOption('technician');
  await dialog.getByLabel('E-mail').fill('carol@hangar.example');
  await dialog.getByLabel('New password').fill('carol pass 2');
  await app.snap('edit-dialog');
  await dialog.getByRole('button', { name: 'Save changes' }).click();
  await page.getByRole('status').filter({ hasText: 'User “carol” updated.' }).waitFor();
  await table.getByRole('row').filter({ hasText: 'carol@hangar.example' }).getByText('Technician').waitFor();
  const users = (await app.api.get('/api/users')).body;
  assert.deepEqual(users.map((u) => [u.username, u.email, u.role]),
    [['carol', 'carol@hangar.example', 'technician'], ['root', 'root@example.com', 'admin']]);
  const carolLogin = await fetch(`${app.url}/api/auth/login`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ username: 'carol', password: 'carol pass 2' }),
  });
  assert.equal(carolLogin.status, 200);

  // The service's refusal of a self-demotion shows beside the role.
  await page.getByRole('button', { name: 'Edit root' }).click();
  dialog = page.getByRole('dialog', { name: 'Edit user “root”' });
  await dialog.getByLabel('Role').selectOption('technician');
  await dialog.getByRole('button', { name: 'Save changes' }).click();
  const roleError = dialog.locator('.field', { has: page.getByLabel('Role') }).locator('.field-error');
  await roleError.filter({ hasText: 'You cannot remove your own admin role' }).waitFor();
  await dialog.getByRole('button', { name: 'Cancel' }).click();
  await dialog.waitFor({ state: 'detached' });

  // Deleting asks first, naming the user.
  await page.getByRole('button', { name: 'Delete carol' }).click();
  dialog = page.getByRole('dialog', { name: 'Delete user “carol”?' });
  await dialog.getByText('“carol” (carol@hangar.example) will no longer be able to sign in').waitFor();
  await app.snap('delete-confirm');
  await dialog.getByRole('button', { name: 'Delete carol' }).click();
  await page.getByRole('status').filter({ hasText: 'User “carol” deleted.' }).waitFor();
  assert.equal(await table.getByRole('row').filter({ hasText: 'carol' }).count(), 0);

  await page.getByRole('button', { name: 'Delete root' }).click();
  dialog = page.getByRole('dialog', { name: 'Delete user “root”?' });
  await dialog.getByRole('button', { name: 'Delete root' }).click();
  await dialog.getByRole('alert').filter({ hasText: 'You cannot delete your own account' }).waitFor();
  await dialog.getByRole('button', { name: 'Cancel' }).click();

  assert.deepEqual(app.pageErrors, []);
});

test('sign-out ends the session, and signing in again returns to the screen asked for', async (t) => {
  const app = await startApp(t);
  const { page } = app;
  await registerAndSignIn(app, { username: 'root', password: 'root pass 1' });
  await page.waitForURL('**/dashboard');

  await page.getByRole('button', { name: 'Sign out' }).click();
  await page.waitForURL('**/login');
  assert.equal((await app.api.get('/api/auth/me')).status, 401);

  // Back and a typed address both land on sign-in now.
  await page.goBack();
  await page.waitForURL(/\/login\?next=%2Fdashboard$/);
  await page.goto('/account');
  await page.waitForURL(/\/login\?next=%2Faccount$/);
  await page.getByLabel('Username').fill('root');
  await page.getByLabel('Password').fill('root pass 1');
  await page.getByLabel('Password').press('Enter');
  await page.waitForURL('**/account');
  await page.getByRole('definition').filter({ hasText: 'Administrator' }).waitFor();

  // A session that ends behind the page's back sends the user to sign in on the next request.
  await page.getByRole('navigation', { name: 'Main' }).getByRole('link', { name: 'Users' }).click();
  await page.getByRole('button', { name: 'Edit root' }).waitFor();
  await app.api.post('/api/auth/logout');
  await page.getByRole('button', { name: 'Edit root' }).click();
  const dialog = page.getByRole('dialog', { name: 'Edit user “root”' });
  await dialog.getByLabel('E-mail').fill('root@elsewhere.example');
  await dialog.getByRole('button', { name: 'Save changes' }).click();
  await page.waitForURL(/\/login\?next=%2Fusers$/);
  await page.getByText('Your session has ended. Sign in again.').waitFor();

  // The address to return to never leads off this site.
  await page.goto(`/login?next=${encodeURIComponent('//evil.example/x')}`);
  await page.getByLabel('Username').fill('root');
  await page.getByLabel('Password').fill('root pass 1');
  await page.getByRole('button', { name: 'Sign in' }).click();
  await page.waitForURL(`${app.url}/dashboard`);
  assert.deepEqual(app.pageErrors, []);
});
