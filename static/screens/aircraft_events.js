// The maintenance log of the aircraft page: log an event (with the clocks at the event and the
// tasks it signs off), edit, delete, and the event's documents: attach with a progress bar,
// open, delete.

import { api, upload } from '../api.js';
import { h, fill } from '../dom.js';
import { fmtHours, fmtText, todayUtc } from '../format.js';
import {
  numberField, textField, dateField, textArea, numberOrNull, textOrNull, progressRow,
} from '../forms.js';
import { openFormDialog, confirmDelete } from '../dialog.js';
import { openHistory } from './history.js';
import { fittedEngines, uploadProblem, ALLOWED_EXTENSIONS } from './aircraft_common.js';
import { clockHint, confirmLoweredClocks } from '../clock_guard.js';
import { signingChoice, signingAction } from '../signing.js';
import { dataTable, actionsMenu } from '../table.js';

// How many tasks the picker lists at once; the filter narrows the rest.
const PICKER_ROWS = 200;

// Checkboxes over the aircraft's tasks, loaded when the dialog opens; remembers the order in
// which tasks were ticked.
function taskPicker(aircraftId) {
  const chosen = new Set();
  let tasks = [];
  const filter = h('input', { type: 'search', placeholder: 'Filter by task number or description', 'aria-label': 'Filter tasks' });
  const list = h('div', { class: 'task-pick', role: 'group', 'aria-label': 'Tasks' }, h('p', { class: 'muted' }, 'Loading tasks…'));
  const count = h('p', { class: 'muted small', 'aria-live': 'polite' }, 'No task chosen.');

  function drawCount() {
    fill(count, chosen.size === 0 ? 'No task chosen.' : `${chosen.size} task${chosen.size === 1 ? '' : 's'} chosen.`);
  }

  function draw() {
    const q = filter.value.trim().toLowerCase();
    const matching = tasks.filter((t) => !q
      || String(t.task_no ?? '').toLowerCase().includes(q)
      || String(t.description ?? '').toLowerCase().includes(q));
    if (tasks.length === 0) {
      fill(list, h('p', { class: 'muted' }, 'This aircraft has no tasks.'));
      return;
    }
    const shown = matching.slice(0, PICKER_ROWS);
    fill(list, shown.map((t) => {
      const box = h('input', { type: 'checkbox', value: String(t.id), checked: chosen.has(t.id) });
      box.addEventListener('change', () => {
        if (box.checked) chosen.add(t.id);
        else chosen.delete(t.id);
        drawCount();
      });
      return h('label', { class: 'task-option' }, box,
        h('span', { class: 'task-no' }, t.task_no), ' ', h('span', {}, t.description || ''),
        t.is_overdue ? h('span', { class: 'status status-overdue' }, 'Overdue') : null);
    }),
    matching.length > shown.length ? h('p', { class: 'muted small' }, `${matching.length - shown.length} more: narrow the filter.`) : null,
    matching.length === 0 ? h('p', { class: 'muted' }, 'No task matches.') : null);
  }

  filter.addEventListener('input', draw);
  api.get(`/api/aircraft/${aircraftId}/imported-tasks`).then((answer) => {
    tasks = Array.isArray(answer && answer.tasks) ? answer.tasks : [];
    draw();
  }).catch((error) => {
    fill(list, h('p', { class: 'form-error' }, `Tasks could not be loaded: ${error.message}`));
  });

  const row = h('fieldset', { class: 'task-picker' }, h('legend', {}, 'Tasks this event signs off'), filter, list, count);
  return { row, chosen: () => [...chosen] };
}

