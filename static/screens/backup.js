// Backups: the last cycle's outcome, the daily schedule, "Back up now", the Google Drive
// connection and, for administrators, restoring an archive.

import { api } from '../api.js';
import { h, fill } from '../dom.js';
import { fmtStamp } from '../format.js';
import { withBusy, showError, showMessage } from '../forms.js';
import { restoreSection } from './backup_restore.js';

const POLL_MS = 1000;
// A cycle that records the very same outcome as the one before (the same error again) cannot
// be told from one still running; after this long the screen says so instead of waiting on.
const POLL_LIMIT_MS = 3 * 60 * 1000;

const pad = (n) => String(n).padStart(2, '0');

function isTimeOfDay(hour, minute) {
  return Number.isInteger(hour) && Number.isInteger(minute) && hour >= 0 && hour <= 23 && minute >= 0 && minute <= 59;
}

function scheduleText(s) {
  if (!s.enabled) return 'Off';
  if (!isTimeOfDay(s.hour, s.minute)) return `On, but the stored time ${s.hour}:${pad(s.minute)} is not a time of day, so it never runs`;
  return `Every day at ${pad(s.hour)}:${pad(s.minute)}`;
}

function outcomeBadge(status) {
  if (status === 'ok') return h('span', { class: 'status status-current' }, 'ok');
  if (status === 'error') return h('span', { class: 'status status-overdue' }, 'error');
  if (status == null) return h('span', { class: 'muted' }, 'No backup has run yet');
  return h('span', { class: 'status' }, String(status));
}

const outcomeKey = (s) => JSON.stringify([s.last_backup, s.last_status, s.last_error]);

