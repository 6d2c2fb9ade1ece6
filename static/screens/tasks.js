// One aircraft's task list (or its parts): filters served by the service, the overdue state and
// kind of every row, and per task: sign off, edit, history with the packages it belongs to, delete.

import { api } from '../api.js';
import { h, fill } from '../dom.js';
import { fmtText, fmtHours, fmtCount, todayUtc } from '../format.js';
import {
  field, numberField, textField, dateField, textArea, numberOrNull, textOrNull, showMessage, fetchForTable, withBusy,
} from '../forms.js';
import { STATES, STATE_WORDS, taskState, stateBadge, stateLegend, remainingCell, urgencyKey, marginKey, localToday } from '../status.js';
import { dataTable, actionsMenu, focusRow, nextTask } from '../table.js';
import { openFormDialog, confirmDelete } from '../dialog.js';
import { fittedEngines } from './aircraft_common.js';
import { whyButton } from './forecast_explain.js';
import {
  ensureTaskStyles, kindBadge, duePoint, intervalText, showAircraftHead, debounce, keepQuery,
} from './tasks_common.js';
import { downloadFile } from './report_downloads.js';
import { clockHint, confirmLoweredClocks } from '../clock_guard.js';
import { openHistory } from './history.js';
import { signingChoice, signRecord, signatureLines } from '../signing.js';

const KIND_CHOICES = [['', 'All kinds'], ['ad', 'Airworthiness directives'], ['sb', 'Service bulletins'], ['task', 'Other tasks']];