export function eventsSection(aircraft, { ctx, say, reload }) {
  const list = aircraft.maintenance_events;
  const inspectionTypes = h('datalist', { id: 'event-types' },
    [...new Set(['Scheduled Inspection', ...aircraft.inspections.map((i) => i.inspection_type)])].map((t) => h('option', { value: t })));

  function clockFields() {
    // Each request key with its label and the aircraft clock it moves.
    const moved = [['airframe_time', 'Airframe hours', 'total_time', false], ['landing_count', 'Landings', 'total_landings', true]];
    for (let n = 1; n <= fittedEngines(aircraft); n++) {
      moved.push([`eng${n}_hrs`, `Engine ${n} hours`, `eng${n}_total_time`, false], [`eng${n}_cycles`, `Engine ${n} cycles`, `eng${n}_cycles`, true]);
    }
    if (aircraft.has_apu) moved.push(['apu_hrs', 'APU hours', 'apu_total_time', false], ['apu_cycles', 'APU cycles', 'apu_cycles', true]);
    const f = {};
    moved.forEach(([name, label, key, whole], i) => {
      // The airframe's fields start at its clocks; the others stay empty unless given.
      f[name] = numberField(label, name, { whole, value: i < 2 ? aircraft[key] : null,
        hint: clockHint(aircraft.tail_number, label.toLowerCase(), aircraft[key], { whole }) });
    });
    const rows = [h('div', { class: 'grid2' }, f.airframe_time.row, f.landing_count.row)];
    const more = [];
    for (let i = 2; i < moved.length; i += 2) more.push(h('div', { class: 'grid2' }, f[moved[i][0]].row, f[moved[i + 1][0]].row));
    if (more.length) {
      rows.push(h('details', { class: 'more-clocks' },
        h('summary', {}, 'Engine and APU clocks at the event'),
        h('p', { class: 'muted small' }, 'Leave empty to keep the current values.'), more));
    }
    const guard = (body) => confirmLoweredClocks(aircraft.tail_number, moved.map(([name, label, key, whole]) => ({
      field: name, label, current: aircraft[key], next: body[name], whole,
    })));
    return { f, rows, guard };
  }

  async function logEvent() {
    say('');
    const clocks = clockFields();
    const f = {
      event_type: textField('Type of work', 'event_type', { required: true, list: 'event-types',
        hint: 'Inspections whose name matches are signed off with this event.' }),
      date_performed: dateField('Date', 'date_performed', { value: todayUtc(), required: true }),
      description: textArea('Description', 'description', { required: true }),
      performed_by: textField('Performed by', 'performed_by', { value: ctx.user ? ctx.user.username : '' }),
      parts_used: textField('Parts used', 'parts_used'),
      cost: numberField('Cost', 'cost'),
      notes: textArea('Notes', 'notes', { rows: 2 }),
      ...clocks.f,
    };
    const picker = taskPicker(aircraft.id);
    const signing = signingChoice();
    let signed = null;
    const done = await openFormDialog({
      title: `Log maintenance for ${aircraft.tail_number}`,
      rows: [
        inspectionTypes,
        h('div', { class: 'grid2' }, f.event_type.row, f.date_performed.row),
        f.description.row,
        f.performed_by.row,
        ...clocks.rows,
        picker.row,
        h('div', { class: 'grid2' }, f.parts_used.row, f.cost.row),
        f.notes.row, ...signing.rows,
      ],
      fields: { ...f, ...signing.fields },
      submitLabel: 'Log event',
      busyLabel: 'Logging…',
      action: signed = signingAction(signing, 'maintenance_event', async (values) => {
        const body = {
          event_type: values.event_type,
          description: values.description,
          date_performed: values.date_performed,
          performed_by: textOrNull(values.performed_by),
          parts_used: textOrNull(values.parts_used),
          cost: numberOrNull(values.cost),
          notes: textOrNull(values.notes),
          linked_task_ids: picker.chosen(),
        };
        for (const key of Object.keys(clocks.f)) {
          const value = numberOrNull(values[key]);
          if (value !== null) body[key] = value;
        }
        await clocks.guard(body);
        const made = await api.post(`/api/aircraft/${aircraft.id}/events`, body);
        return { type: values.event_type, id: made.id };
      }, (made) => made.id),
    });
    if (done === undefined && signed.stored() && ctx.isCurrent()) await reload();  // stored, signing given up
    if (done === undefined || !ctx.isCurrent()) return;
    await reload();
    say(`Event “${done.type}” logged${signing.wanted() ? ' and signed electronically' : ''}.`);
  }

  async function editEvent(e) {
    say('');
    const f = {
      event_type: textField('Type of work', 'event_type', { value: e.event_type, required: true, list: 'event-types' }),
      date_performed: dateField('Date', 'date_performed', { value: e.date_performed, required: true }),
      description: textArea('Description', 'description', { value: e.description, required: true }),
      performed_by: textField('Performed by', 'performed_by', { value: e.performed_by }),
      airframe_time: numberField('Airframe hours', 'airframe_time', { value: e.airframe_time,
        hint: `Changing it also sets ${aircraft.tail_number}’s airframe hours (now ${fmtHours(aircraft.total_time)}).` }),
      parts_used: textField('Parts used', 'parts_used', { value: e.parts_used }),
      cost: numberField('Cost', 'cost', { value: e.cost }),
      notes: textArea('Notes', 'notes', { value: e.notes, rows: 2 }),
    };
    const saved = await openFormDialog({
      title: `Edit event of ${e.date_performed}`,
      intro: 'Editing signs nothing off again.',
      rows: [inspectionTypes, h('div', { class: 'grid2' }, f.event_type.row, f.date_performed.row), f.description.row,
        h('div', { class: 'grid2' }, f.performed_by.row, f.airframe_time.row),
        h('div', { class: 'grid2' }, f.parts_used.row, f.cost.row), f.notes.row],
      fields: f,
      submitLabel: 'Save changes',
      busyLabel: 'Saving…',
      action: async (values) => {
        const next = {
          event_type: values.event_type,
          date_performed: values.date_performed,
          description: values.description,
          performed_by: textOrNull(values.performed_by),
          airframe_time: numberOrNull(values.airframe_time),
          parts_used: textOrNull(values.parts_used),
          cost: numberOrNull(values.cost),
          notes: textOrNull(values.notes),
        };
        const changes = {};
        for (const [key, value] of Object.entries(next)) if (value !== (e[key] ?? null)) changes[key] = value;
        // A cleared hours field leaves the aircraft's clock alone: it is written only when set.
        if (Object.keys(changes).length === 0) return 'unchanged';
        await api.put(`/api/events/${e.id}`, changes);
        return 'saved';
      },
    });
    if (saved === undefined || !ctx.isCurrent()) return;
    if (saved === 'saved') {
      await reload();
      say('Event updated.');
    }
  }

  async function deleteEvent(e) {
    say('');
    const done = await confirmDelete({
      title: `Delete event “${e.event_type}” of ${e.date_performed}?`,
      intro: `The event and its ${e.documents.length} document record(s) will be deleted; the files stay in the upload folder. What it signed off stays signed off. This cannot be undone.`,
      submitLabel: 'Delete event',
      action: () => api.del(`/api/events/${e.id}`),
    });
    if (!done || !ctx.isCurrent()) return;
    await reload();
    say(`Event “${e.event_type}” of ${e.date_performed} deleted.`);
  }

  async function deleteDocument(doc) {
    say('');
    const done = await confirmDelete({
      title: `Delete document “${doc.original_filename}”?`,
      intro: `The document “${doc.original_filename}” and its file will be deleted. This cannot be undone.`,
      submitLabel: 'Delete document',
      action: () => api.del(`/api/documents/${doc.id}`),
    });
    if (!done || !ctx.isCurrent()) return;
    await reload();
    say(`Document “${doc.original_filename}” deleted.`);
  }

  // Uploads the chosen files one after another, each with its own progress bar in the row.
  async function attach(e, input, slot, button) {
    const files = [...input.files];
    input.value = '';
    if (files.length === 0) return;
    say('');
    button.disabled = true;
    const problems = [];
    let stored = 0;
    try {
      for (const file of files) {
        const problem = uploadProblem(file);
        if (problem) {
          problems.push(problem);
          continue;
        }
        const progress = progressRow(file.name);
        slot.append(progress.row);
        try {
          await upload(`/api/events/${e.id}/documents`, file, {
            onProgress: progress.set,
            notFound: 'Not found: the event may have been deleted',
          });
          stored++;
        } catch (error) {
          problems.push(`${file.name}: ${error.message}`);
        } finally {
          progress.row.remove();
        }
      }
    } finally {
      button.disabled = false;
    }
    if (!ctx.isCurrent()) return;
    if (stored) await reload();
    const parts = [];
    if (stored) parts.push(`${stored} document${stored === 1 ? '' : 's'} attached.`);
    if (problems.length) parts.push(`Not attached: ${problems.join('; ')}`);
    say(parts.join(' '));
  }

  // The documents of an event; the actions menu's "Attach documents" opens its file chooser.
  function documentsCell(e) {
    const slot = h('div', { class: 'uploads' });
    const input = h('input', { type: 'file', multiple: true, hidden: true, accept: ALLOWED_EXTENSIONS.map((x) => `.${x}`).join(','),
      'aria-label': `Attach documents to the event of ${e.date_performed}` });
    const button = h('span', { hidden: true });
    input.addEventListener('change', () => attach(e, input, slot, button));
    pickers.set(e.id, input);
    return [
      e.documents.length ? h('ul', { class: 'doc-list' }, e.documents.map((d) => h('li', {},
        h('a', { href: `/uploads/${encodeURIComponent(d.filename)}`, target: '_blank', rel: 'noopener' }, d.original_filename),
        h('button', { type: 'button', class: 'ghost small danger-text icon', 'aria-label': `Delete document ${d.original_filename}`,
          title: 'Delete document', onclick: () => deleteDocument(d) }, '×')))) : h('span', { class: 'muted' }, '—'),
      input, slot];
  }

  const pickers = new Map();
  const table = dataTable([
    { key: 'date', label: 'Date', className: 'nowrap', value: (e) => e.date_performed, cell: (e) => e.date_performed },
    { key: 'type', label: 'Type', value: (e) => e.event_type, cell: (e) => e.event_type },
    { key: 'description', label: 'Description', value: (e) => e.description,
      cell: (e) => [h('div', { class: 'pre' }, e.description),
        e.parts_used ? h('div', { class: 'muted small' }, `Parts: ${e.parts_used}`) : null,
        e.notes ? h('div', { class: 'muted small' }, e.notes) : null] },
    { key: 'by', label: 'By', value: (e) => e.performed_by, cell: (e) => fmtText(e.performed_by) },
    { key: 'hours', label: 'Hours', className: 'num', value: (e) => e.airframe_time, cell: (e) => fmtHours(e.airframe_time) },
    { key: 'tasks', label: 'Tasks signed off', value: (e) => e.linked_tasks.length,
      cell: (e) => (e.linked_tasks.length
        ? h('ul', { class: 'linked' }, e.linked_tasks.map((t) => h('li', { title: t.description || '' }, t.task_no)))
        : '—') },
    { key: 'documents', label: 'Documents', className: 'documents', value: (e) => e.documents.length, cell: documentsCell },
    { key: 'actions', label: 'Actions', labelHidden: true, className: 'actions',
      cell: (e) => actionsMenu(`the ${e.event_type} event of ${e.date_performed}`, () => [
        { label: 'Edit', run: () => editEvent(e) },
        { label: 'Attach documents', run: () => { const input = pickers.get(e.id); if (input) input.click(); } },
        { label: 'Change history', run: () => openHistory({ title: `Change history of the ${e.event_type} event of ${e.date_performed}`, table: 'maintenance_event', recordId: e.id }) },
        { label: 'Delete', danger: true, run: () => deleteEvent(e) },
      ]) },
  ], {
    label: 'Maintenance log',
    className: 'events',
    mode: 'pages',
    pageSize: 20,
    rowKey: (e) => e.id,
    sort: { key: 'date', dir: 'desc' },
    empty: 'No maintenance logged yet.',
  });
  table.setRows(list);

  return [
    h('div', { class: 'section-head' },
      h('h2', { id: 'events-title' }, `Maintenance log (${list.length})`),
      h('button', { type: 'button', class: 'primary', onclick: logEvent }, 'Log event')),
    table.el,
  ];
}