export async function render(container, ctx) {
  const isAdmin = ctx.user && ctx.user.role === 'admin';
  let status = await api.get('/api/backup/status');
  if (!ctx.isCurrent()) return undefined;

  let pollTimer = null;
  let stopped = false;

  const loadError = h('div', { class: 'form-error', role: 'alert', hidden: true });

  // ---- Last backup ----
  const lastTime = h('dd', { 'data-field': 'last-backup' });
  const lastStatus = h('dd', { 'data-field': 'last-status' });
  const lastError = h('p', { class: 'form-error', role: 'alert', hidden: true });
  const runState = h('p', { class: 'notice', role: 'status', hidden: true });
  const runButton = h('button', { type: 'button', class: 'primary', onclick: () => backUpNow() }, 'Back up now');

  // ---- Schedule ----
  const scheduleView = h('dd', {});
  const enabledBox = h('input', { type: 'checkbox', id: 'backup-enabled', name: 'enabled', style: 'width:auto' });
  const timeInput = h('input', { type: 'time', id: 'backup-time', name: 'time', step: '60', style: 'max-width:10em', 'aria-describedby': 'backup-time-error backup-time-hint' });
  const timeError = h('p', { class: 'field-error', id: 'backup-time-error', hidden: true });
  const scheduleError = h('p', { class: 'form-error', role: 'alert', hidden: true });
  const scheduleNotice = h('p', { class: 'notice', role: 'status', hidden: true });
  const saveButton = h('button', { type: 'submit', class: 'primary' }, 'Save schedule');
  const scheduleForm = h('form', { class: 'stack', style: 'max-width:520px', 'aria-label': 'Daily backup schedule' },
    h('label', { for: 'backup-enabled', style: 'display:flex;gap:8px;align-items:center;font-weight:600' }, enabledBox, 'Back up every day'),
    h('div', { class: 'field' },
      h('label', { for: 'backup-time' }, 'Time of the daily backup'),
      timeInput,
      h('p', { class: 'field-hint', id: 'backup-time-hint' },
        'Local time of the computer that runs Hangrix. A backup made in the 23 hours before takes the place of that day’s run.'),
      timeError),
    scheduleError,
    h('div', {}, saveButton));

  // ---- Google Drive ----
  const driveConfigured = h('dd', {});
  const driveAuthorized = h('dd', {});
  const driveHelp = h('p', { class: 'muted' });
  const driveNotice = h('p', { class: 'notice', role: 'status', hidden: true });
  const driveError = h('p', { class: 'form-error', role: 'alert', hidden: true });
  const connectButton = h('button', { type: 'button', onclick: () => connectDrive() }, 'Connect Google Drive');

  const restore = isAdmin ? restoreSection(ctx) : null;

  const section = (title, ...children) => h('section', { style: 'margin-bottom:24px', 'aria-label': title }, h('h2', {}, title), ...children);

  container.append(
    h('div', { class: 'screen-head' }, h('h1', {}, 'Backups'), h('div', { class: 'toolbar' }, runButton)),
    loadError,
    section('Last backup',
      h('dl', { class: 'facts' },
        h('dt', {}, 'Last successful backup'), lastTime,
        h('dt', {}, 'Outcome of the last backup'), lastStatus),
      lastError,
      runState,
      h('p', { class: 'muted' }, 'Each backup is a ZIP archive of the database and the uploaded documents in the “backups” folder of the data folder; the newest 30 are kept.')),
    section('Daily backup',
      h('dl', { class: 'facts' }, h('dt', {}, 'Schedule'), scheduleView),
      scheduleNotice,
      isAdmin ? scheduleForm : h('p', { class: 'muted' }, 'Only an administrator can change the schedule.')),
    section('Google Drive',
      h('dl', { class: 'facts' },
        h('dt', {}, 'Client file'), driveConfigured,
        h('dt', {}, 'Access'), driveAuthorized),
      driveHelp,
      driveNotice,
      driveError,
      h('div', { style: 'margin-top:8px' }, connectButton)),
    restore ? restore.section : null);

  function showStatus(s) {
    fill(lastTime, fmtStamp(s.last_backup) || 'Never');
    fill(lastStatus, outcomeBadge(s.last_status));
    showMessage(lastError, s.last_status === 'error' && s.last_error ? `The last backup failed: ${s.last_error}` : '');
    fill(scheduleView, scheduleText(s));
    fill(driveConfigured, s.drive_configured ? 'Present (gdrive_client.json)' : 'Not set up');
    fill(driveAuthorized, s.drive_authorized ? 'Authorised' : 'Not authorised yet');
    if (!s.drive_configured) {
      fill(driveHelp, 'Backups stay on this computer. To copy them to Google Drive as well, place the OAuth client file of a desktop application from Google’s developer console in the data folder under the name gdrive_client.json, then connect.');
    } else if (!s.drive_authorized) {
      fill(driveHelp, 'The client file is in place. Connect Google Drive to allow Hangrix to upload the backups to the folder “Hangrix Backups”.');
    } else {
      fill(driveHelp, 'Every backup is also uploaded to the folder “Hangrix Backups” of your Google Drive; the newest 30 are kept there.');
    }
  }

  function fillScheduleForm(s) {
    enabledBox.checked = Boolean(s.enabled);
    timeInput.value = isTimeOfDay(s.hour, s.minute) ? `${pad(s.hour)}:${pad(s.minute)}` : '';
  }

  async function reload() {
    const fresh = await api.get('/api/backup/status');
    if (stopped || !ctx.isCurrent()) return null;
    status = fresh;
    loadError.hidden = true;
    showStatus(status);
    return status;
  }

  showStatus(status);
  fillScheduleForm(status);

  scheduleForm.addEventListener('submit', async (event) => {
    event.preventDefault();
    if (saveButton.disabled) return;
    showError(timeError, '');
    showError(scheduleError, '');
    showMessage(scheduleNotice, '');
    timeInput.removeAttribute('aria-invalid');
    const match = /^(\d{1,2}):(\d{2})/.exec(timeInput.value);
    if (!match) {
      showError(timeError, 'Enter the time of day for the daily backup, for example 02:30.');
      timeInput.setAttribute('aria-invalid', 'true');
      timeInput.focus();
      return;
    }
    const body = { enabled: enabledBox.checked, hour: Number(match[1]), minute: Number(match[2]) };
    try {
      await withBusy(saveButton, 'Saving…', () => api.post('/api/backup/config', body));
    } catch (error) {
      showError(scheduleError, `The schedule was not saved: ${error.message}`);
      return;
    }
    if (!ctx.isCurrent()) return;
    const when = `${pad(body.hour)}:${pad(body.minute)}`;
    showMessage(scheduleNotice, body.enabled ? `Schedule saved: a backup runs every day at ${when}.` : 'Schedule saved: the daily backup is off.');
    try {
      await reload();
    } catch (error) {
      showMessage(loadError, `The backup status could not be read: ${error.message}`);
    }
  });

  function stopPolling() {
    if (pollTimer) clearTimeout(pollTimer);
    pollTimer = null;
  }

  function finishRun() {
    stopPolling();
    runButton.disabled = false;
    runButton.removeAttribute('aria-busy');
    runButton.classList.remove('busy');
    fill(runButton, 'Back up now');
  }

  async function backUpNow() {
    if (runButton.disabled) return;
    const before = outcomeKey(status);
    const startedAt = Date.now();
    runButton.disabled = true;
    runButton.setAttribute('aria-busy', 'true');
    runButton.classList.add('busy');
    fill(runButton, 'Backing up…');
    showMessage(runState, 'Starting the backup…');
    try {
      await api.post('/api/backup/run');
    } catch (error) {
      finishRun();
      showMessage(runState, '');
      showMessage(lastError, `The backup could not be started: ${error.message}`);
      return;
    }
    if (stopped) return;
    showMessage(runState, 'Backup running: making the archive of the database and the documents' + (status.drive_configured ? ', then uploading it to Google Drive' : '') + '…');

    const poll = async () => {
      pollTimer = null;
      if (stopped || !ctx.isCurrent()) return;
      let fresh = null;
      try {
        fresh = await reload();
      } catch (error) {
        if (stopped || error.status === 401) return;
        showMessage(runState, `Backup running; its progress could not be read just now (${error.message}). Trying again…`);
      }
      if (stopped || !ctx.isCurrent()) return;
      if (fresh && outcomeKey(fresh) !== before) {
        finishRun();
        if (fresh.last_status === 'ok') showMessage(runState, `Backup finished: ok, at ${fmtStamp(fresh.last_backup)}.`);
        if (restore) restore.reloadArchives();
        else showMessage(runState, 'Backup finished with an error (see above).');
        return;
      }
      if (Date.now() - startedAt > POLL_LIMIT_MS) {
        finishRun();
        showMessage(runState, 'No new outcome has been recorded yet. The backup may still be running (a large upload takes a while), or it failed again with the same error as before. Reload this page later to see its outcome.');
        return;
      }
      pollTimer = setTimeout(poll, POLL_MS);
    };
    pollTimer = setTimeout(poll, POLL_MS);
  }

  async function connectDrive() {
    if (connectButton.disabled) return;
    showMessage(driveError, '');
    showMessage(driveNotice, status.drive_configured
      ? 'Google’s sign-in page opens in the web browser of the computer that runs Hangrix. Sign in there and allow access to Google Drive; this page continues when you have finished (it waits at most 10 minutes).'
      : '');
    try {
      await withBusy(connectButton, 'Waiting for Google…', () => api.post('/api/backup/authorize'));
    } catch (error) {
      if (!ctx.isCurrent()) return;
      showMessage(driveNotice, '');
      showMessage(driveError, `Google Drive was not connected: ${error.message}`);
      await reload().catch(() => {});
      return;
    }
    if (!ctx.isCurrent()) return;
    showMessage(driveNotice, 'Google Drive is connected. From the next backup on, archives are also uploaded to the folder “Hangrix Backups”.');
    await reload().catch((error) => showMessage(loadError, `The backup status could not be read: ${error.message}`));
  }

  return () => {
    stopped = true;
    stopPolling();
  };
}
