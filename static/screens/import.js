// Importing a report: choose the file, upload it with progress, review every record (select,
// correct misread values), choose or create the aircraft, then commit and see what was stored.
// Nothing is kept on the service between the preview and the commit: the records travel back.

import { api, upload, fitsUpload } from '../api.js';
import { h, fill } from '../dom.js';
import { fmtHours, fmtCount, fmtText } from '../format.js';
import {
  field, showError, withBusy, numberField, textField, dateField, numberOrNull, textOrNull, progressRow,
} from '../forms.js';
import { openFormDialog } from '../dialog.js';
import { ensureStyles } from './aircraft_common.js';

function ensureImportStyles() {
  ensureStyles();
  if (document.getElementById('import-styles')) return;
  document.head.append(h('link', { id: 'import-styles', rel: 'stylesheet', href: '/static/screens/import.css' }));
}

const PDF_LAYOUTS = [['traxxall', 'Status report (default layout)'], ['camp', 'CAMP Systems report']];

function extensionOf(name) {
  const dot = name.lastIndexOf('.');
  return dot < 0 ? '' : name.slice(dot + 1).toLowerCase();
}

function kindOfFile(file) {
  const ext = extensionOf(file.name);
  if (ext === 'pdf') return 'pdf';
  if (ext === 'csv' || ext === 'xls' || ext === 'xlsx') return 'csv';
  return null;
}

// Truthiness as the service counts: null, false, 0 and "" are not set.
const isSet = (v) => v !== null && v !== undefined && v !== false && v !== 0 && v !== '';

// The groups a record belongs to, counted as the preview's summary counts them.
function groupsOf(record, csv) {
  const groups = new Set();
  if (csv) {
    const interval = isSet(record.interval_hrs) || isSet(record.interval_mos) || isSet(record.interval_ldg);
    if (record.is_not_applicable) groups.add('not_applicable');
    else groups.add(interval ? 'scheduled' : 'one_time');
    if (record.is_on_condition) groups.add('on_condition');
  } else if (record.is_on_condition) {
    groups.add('on_condition');
  } else if (isSet(record.interval_hrs) || isSet(record.interval_mos) || isSet(record.interval_yrs)
      || isSet(record.due_date_est) || isSet(record.due_hrs)) {
    groups.add('scheduled');
  } else {
    groups.add('one_time');
  }
  if (record.is_overdue) groups.add('overdue');
  return groups;
}

const GROUPS = [
  ['scheduled', 'Scheduled'],
  ['on_condition', 'On condition'],
  ['one_time', 'One time'],
  ['overdue', 'Overdue'],
  ['not_applicable', 'Not applicable'],
];
const GROUP_WORD = Object.fromEntries(GROUPS);

function intervalText(r) {
  const parts = [];
  if (isSet(r.interval_hrs)) parts.push(`${fmtHours(r.interval_hrs)} h`);
  if (isSet(r.interval_mos)) parts.push(`${fmtCount(r.interval_mos)} mo`);
  if (isSet(r.interval_yrs)) parts.push(`${r.interval_yrs} yr`);
  if (isSet(r.interval_ldg)) parts.push(`${fmtCount(r.interval_ldg)} ldg`);
  return parts.length ? parts.join(' / ') : '—';
}

function dueText(r) {
  const parts = [];
  if (isSet(r.due_date_est)) parts.push(String(r.due_date_est));
  if (isSet(r.due_hrs)) parts.push(`${fmtHours(r.due_hrs)} h`);
  if (isSet(r.due_ldg)) parts.push(`${fmtCount(r.due_ldg)} ldg`);
  return parts.length ? parts.join(' · ') : '—';
}

function lastDoneText(r) {
  const parts = [];
  if (isSet(r.last_done_date)) parts.push(String(r.last_done_date));
  if (isSet(r.last_done_hrs)) parts.push(`${fmtHours(r.last_done_hrs)} h`);
  if (isSet(r.last_done_ldg)) parts.push(`${fmtCount(r.last_done_ldg)} ldg`);
  return parts.length ? parts.join(' · ') : '—';
}