export async function render(container, ctx) {
  ensureTaskStyles();
  const id = encodeURIComponent(ctx.params.aircraft_id);
  const query = ctx.query;
  const notice = h('p', { class: 'notice', role: 'status', hidden: true });
  const listError = h('div', { class: 'form-error', role: 'alert', hidden: true });
  const head = h('div', { class: 'screen-head' });
  const tabs = h('div');

  const section = h('select', { name: 'section' }, h('option', { value: '' }, 'All sections'));
  const kind = h('select', { name: 'type_filter' }, KIND_CHOICES.map(([v, label]) => h('option', { value: v }, label)));
  const search = h('input', { type: 'search', name: 'q', placeholder: 'Task number, description, part or serial number' });
  const overdue = h('input', { type: 'checkbox', name: 'overdue', id: 'filter-overdue' });
  const parts = h('input', { type: 'checkbox', name: 'parts', id: 'filter-parts' });
  kind.value = query.get('type_filter') || '';
  search.value = query.get('q') || '';
  overdue.checked = query.get('overdue') === '1';
  parts.checked = query.get('parts') === '1';
  let wantedSection = query.get('section') || '';

  const filters = h('form', { class: 'filters', role: 'search', 'aria-label': 'Filter tasks', onsubmit: (e) => { e.preventDefault(); load(); } },
    field('Section', section).row,
    field('Kind', kind).row,
    h('div', { class: 'field grow' }, field('Search', search).row),
    h('div', { class: 'check-row' }, overdue, h('label', { for: 'filter-overdue' }, 'Marked overdue only')),
    h('div', { class: 'check-row' }, parts, h('label', { for: 'filter-parts' }, 'Show parts instead of tasks')));
  const stateFilter = h('select', { name: 'state' },
    [['', 'Any status'], ...STATES.map((st) => [st, STATE_WORDS[st]])].map(([v, label]) => h('option', { value: v }, label)));
  stateFilter.value = STATES.includes(query.get('state')) ? query.get('state') : '';
  filters.insertBefore(field('Status', stateFilter).row, filters.children[2]);
  const count = h('p', { class: 'list-count', 'aria-live': 'polite' });
  const tableSlot = h('div');

  container.append(head, tabs, notice, listError, filters, stateLegend(), count, tableSlot);

  const say = (text) => showMessage(notice, text);
  say(ctx.notice);

  // The aircraft and the first list are fetched together.
  const tasksUrl = (qs) => `/api/aircraft/${id}/imported-tasks${qs ? `?${qs}` : ''}`;
  const firstParams = () => new URLSearchParams(Object.entries({
    section: section.value || wantedSection, overdue: overdue.checked ? '1' : '', q: search.value, parts: parts.checked ? '1' : '', type_filter: kind.value,
  }).filter(([, v]) => v !== '')).toString();
  let early = { qs: firstParams() };
  early.answer = api.get(tasksUrl(early.qs));
  early.answer.catch(() => {});
  let aircraft = await api.get(`/api/aircraft/${id}`);
  if (!ctx.isCurrent()) return;
  let rows = [];
  let justSigned = null;
  let seq = 0;
  let lastQuery = null;
  let wanted = query.get('task'); // a search result opens its task, marked
  const today = localToday();
  const clocks = () => ({ hours: aircraft.total_time, landings: aircraft.total_landings });
  let list = null;
  let listParts = null;
  let sortChoice = { key: 'status', dir: 'asc' };

  function buildTable() {
    const what = parts.checked ? 'Parts' : 'Tasks';
    const columns = [
      { key: 'task', label: 'Task', className: 'nowrap', value: (r) => r.t.task_no, cell: (r) => h('span', { class: 'task-no' }, r.t.task_no) },
      { key: 'description', label: 'Description', className: 'task-desc', value: (r) => r.t.description, cell: (r) => r.t.description },
      { key: 'section', label: 'Section', className: 'phone-hide', value: (r) => r.t.ata_section, cell: (r) => fmtText(r.t.ata_section) },
      parts.checked ? { key: 'part', label: 'Part / serial', value: (r) => r.t.part_number, cell: (r) => [fmtText(r.t.part_number), r.t.part_serial ? h('div', { class: 'muted small' }, `S/N ${r.t.part_serial}`) : null] } : null,
      { key: 'kind', label: 'Kind', value: (r) => r.t.task_type, cell: (r) => kindBadge(r.t.task_type) },
      { key: 'last', label: 'Last done', value: (r) => r.t.last_done_date, cell: (r) => duePoint(r.t.last_done_date, r.t.last_done_hrs, r.t.last_done_ldg) },
      { key: 'interval', label: 'Interval', className: 'nowrap phone-hide', value: (r) => [r.t.interval_mos ?? (r.t.interval_yrs ? r.t.interval_yrs * 12 : null), r.t.interval_hrs, r.t.interval_ldg], cell: (r) => intervalText(r.t) },
      { key: 'due', label: 'Next due', className: 'next-due', value: (r) => r.t.due_date_est ?? (r.t.due_hrs ?? null), cell: (r) => [duePoint(r.t.due_date_est, r.t.due_hrs, r.t.due_ldg), whyButton('task', r.t.id, r.t.task_no)] },
      { key: 'remaining', label: 'Remaining', value: (r) => marginKey(r.s), cell: (r) => remainingCell(r.s) },
      { key: 'status', label: 'Status', className: 'col-status', value: (r) => urgencyKey(r.s), cell: (r) => stateBadge(r.s.state) },
      { key: 'actions', label: 'Actions', labelHidden: true, className: 'actions', cell: (r) => rowActions(r.t) },
    ].filter(Boolean);
    list = dataTable(columns, {
      label: what,
      className: 'tasks',
      rowKey: (r) => r.t.id,
      rowClass: (r) => (r.t.id === justSigned ? 'just-signed' : null),
      sort: sortChoice,
      onSort: (next) => { sortChoice = next; },
      empty: `No ${what.toLowerCase()} match these filters.`,
    });
    listParts = parts.checked;
    fill(tableSlot, list.el);
  }

  function rowActions(t) {
    return actionsMenu(t.task_no, () => [
      { label: 'Sign off', run: () => signOff(t) },
      { label: 'Edit', run: () => edit(t) },
      { label: 'History', run: () => history(t) },
      { label: 'Change history', run: () => openHistory({ title: `Change history of ${t.task_no}`, table: 'imported_task', recordId: t.id }) },
      { label: 'Print workcard', run: (button) => printCard(t, false, button) },
      t.child_count ? { label: `Print package (${t.child_count + 1} cards)`, run: (button) => printCard(t, true, button) } : null,
      { label: 'Delete', danger: true, run: () => remove(t) },
    ]);
  }

  async function printCard(t, whole, button) {
    say('');
    try {
      await withBusy(button, 'Preparing…', () => downloadFile(`/api/tasks/${encodeURIComponent(t.id)}/workcard${whole ? '' : '?single=1'}`, 'workcard.pdf'));
    } catch (error) {
      say(`The workcard of ${t.task_no} could not be made: ${error.message}`);
    }
  }

  function drawHead() {
    showAircraftHead(ctx, { head, tabs }, aircraft, { tab: 'tasks', label: parts.checked ? 'Parts' : 'Tasks' });
  }

  async function load({ force = false } = {}) {
    const params = {
      section: section.value || wantedSection,
      overdue: overdue.checked ? '1' : '',
      q: search.value, // as typed: the service does not trim it
      parts: parts.checked ? '1' : '',
      type_filter: kind.value,
    };
    keepQuery({ ...params, state: stateFilter.value, task: wanted || '' });
    const qs = new URLSearchParams(Object.entries(params).filter(([, v]) => v !== '')).toString();
    if (!force && qs === lastQuery) return;
    lastQuery = qs;
    const mine = ++seq;
    const ahead = early && early.qs === qs ? early.answer : null;
    early = null;
    const answer = await fetchForTable(list ? list.table : tableSlot, listError, { isCurrent: () => ctx.isCurrent() && mine === seq, retry: () => load({ force: true }) },
      () => ahead || api.get(tasksUrl(qs)));
    if (answer === undefined) return;
    await nextTask(); // reading the answer was one task, drawing it is the next
    if (!ctx.isCurrent() || mine !== seq) return;
    const chosen = section.value || wantedSection;
    wantedSection = '';
    fill(section, h('option', { value: '' }, 'All sections'),
      answer.sections.map((s) => h('option', { value: s, selected: s === chosen }, s)),
      chosen && !answer.sections.includes(chosen) ? h('option', { value: chosen, selected: true }, chosen) : null);
    rows = answer.tasks.map((t) => ({ t, s: taskState(t, clocks(), today) }));
    drawHead();
    drawRows();
    if (wanted) {
      const tr = list.reveal(wanted, { mark: true });
      if (tr) focusRow(tr);
      wanted = null;
    }
  }

  function drawRows() {
    if (!list || listParts !== parts.checked) buildTable();
    const what = parts.checked ? 'part' : 'task';
    const shown = stateFilter.value ? rows.filter((r) => r.s.state === stateFilter.value) : rows;
    const tally = STATES.map((st) => [st, rows.filter((r) => r.s.state === st).length]).filter(([, n]) => n > 0)
      .map(([st, n]) => `${n} ${STATE_WORDS[st].toLowerCase()}`).join(', ');
    fill(count, `${shown.length} ${what}${shown.length === 1 ? '' : 's'}${stateFilter.value ? ` of ${rows.length}` : ''}${tally ? ` (${tally})` : ''}`);
    list.setRows(shown);
  }

  async function signOff(t) {
    say('');
    // Fresh clocks: another screen may have moved them.
    const a = await api.get(`/api/aircraft/${aircraft.id}`);
    const tail = a.tail_number;
    // Each clock field with the aircraft clock it moves: [field, label, aircraft key, whole].
    const moved = [['sign_off_hrs', 'Airframe hours', 'total_time', false], ['sign_off_ldg', 'Landings', 'total_landings', true]];
    const clockField = (name, label, key, whole) =>
      numberField(label, name, { whole, value: a[key], hint: clockHint(tail, label.toLowerCase(), a[key], { whole }) });
    const f = {
      sign_off_date: dateField('Date', 'sign_off_date', { value: todayUtc(), required: true }),
      sign_off_hrs: clockField(...moved[0]),
      sign_off_ldg: clockField(...moved[1]),
      signed_off_by: textField('Signed off by', 'signed_off_by', { value: ctx.user ? ctx.user.username : '' }),
      notes: textArea('Notes', 'notes', { rows: 2 }),
    };
    const clocks = [];
    const clockKeys = [];
    const extra = [];
    for (let n = 1; n <= fittedEngines(a); n++) {
      extra.push([`eng${n}_hrs`, `Engine ${n} hours`, `eng${n}_total_time`, false], [`eng${n}_cycles`, `Engine ${n} cycles`, `eng${n}_cycles`, true]);
    }
    if (a.has_apu) extra.push(['apu_hrs', 'APU hours', 'apu_total_time', false], ['apu_cycles', 'APU cycles', 'apu_cycles', true]);
    for (let i = 0; i < extra.length; i += 2) {
      for (const entry of extra.slice(i, i + 2)) f[entry[0]] = clockField(...entry);
      clocks.push(h('div', { class: 'grid2' }, f[extra[i][0]].row, f[extra[i + 1][0]].row));
      clockKeys.push(extra[i][0], extra[i + 1][0]);
    }
    moved.push(...extra);
    const signing = signingChoice();
    let stored = null;  // the sign-off, once made: a retried signature does not sign off twice
    const result = await openFormDialog({
      title: `Sign off ${t.task_no}`,
      intro: `${t.description}. The aircraft's clocks are set to the values given here, the next due point is worked out from them, and the sign-off is logged as a maintenance event.`,
      rows: [
        h('div', { class: 'grid3' }, f.sign_off_date.row, f.sign_off_hrs.row, f.sign_off_ldg.row),
        clocks.length ? h('fieldset', { class: 'stack' }, h('legend', {}, 'Engine and APU clocks'), clocks) : null,
        f.signed_off_by.row, f.notes.row, ...signing.rows,
      ],
      fields: { ...f, ...signing.fields },
      submitLabel: 'Sign off',
      busyLabel: 'Signing off…',
      action: async (values) => {
        if (stored) {
          if (signing.wanted()) await signRecord('task_signoff', stored.signoff_id, values.sign_password);
          return stored;
        }
        const body = {
          sign_off_date: values.sign_off_date,
          sign_off_hrs: numberOrNull(values.sign_off_hrs),
          sign_off_ldg: numberOrNull(values.sign_off_ldg),
          signed_off_by: values.signed_off_by,
          notes: values.notes,
        };
        for (const key of clockKeys) body[key] = numberOrNull(values[key]);
        await confirmLoweredClocks(tail, moved.map(([name, label, key, whole]) => ({
          field: name, label, current: a[key], next: body[name], whole,
        })));
        stored = await api.post(`/api/tasks/${t.id}/signoff`, body);
        if (signing.wanted()) {
          try {
            await signRecord('task_signoff', stored.signoff_id, values.sign_password);
          } catch (error) {
            error.message = `Signed off, but not signed electronically: ${error.message}`;
            throw error;
          }
        }
        return stored;
      },
    });
    if (result === undefined && stored && ctx.isCurrent()) await load();  // signed off, signing given up
    if (result === undefined || !ctx.isCurrent()) return;
    justSigned = t.id;
    aircraft = await api.get(`/api/aircraft/${id}`);
    await load({ force: true });
    if (!ctx.isCurrent()) return;
    focusRow(list.reveal(t.id));
    const next = result.task;
    const due = [next.due_date_est, next.due_hrs != null ? `${fmtHours(next.due_hrs)} h` : null, next.due_ldg != null ? `${fmtCount(next.due_ldg)} ldg` : null].filter(Boolean);
    say(`${t.task_no} signed off${signing.wanted() ? ' and signed electronically' : ''}. ${due.length ? `Next due: ${due.join(', ')}.` : 'It has no next due point.'}`);
  }

  async function edit(row) {
    say('');
    const t = await api.get(`/api/tasks/${row.id}`);
    const kindSelect = h('select', { name: 'task_type' },
      h('option', { value: '' }, t.task_type ? `Keep (${t.task_type})` : 'From the section'),
      ['ad', 'sb', 'task', 'part'].map((k) => h('option', { value: k, selected: k === t.task_type }, k.toUpperCase())));
    const f = {
      task_no: textField('Task number', 'task_no', { value: t.task_no, required: true }),
      description: textArea('Description', 'description', { value: t.description, required: true, rows: 2 }),
      ata_section: textField('Section', 'ata_section', { value: t.ata_section }),
      task_type: field('Kind', kindSelect),
      position: textField('Position', 'position', { value: t.position }),
      part_number: textField('Part number', 'part_number', { value: t.part_number }),
      part_serial: textField('Serial number', 'part_serial', { value: t.part_serial }),
      interval_hrs: numberField('Interval (hours)', 'interval_hrs', { value: t.interval_hrs }),
      interval_mos: numberField('Interval (months)', 'interval_mos', { whole: true, value: t.interval_mos }),
      interval_ldg: numberField('Interval (landings)', 'interval_ldg', { whole: true, value: t.interval_ldg }),
      last_done_date: dateField('Last done', 'last_done_date', { value: t.last_done_date }),
      last_done_hrs: numberField('Last done (hours)', 'last_done_hrs', { value: t.last_done_hrs }),
      last_done_ldg: numberField('Last done (landings)', 'last_done_ldg', { whole: true, value: t.last_done_ldg }),
      due_date_est: dateField('Next due', 'due_date_est', { value: t.due_date_est }),
      due_hrs: numberField('Next due (hours)', 'due_hrs', { value: t.due_hrs }),
      due_ldg: numberField('Next due (landings)', 'due_ldg', { whole: true, value: t.due_ldg }),
    };
    const saved = await openFormDialog({
      title: `Edit ${t.task_no}`,
      intro: 'Due points are not worked out again from the intervals here; a sign-off does that.',
      rows: [
        h('div', { class: 'grid2' }, f.task_no.row, f.task_type.row), f.description.row,
        h('div', { class: 'grid2' }, f.ata_section.row, f.position.row),
        h('div', { class: 'grid2' }, f.part_number.row, f.part_serial.row),
        h('div', { class: 'grid3' }, f.interval_hrs.row, f.interval_mos.row, f.interval_ldg.row),
        h('div', { class: 'grid3' }, f.last_done_date.row, f.last_done_hrs.row, f.last_done_ldg.row),
        h('div', { class: 'grid3' }, f.due_date_est.row, f.due_hrs.row, f.due_ldg.row),
      ],
      fields: f,
      submitLabel: 'Save changes',
      busyLabel: 'Saving…',
      action: async (values) => {
        const numbers = ['interval_hrs', 'interval_mos', 'interval_ldg', 'last_done_hrs', 'last_done_ldg', 'due_hrs', 'due_ldg'];
        const texts = ['task_no', 'description', 'ata_section', 'position', 'part_number', 'part_serial'];
        const changes = {};
        for (const k of texts) if ((textOrNull(values[k]) ?? null) !== (t[k] ?? null)) changes[k] = values[k];
        for (const k of numbers) if (numberOrNull(values[k]) !== (t[k] ?? null)) changes[k] = numberOrNull(values[k]);
        for (const k of ['last_done_date', 'due_date_est']) if ((values[k] || null) !== (t[k] ?? null)) changes[k] = values[k] || null;
        if (values.task_type && values.task_type !== t.task_type) changes.task_type = values.task_type;
        if (Object.keys(changes).length === 0) return 'unchanged';
        await api.put(`/api/tasks/${t.id}`, changes);
        return 'saved';
      },
    });
    if (saved === undefined || !ctx.isCurrent()) return;
    if (saved === 'saved') {
      await load({ force: true });
      say(`${t.task_no} updated.`);
      focusRow(list.reveal(t.id));
    }
  }

  async function history(t) {
    say('');
    const [signoffs, parents, signatures] = await Promise.all([
      api.get(`/api/tasks/${t.id}/signoffs`),
      api.get(`/api/tasks/${t.id}/parents`),
      api.get(`/api/signatures?record_type=task_signoff&aircraft_id=${aircraft.id}`),
    ]);
    const packages = parents.parents.length
      ? h('ul', { class: 'package-memberships' }, parents.parents.map((p) => h('li', {},
        h('a', { href: `/aircraft/${aircraft.id}/packages/${p.id}` }, p.task_no), ' ', p.description)))
      : h('p', { class: 'muted' }, 'Not part of any package.');
    const list = signoffs.length
      ? h('ol', { class: 'history-list', 'aria-label': 'Sign-offs' }, signoffs.map((s) => h('li', {},
        h('strong', {}, s.sign_off_date), ' ',
        s.sign_off_hrs != null ? `· ${s.sign_off_hrs} h ` : '', s.sign_off_ldg != null ? `· ${s.sign_off_ldg} ldg ` : '',
        s.signed_off_by ? `· by ${s.signed_off_by}` : '',
        s.notes ? h('div', {}, s.notes) : null,
        signatureLines(signatures.filter((g) => g.record_id === s.id)),
        h('div', { class: 'meta' }, `Recorded ${s.created_at} UTC by ${s.created_by_username}`))))
      : h('p', { class: 'muted' }, 'Never signed off.');
    await openFormDialog({
      title: `${t.task_no}: history`,
      rows: [h('div', { class: 'wide-dialog stack' },
        h('p', { class: 'dialog-intro' }, t.description),
        h('h3', {}, 'Packages'), packages,
        h('h3', {}, 'Sign-offs, newest first'), list)],
      submitLabel: 'Close',
      action: async () => true,
    });
  }

  async function remove(t) {
    say('');
    const done = await confirmDelete({
      title: `Delete ${t.task_no}?`,
      intro: `“${t.task_no} — ${t.description}” will be deleted with its sign-off records and its package links. Maintenance events it was signed off with stay in the log. This cannot be undone.`,
      submitLabel: `Delete ${t.task_no}`,
      action: () => api.del(`/api/tasks/${t.id}`),
    });
    if (!done || !ctx.isCurrent()) return;
    await load({ force: true });
    say(`${t.task_no} deleted.`);
    if (count.isConnected) { count.tabIndex = -1; count.focus(); }
  }

  // Typing and arrow keys through a list settle before anything is fetched.
  const reloadSoon = debounce(() => load(), 300);
  search.addEventListener('input', reloadSoon);
  for (const control of [section, kind]) control.addEventListener('change', reloadSoon);
  overdue.addEventListener('change', () => load());
  stateFilter.addEventListener('change', () => {
    keepQuery({ ...Object.fromEntries(new URLSearchParams(location.search)), state: stateFilter.value });
    drawRows();
  });
  parts.addEventListener('change', () => {
    // Sections differ between tasks and parts.
    section.value = '';
    load();
  });

  drawHead();
  await load();
}
