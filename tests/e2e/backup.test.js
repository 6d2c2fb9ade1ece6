// The backup panel: the schedule, "Back up now" and its outcome, Google Drive's state.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startApp, registerAndSignIn, signIn } from './support.js';

test('an administrator changes the schedule, backs up now and sees "ok" with the time', async (t) => {
  const app = await startApp(t);
  const { page } = app;
  await registerAndSignIn(app, { username: 'root', password: 'root pass 1' });

  await page.getByRole('navigation', { name: 'Main' }).getByRole('link', { name: 'Backups' }).click();
  await page.waitForURL('**/backup');
  const last = page.getByRole('region', { name: 'Last backup' });
  await last.getByText('Never').waitFor();
  await last.getByText('No backup has run yet').waitFor();
  const schedule = page.getByRole('region', { name: 'Daily backup' });
  await schedule.getByText('Off', { exact: true }).waitFor();
  await page.getByRole('region', { name: 'Google Drive' }).getByText('Not set up').waitFor();
  await app.snap('backup-initial');

  // A schedule without a time is refused beside the field, and nothing is stored.
  await page.getByLabel('Back up every day').check();
  await page.getByLabel('Time of the daily backup').fill('');
  await page.getByRole('button', { name: 'Save schedule' }).click();
  await page.getByText('Enter the time of day for the daily backup').waitFor();
  assert.equal((await app.api.get('/api/backup/status')).body.enabled, false);

  await page.getByLabel('Time of the daily backup').fill('02:30');
  await page.getByRole('button', { name: 'Save schedule' }).click();
  await page.getByRole('status').filter({ hasText: 'a backup runs every day at 02:30' }).waitFor();
  await schedule.getByText('Every day at 02:30', { exact: true }).waitFor();
  let s = (await app.api.get('/api/backup/status')).body;
  assert.equal(s.enabled, true);
  assert.equal(s.hour, 2);
  assert.equal(s.minute, 30);

  // The running state shows while the cycle works, then its outcome.
  await page.getByRole('button', { name: 'Back up now' }).click();
  await page.getByRole('status').filter({ hasText: /Starting the backup|Backup running/ }).waitFor();
  await page.getByRole('status').filter({ hasText: 'Backup finished: ok' }).waitFor({ timeout: 60_000 });
  s = (await app.api.get('/api/backup/status')).body;
  assert.equal(s.last_status, 'ok');
  const shown = s.last_backup.replace('T', ' ').replace(/\.\d+$/, '');
  assert.match(shown, /^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d$/);
  await last.locator('.status', { hasText: 'ok' }).waitFor();
  await last.getByText(shown, { exact: true }).waitFor();
  await page.getByRole('button', { name: 'Back up now' }).waitFor();
  assert.equal(await page.getByRole('button', { name: 'Back up now' }).isEnabled(), true);
  const archives = readdirSync(join(app.server.dataDir, 'backups')).filter((n) => /^Hangrix_backup_.*\.zip$/.test(n));
  assert.equal(archives.length, 1);
  // The schedule survived the cycle's write of its outcome.
  assert.equal(s.enabled, true);
  await app.snap('backup-done');

  // After a reload the panel shows what is stored.
  await page.reload();
  await last.locator('.status', { hasText: 'ok' }).waitFor();
  await last.getByText(shown, { exact: true }).waitFor();
  assert.equal(await page.getByLabel('Time of the daily backup').inputValue(), '02:30');
  assert.equal(await page.getByLabel('Back up every day').isChecked(), true);

  assert.deepEqual(app.pageErrors, []);
});

