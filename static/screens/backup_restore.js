// "Restore from a backup": pick an archive of the backups folder or a file, see what it holds,
// confirm, see what was restored. Administrators only.

import { api, upload, fitsUpload } from '../api.js';
import { h, fill } from '../dom.js';
import { fmtStamp } from '../format.js';
import { withBusy, showError, progressRow } from '../forms.js';
import { openFormDialog } from '../dialog.js';

function fmtSize(bytes) {
  const n = Number(bytes) || 0;
  if (n < 1024) return `${n} bytes`;
  if (n < 1024 * 1024) return `${(n / 1024).toFixed(1)} KB`;
  return `${(n / (1024 * 1024)).toFixed(1)} MB`;
}

// What an archive holds, as a list of facts.
function summaryFacts(s) {
  return h('dl', { class: 'facts', 'data-field': 'restore-summary' },
    h('dt', {}, 'Backup of'), h('dd', {}, fmtStamp(s.date)),
    h('dt', {}, 'Aircraft'), h('dd', {}, String(s.aircraft)),
    h('dt', {}, 'Documents'), h('dd', {}, `${s.documents} (${s.files} files)`),
    h('dt', {}, 'Database size'), h('dd', {}, fmtSize(s.database_size)));
}

// Builds the section. After a restore the session is gone (the accounts are the archive's), so
// nothing is reloaded: the result stays on screen with a way to sign in again.
export function restoreSection(ctx) {
  const archiveSelect = h('select', { id: 'restore-archive', name: 'archive' });
  const checkListed = h('button', { type: 'button', onclick: () => checkListedArchive() }, 'Restore this backup…');
  const fileInput = h('input', { type: 'file', id: 'restore-file', name: 'file', accept: '.zip,application/zip' });
  const checkFile = h('button', { type: 'button', onclick: () => checkChosenFile() }, 'Restore from this file…');
  const progressSlot = h('div', {});
  const error = h('p', { class: 'form-error', role: 'alert', hidden: true });
  const result = h('div', { class: 'notice', role: 'status', hidden: true });
  const listedRow = h('div', { class: 'field' },
    h('label', { for: 'restore-archive' }, 'A backup in the backups folder'),
    h('div', { style: 'display:flex;gap:8px;flex-wrap:wrap;align-items:center' }, archiveSelect, checkListed));

  const section = h('section', { style: 'margin-bottom:24px', 'aria-label': 'Restore from a backup' },
    h('h2', {}, 'Restore from a backup'),
    h('p', { class: 'muted' },
      'Puts the database and the uploaded documents back as a backup archive holds them. Everything entered since that backup is replaced; the current state is backed up first, so it can be restored in its turn.'),
    h('div', { class: 'stack', style: 'max-width:620px' },
      listedRow,
      h('div', { class: 'field' },
        h('label', { for: 'restore-file' }, 'Or an archive file from this computer'),
        h('div', { style: 'display:flex;gap:8px;flex-wrap:wrap;align-items:center' }, fileInput, checkFile)),
      progressSlot,
      error,
      result));

  async function loadArchives() {
    let list = [];
    try {
      list = (await api.get('/api/backup/archives')).archives || [];
    } catch (e) {
      showError(error, `The list of backups could not be read: ${e.message}`);
    }
    const keep = archiveSelect.value;
    fill(archiveSelect, list.length
      ? list.map((a) => h('option', { value: a.name }, `${a.name} (${fmtSize(a.size)})`))
      : h('option', { value: '' }, 'No backups yet'));
    if (list.some((a) => a.name === keep)) archiveSelect.value = keep;
    archiveSelect.disabled = !list.length;
    checkListed.disabled = !list.length;
  }

  function clearMessages() {
    showError(error, '');
    result.hidden = true;
    fill(progressSlot);
  }

  // Sends the chosen archive to `path`: the file with a progress bar, or the listed name.
  function send(path, source) {
    if (source.name) return api.post(path, { name: source.name });
    const progress = progressRow(source.file.name);
    fill(progressSlot, progress.row);
    return upload(path, source.file, { onProgress: (f) => progress.set(f) }).finally(() => fill(progressSlot));
  }

  async function checkListedArchive() {
    if (checkListed.disabled || !archiveSelect.value) return;
    await preview(checkListed, { name: archiveSelect.value });
  }

  async function checkChosenFile() {
    if (checkFile.disabled) return;
    clearMessages();
    const file = fileInput.files && fileInput.files[0];
    if (!file) {
      showError(error, 'Choose a backup archive file first.');
      fileInput.focus();
      return;
    }
    if (!fitsUpload(file)) {
      showError(error, `“${file.name}” is larger than 16 MiB: copy it into the backups folder of the data folder and pick it from the list instead.`);
      return;
    }
    await preview(checkFile, { file });
  }

  async function preview(button, source) {
    clearMessages();
    let summary;
    try {
      summary = await withBusy(button, 'Checking…', () => send('/api/backup/restore/preview', source));
    } catch (e) {
      if (!ctx.isCurrent()) return;
      showError(error, `This archive cannot be restored: ${e.message}`);
      return;
    }
    if (!ctx.isCurrent()) return;
    const restored = await openFormDialog({
      title: 'Restore this backup?',
      intro: `“${summary.name}” holds:`,
      rows: [
        summaryFacts(summary),
        h('p', {}, 'The database and the uploaded documents will be replaced by these. A backup of the current state is made first. You will be signed out and sign in again with the accounts of this backup.'),
      ],
      submitLabel: 'Restore',
      busyLabel: 'Restoring…',
      danger: true,
      action: () => send('/api/backup/restore', source),
    });
    if (!restored || !ctx.isCurrent()) return;
    fill(result,
      h('p', {}, `Restored the backup of ${fmtStamp(restored.date)}: ${restored.aircraft} aircraft, ${restored.documents} documents (${restored.files} files), a database of ${fmtSize(restored.database_size)}.`),
      h('p', {}, `The state before the restore was saved as ${restored.safety_backup}.`),
      h('p', {}, 'You have been signed out. ', h('a', { href: '/login' }, 'Sign in again'), ' to go on.'));
    result.hidden = false;
    fileInput.value = '';
  }

  loadArchives();
  return { section, reloadArchives: loadArchives };
}