const HEADER_LABELS = {
  tail_number: 'Tail number',
  serial_number: 'Serial number',
  report_date: 'Report date',
  total_hours: 'Airframe hours',
  total_landings: 'Landings',
};

function headerFacts(preview) {
  const header = preview.header || {};
  const rows = [];
  const tail = preview.tail_number ?? header.tail_number;
  rows.push(['Tail number', fmtText(tail)]);
  for (const [key, value] of Object.entries(header)) {
    if (key === 'tail_number') continue;
    let label = HEADER_LABELS[key];
    const engine = /^eng(\d)_serial$/.exec(key);
    if (engine) label = `Engine ${engine[1]} serial`;
    if (!label) label = key;
    const text = key === 'total_hours' ? fmtHours(value) : key === 'total_landings' ? fmtCount(value) : fmtText(value);
    rows.push([label, text]);
  }
  if (preview.source === 'csv') rows.push(['Source', fmtText(preview.report_source)]);
  return h('dl', { class: 'facts import-facts' }, rows.map(([dt, dd]) => [h('dt', {}, dt), h('dd', {}, dd)]));
}

// The fields a user may correct, with their kind.
const EDITABLE = [
  ['task_no', 'Task number', 'text'],
  ['description', 'Description', 'text'],
  ['ata_section', 'Section', 'text'],
  ['last_done_date', 'Last done date', 'date'],
  ['last_done_hrs', 'Last done hours', 'hours'],
  ['last_done_ldg', 'Last done landings', 'whole'],
  ['interval_hrs', 'Interval hours', 'hours'],
  ['interval_mos', 'Interval months', 'whole'],
  ['interval_ldg', 'Interval landings', 'whole'],
  ['due_date_est', 'Due date', 'date'],
  ['due_hrs', 'Due hours', 'hours'],
  ['due_ldg', 'Due landings', 'whole'],
];

const STRICT_DATE = /^\d{4}-\d{2}-\d{2}$/;

function editRecord(record, position) {
  const fields = {};
  const initial = {};
  for (const [key, label, kind] of EDITABLE) {
    const value = record[key];
    if (kind === 'text') {
      fields[key] = textField(label, key, { value: value ?? '' });
    } else if (kind === 'date') {
      const usable = typeof value === 'string' && STRICT_DATE.test(value);
      const hint = !usable && isSet(value) ? `The report gave “${value}”, which is no date.` : undefined;
      fields[key] = dateField(label, key, { value: usable ? value : '', hint });
    } else {
      fields[key] = numberField(label, key, { whole: kind === 'whole', min: null, value });
    }
    initial[key] = fields[key].input.value;
  }
  const row = (keys) => h('div', { class: 'grid3' }, keys.map((k) => fields[k].row));
  return openFormDialog({
    title: `Correct record ${position + 1}`,
    intro: 'Correct what the report was misread as. The changes are sent with the import.',
    rows: [
      fields.task_no.row, fields.description.row, fields.ata_section.row,
      row(['last_done_date', 'last_done_hrs', 'last_done_ldg']),
      row(['interval_hrs', 'interval_mos', 'interval_ldg']),
      row(['due_date_est', 'due_hrs', 'due_ldg']),
    ],
    fields,
    submitLabel: 'Apply',
    busyLabel: 'Applying…',
    action: async (values) => {
      for (const [key, label, kind] of EDITABLE) {
        if (values[key] === initial[key]) continue; // untouched: the report's own value stays
        if (kind === 'text') {
          record[key] = values[key];
        } else if (kind === 'date') {
          record[key] = values[key] === '' ? null : values[key];
        } else {
          const n = numberOrNull(values[key]);
          if (n !== null && (!Number.isFinite(n) || (kind === 'whole' && !Number.isInteger(n)))) {
            throw new Error(`${key}: ${label} must be a${kind === 'whole' ? ' whole' : ''} number`);
          }
          record[key] = n;
        }
      }
      return true;
    },
  });
}