test('"Connect Google Drive" explains a missing client file; technicians see the schedule read-only', async (t) => {
  const app = await startApp(t);
  const { page } = app;
  await registerAndSignIn(app, { username: 'root', password: 'root pass 1' });
  await app.api.post('/api/backup/config', { enabled: true, hour: 6, minute: 5 });

  await app.goto('/backup');
  const drive = page.getByRole('region', { name: 'Google Drive' });
  await drive.getByRole('button', { name: 'Connect Google Drive' }).click();
  const refusal = drive.getByRole('alert').filter({ hasText: 'Google Drive was not connected' });
  await refusal.waitFor();
  assert.match(await refusal.textContent(), /place it in Hangrix's data folder under the name gdrive_client\.json/);
  assert.equal((await refusal.textContent()).includes(app.server.dataDir), false);
  assert.equal(existsSync(join(app.server.dataDir, 'gdrive_token.json')), false);

  // A client file that is not one: the panel shows it present, and the refusal names it.
  writeFileSync(join(app.server.dataDir, 'gdrive_client.json'), '{"other": {}}');
  await page.reload();
  await drive.getByText('Present (gdrive_client.json)').waitFor();
  await drive.getByText('Not authorised yet').waitFor();
  await drive.getByRole('button', { name: 'Connect Google Drive' }).click();
  await drive.getByRole('alert').filter({ hasText: 'is not an OAuth client file for a desktop application' }).waitFor();
  await app.snap('backup-drive-refused');

  await page.getByRole('button', { name: 'Sign out' }).click();
  await page.waitForURL('**/login');
  await app.api.post('/api/auth/logout');
  const registered = await app.api.post('/api/auth/register', { username: 'tech', email: 'tech@example.com', password: 'tech pass 1' });
  assert.equal(registered.status, 201);
  await signIn(app, 'tech', 'tech pass 1');
  await app.goto('/backup');
  await page.getByRole('region', { name: 'Daily backup' }).getByText('Every day at 06:05', { exact: true }).waitFor();
  await page.getByText('Only an administrator can change the schedule.').waitFor();
  assert.equal(await page.getByRole('button', { name: 'Save schedule' }).count(), 0);
  assert.equal((await app.api.post('/api/backup/config', { enabled: false })).status, 403);

  assert.deepEqual(app.pageErrors, []);
});

test('an administrator checks a backup, confirms, and the fleet is back as the backup held it', async (t) => {
  const app = await startApp(t);
  const { page } = app;
  await registerAndSignIn(app, { username: 'root', password: 'root pass 1' });
  assert.equal((await app.api.post('/api/aircraft', { tail_number: 'N100AA' })).status, 201);
  assert.equal((await app.api.post('/api/backup/run')).status, 200);
  for (let i = 0; i < 600 && (await app.api.get('/api/backup/status')).body.last_status !== 'ok'; i++) {
    await new Promise((r) => setTimeout(r, 100));
  }
  assert.equal((await app.api.post('/api/aircraft', { tail_number: 'N200BB' })).status, 201);

  await app.goto('/backup');
  const restore = page.getByRole('region', { name: 'Restore from a backup' });
  await restore.getByLabel('A backup in the backups folder').locator('option', { hasText: /^Hangrix_backup_/ }).waitFor({ state: 'attached' });

  // A file that is no archive is refused with the reason, before any confirmation.
  const junk = join(app.server.dataDir, 'not-a-backup.zip');
  writeFileSync(junk, 'hello');
  await restore.getByLabel('Or an archive file from this computer').setInputFiles(junk);
  await restore.getByRole('button', { name: 'Restore from this file…' }).click();
  await restore.getByRole('alert').filter({ hasText: 'This archive cannot be restored: The file is not a readable ZIP archive' }).waitFor();
  assert.equal(await page.locator('dialog').count(), 0);

  // The listed backup: what it holds, then the confirmation.
  await restore.getByRole('button', { name: 'Restore this backup…' }).click();
  const dialog = page.getByRole('dialog', { name: 'Restore this backup?' });
  await dialog.waitFor();
  const facts = dialog.locator('[data-field="restore-summary"]');
  assert.match(await facts.textContent(), /Aircraft1Documents0 \(0 files\)Database size\d/);
  assert.match(await facts.textContent(), /Backup of\d{4}-\d\d-\d\d \d\d:\d\d:\d\d/);
  await app.snap('backup-restore-confirm');
  await dialog.getByRole('button', { name: 'Restore' }).click();
  const done = restore.getByRole('status').filter({ hasText: 'Restored the backup of' });
  await done.waitFor();
  assert.match(await done.textContent(), /1 aircraft, 0 documents .*The state before the restore was saved as Hangrix_backup_.*\.zip.*You have been signed out/);
  await app.snap('backup-restore-done');

  // Signed in again, the fleet is the backup's; the safety backup is in the list.
  await restore.getByRole('link', { name: 'Sign in again' }).click();
  await page.waitForURL(/\/login/);
  await signIn(app, 'root', 'root pass 1');
  const fleet = (await app.api.get('/api/aircraft')).body;
  assert.deepEqual(fleet.map((a) => a.tail_number), ['N100AA']);
  const listed = (await app.api.get('/api/backup/archives')).body.archives;
  assert.equal(listed.length, 2);

  assert.deepEqual(app.pageErrors, []);
});