export async function render(container, ctx) {
  ensureImportStyles();
  const stage = h('div', { class: 'import-stage' });
  container.append(h('div', { class: 'screen-head' }, h('h1', {}, 'Import a report')), stage);
  showChooser();

  // Step 1: the file and how to read it.
  function showChooser(error) {
    const file = field('Report file', {
      type: 'file', name: 'file', accept: '.pdf,.csv,.xls,.xlsx', required: true,
    }, 'A status report PDF, or a maintenance item export as CSV or Excel (.csv, .xls, .xlsx).');
    const layout = field('Report layout', h('select', { name: 'report_format' },
      PDF_LAYOUTS.map(([value, label]) => h('option', { value }, label))));
    const source = textField('Source', 'report_source', { hint: 'Where the export comes from, for example JSSI or CAMP.' });
    layout.row.hidden = true;
    source.row.hidden = true;
    const formError = h('p', { class: 'form-error', role: 'alert', hidden: true });
    const progress = h('div', { class: 'import-progress' });
    const submit = h('button', { type: 'submit', class: 'primary' }, 'Upload and preview');

    file.input.addEventListener('change', () => {
      showError(file.error, '');
      const chosen = file.input.files[0];
      const kind = chosen ? kindOfFile(chosen) : null;
      layout.row.hidden = kind !== 'pdf';
      source.row.hidden = kind !== 'csv';
      if (chosen && !kind) showError(file.error, `“${chosen.name}” is neither a PDF report nor a CSV or Excel export`);
    });

    const form = h('form', { class: 'stack import-choose' },
      file.row, layout.row, source.row, formError, progress,
      h('div', { class: 'form-actions' }, submit));
    form.addEventListener('submit', async (event) => {
      event.preventDefault();
      if (submit.disabled) return;
      showError(formError, '');
      showError(file.error, '');
      const chosen = file.input.files[0];
      if (!chosen) {
        showError(file.error, 'Choose a report file');
        file.input.focus();
        return;
      }
      const kind = kindOfFile(chosen);
      if (!kind) {
        showError(file.error, `“${chosen.name}” is neither a PDF report nor a CSV or Excel export`);
        file.input.focus();
        return;
      }
      if (!fitsUpload(chosen)) {
        showError(file.error, `“${chosen.name}” is larger than 16 MiB`);
        return;
      }
      const bar = progressRow(chosen.name);
      const reading = h('p', { class: 'muted', role: 'status', hidden: true }, 'Reading the report…');
      fill(progress, bar.row, reading);
      const fields = {};
      if (kind === 'pdf') fields.report_format = layout.input.value;
      else if (source.input.value.trim() !== '') fields.report_source = source.input.value.trim();
      const path = kind === 'pdf' ? '/api/import/preview' : '/api/import/csv-preview';
      let preview;
      try {
        preview = await withBusy(submit, 'Uploading…', () => upload(path, chosen, {
          fields,
          onProgress: bar.set,
          onSent: () => {
            bar.set(1);
            reading.hidden = false;
          },
        }));
      } catch (failure) {
        fill(progress);
        showError(formError, failure.message);
        return;
      }
      if (!ctx.isCurrent()) return;
      let fleet = [];
      try {
        fleet = await api.get('/api/aircraft');
      } catch (failure) {
        fill(progress);
        showError(formError, `The fleet could not be loaded: ${failure.message}`);
        return;
      }
      if (!ctx.isCurrent()) return;
      showPreview(preview, fleet, chosen.name);
    });
    fill(stage, form);
    if (error) showError(formError, error);
    file.input.focus();
  }

  // Step 2: the records, the target and the commit.
  function showPreview(preview, fleet, fileName) {
    const csv = preview.source === 'csv';
    const records = (preview.tasks || []).map((t) => ({ ...t }));
    const selected = records.map(() => true);
    const summary = preview.summary || {};

    // What the service found worth a second look: a layout that reads nothing, dates that are
    // no dates, task numbers given twice.
    const warnings = preview.warnings || [];
    const flagged = new Set(warnings.map((w) => w.index));
    const notes = [
      preview.hint ? h('p', { class: 'notice import-hint', role: 'status' }, preview.hint) : null,
      warnings.length ? h('section', { class: 'import-warnings', 'aria-label': 'Check before importing' },
        h('h3', {}, warnings.length === 1 ? '1 record to check before importing' : `${warnings.length} findings to check before importing`),
        h('ul', {}, warnings.map((w) => h('li', {}, w.message)))) : null,
    ];
    const counts = h('ul', { class: 'import-counts', 'aria-label': 'Counts' },
      [['total', 'Records'], ...GROUPS].filter(([key]) => key in summary).map(([key, label]) =>
        h('li', { class: `count count-${key}` }, h('span', { class: 'count-n' }, fmtCount(summary[key])), ' ', label)));

    // Target aircraft: the report's own when it is known, else a new one with its tail number.
    const tail = preview.tail_number || '';
    let preselect = preview.aircraft_exists && preview.aircraft_id ? String(preview.aircraft_id) : '';
    if (!preselect && tail) {
      const match = fleet.find((a) => a.tail_number === tail);
      if (match) preselect = String(match.id);
    }
    const target = field('Import into', h('select', { name: 'aircraft_id' },
      fleet.map((a) => h('option', { value: String(a.id) }, [a.tail_number, a.make, a.model].filter(Boolean).join(' · '))),
      h('option', { value: 'new' }, 'A new aircraft…')));
    target.input.value = preselect || 'new';

    const header = preview.header || {};
    const newFields = {
      tail: textField('Tail number', 'tail_number', { value: tail, required: true }),
      make: textField('Make', 'make'),
      model: textField('Model', 'model'),
      year: numberField('Year', 'year', { whole: true, min: 1900, max: 2100 }),
      serial_number: textField('Serial number', 'serial_number', { value: header.serial_number ?? '' }),
    };
    newFields.tail.input.addEventListener('input', () => {
      const at = newFields.tail.input.selectionStart;
      newFields.tail.input.value = newFields.tail.input.value.toUpperCase();
      newFields.tail.input.setSelectionRange(at, at);
    });
    const newAircraft = h('fieldset', { class: 'new-aircraft' }, h('legend', {}, 'New aircraft'),
      h('div', { class: 'grid3' }, Object.values(newFields).map((f) => f.row)));
    const replace = h('input', { type: 'checkbox', id: 'replace-existing', name: 'replace_existing' });
    const replaceRow = h('div', { class: 'check-row' }, replace,
      h('label', { for: 'replace-existing' }, 'Replace existing tasks (the aircraft’s current tasks are deleted first)'));
    function showTarget() {
      const isNew = target.input.value === 'new';
      newAircraft.hidden = !isNew;
      // A disabled fieldset keeps its hidden required fields out of the browser's form check.
      newAircraft.disabled = !isNew;
      replaceRow.hidden = isNew;
      if (isNew) replace.checked = false;
    }
    target.input.addEventListener('change', showTarget);
    showTarget();

    // Selection by group and per record.
    const groupBoxes = {};
    const groupBar = h('fieldset', { class: 'import-groups' }, h('legend', {}, 'Select by group'),
      GROUPS.filter(([key]) => csv || key !== 'not_applicable').map(([key, label]) => {
        const box = h('input', { type: 'checkbox', id: `group-${key}`, name: `group_${key}` });
        groupBoxes[key] = box;
        box.addEventListener('change', () => {
          records.forEach((r, i) => { if (groupsOf(r, csv).has(key)) selected[i] = box.checked; });
          refreshChecks();
        });
        return h('span', { class: 'check-row' }, box, h('label', { for: `group-${key}` }, label));
      }));
    const allBox = h('input', { type: 'checkbox', 'aria-label': 'Select all records' });
    allBox.addEventListener('change', () => {
      selected.fill(allBox.checked);
      refreshChecks();
    });
    const selectedText = h('p', { class: 'muted', role: 'status' });

    const body = h('tbody');
    const rowBoxes = [];
    function recordRow(r, i) {
      const box = h('input', { type: 'checkbox', 'aria-label': `Import ${r.task_no || `record ${i + 1}`}` });
      box.checked = selected[i];
      box.addEventListener('change', () => {
        selected[i] = box.checked;
        refreshChecks();
      });
      rowBoxes[i] = box;
      const groups = groupsOf(r, csv);
      const edit = h('button', { type: 'button', class: 'small ghost' }, 'Correct…');
      edit.addEventListener('click', async () => {
        const done = await editRecord(r, i);
        if (!done || !ctx.isCurrent()) return;
        const fresh = recordRow(r, i);
        tr.replaceWith(fresh);
        refreshChecks();
        fresh.querySelector('button').focus();
      });
      const tr = h('tr', { class: r.is_overdue ? 'overdue-row' : null, dataset: { index: String(i) } },
        h('td', { class: 'pick' }, box),
        h('td', { class: 'num muted' }, String(i + 1)),
        h('td', { class: 'task-no' }, fmtText(r.task_no)),
        h('td', { class: 'desc' }, fmtText(r.description)),
        h('td', {}, fmtText(r.ata_section)),
        h('td', {}, lastDoneText(r)),
        h('td', {}, intervalText(r)),
        h('td', {}, dueText(r)),
        h('td', {}, [...groups].map((g) => h('span', { class: `group group-${g}` }, GROUP_WORD[g])),
          flagged.has(i) ? h('span', { class: 'group group-check' }, 'Check') : null),
        h('td', { class: 'actions' }, edit));
      return tr;
    }
    fill(body, records.length
      ? records.map(recordRow)
      : h('tr', {}, h('td', { colspan: '10', class: 'empty' }, 'The report holds no records Hangrix could read.')));

    function refreshChecks() {
      rowBoxes.forEach((box, i) => { box.checked = selected[i]; });
      const n = selected.filter(Boolean).length;
      allBox.checked = n === records.length && n > 0;
      allBox.indeterminate = n > 0 && n < records.length;
      for (const [key, box] of Object.entries(groupBoxes)) {
        const members = records.map((r, i) => (groupsOf(r, csv).has(key) ? i : -1)).filter((i) => i >= 0);
        const on = members.filter((i) => selected[i]).length;
        box.checked = members.length > 0 && on === members.length;
        box.indeterminate = on > 0 && on < members.length;
        box.disabled = members.length === 0;
      }
      fill(selectedText, `${n} of ${records.length} records selected`);
      submit.textContent = n === 1 ? 'Import 1 record' : `Import ${n} records`;
    }

    const table = h('table', { class: 'data import-records' },
      h('thead', {}, h('tr', {},
        h('th', { scope: 'col', class: 'pick' }, allBox),
        h('th', { scope: 'col', class: 'num' }, '#'),
        h('th', { scope: 'col' }, 'Task'),
        h('th', { scope: 'col' }, 'Description'),
        h('th', { scope: 'col' }, 'Section'),
        h('th', { scope: 'col' }, 'Last done'),
        h('th', { scope: 'col' }, 'Interval'),
        h('th', { scope: 'col' }, 'Due'),
        h('th', { scope: 'col' }, 'Group'),
        h('th', { scope: 'col', class: 'actions' }, h('span', { class: 'visually-hidden' }, 'Correct')))),
      body);

    const formError = h('p', { class: 'form-error', role: 'alert', hidden: true });
    const working = h('div', { class: 'upload-progress', role: 'status', hidden: true },
      h('span', { class: 'upload-name' }, 'Importing…'), h('progress', { 'aria-label': 'Importing' }));
    const submit = h('button', { type: 'submit', class: 'primary' }, 'Import');
    const again = h('button', { type: 'button', class: 'ghost' }, 'Choose another file');
    again.addEventListener('click', () => showChooser());
    const form = h('form', { class: 'stack import-preview' },
      h('section', { class: 'panel' }, h('h2', {}, fileName), headerFacts(preview), counts, notes),
      h('fieldset', { class: 'import-target' }, h('legend', {}, 'Aircraft'), target.row, newAircraft, replaceRow),
      groupBar,
      selectedText,
      h('div', { class: 'table-wrap' }, table),
      formError, working,
      h('div', { class: 'form-actions' }, again, submit));
    refreshChecks();

    form.addEventListener('submit', async (event) => {
      event.preventDefault();
      if (submit.disabled) return;
      showError(formError, '');
      for (const f of Object.values(newFields)) showError(f.error, '');
      const body = {
        tasks: records,
        task_indices: selected.flatMap((on, i) => (on ? [i] : [])),
        replace_existing: replace.checked,
        header: preview.header || {},
      };
      let targetName;
      if (target.input.value === 'new') {
        const tailText = newFields.tail.input.value.trim().toUpperCase();
        if (!tailText) {
          showError(newFields.tail.error, 'Tail number required');
          newFields.tail.input.focus();
          return;
        }
        const year = numberOrNull(newFields.year.input.value);
        if (year !== null && !Number.isInteger(year)) {
          showError(newFields.year.error, 'Year must be a whole number');
          newFields.year.input.focus();
          return;
        }
        body.create_aircraft = {
          tail_number: tailText,
          make: textOrNull(newFields.make.input.value),
          model: textOrNull(newFields.model.input.value),
          year,
          serial_number: textOrNull(newFields.serial_number.input.value),
        };
        targetName = tailText;
      } else {
        body.aircraft_id = Number(target.input.value);
        targetName = fleet.find((a) => String(a.id) === target.input.value)?.tail_number || 'the aircraft';
      }
      if (body.replace_existing) {
        const confirmed = await openFormDialog({
          title: `Replace the tasks of ${targetName}?`,
          intro: `Every task of ${targetName} will be deleted, with its sign-offs and package links, before the ${body.task_indices.length} selected records are imported. Inspections and maintenance events stay. This cannot be undone.`,
          submitLabel: 'Replace and import',
          busyLabel: 'Importing…',
          danger: true,
          action: async () => true,
        });
        if (!confirmed || !ctx.isCurrent()) return;
      }
      working.hidden = false;
      let result;
      try {
        result = await withBusy(submit, 'Importing…', () => api.post('/api/import/commit', body));
      } catch (failure) {
        working.hidden = true;
        if (/tail number/i.test(failure.message) && target.input.value === 'new') {
          showError(newFields.tail.error, failure.message);
          newFields.tail.input.focus();
        } else {
          showError(formError, failure.message);
        }
        return;
      }
      if (!ctx.isCurrent()) return;
      showResult(result, targetName);
    });
    fill(stage, form);
    submit.focus({ preventScroll: true });
  }

  // Step 3: what was stored.
  function showResult(result, targetName) {
    const tasksLink = h('a', { class: 'button primary', href: `/aircraft/${result.aircraft_id}/tasks` }, `View the tasks of ${targetName}`);
    const again = h('button', { type: 'button', class: 'ghost' }, 'Import another report');
    again.addEventListener('click', () => showChooser());
    fill(stage, h('section', { class: 'panel import-result', role: 'status' },
      h('h2', {}, `Import into ${targetName} complete`),
      h('dl', { class: 'facts' },
        h('dt', {}, 'Tasks imported'), h('dd', {}, fmtCount(result.imported_tasks)),
        h('dt', {}, 'Inspections created'), h('dd', {}, fmtCount(result.created_inspections)),
        h('dt', {}, 'Tasks now stored'), h('dd', {}, fmtCount(result.task_count)),
        h('dt', {}, 'Parts now stored'), h('dd', {}, fmtCount(result.part_count))),
      h('div', { class: 'form-actions import-next' }, again,
        h('a', { class: 'button', href: `/aircraft/${result.aircraft_id}` }, 'Open the aircraft'),
        tasksLink)));
    tasksLink.focus();
  }
}
