// An aircraft's packages: the list, one package's subtasks in their order, adding an existing task
// (searchable picker) or a new subtask with its procedure reference and parts, and unlinking.
// Any task becomes a package with its first subtask.

import { api } from '../api.js';
import { h, fill } from '../dom.js';
import { fmtText } from '../format.js';
import { taskState, stateBadge, localToday } from '../status.js';
import { numberField, textField, dateField, textArea, numberOrNull, textOrNull, showMessage } from '../forms.js';
import { openFormDialog } from '../dialog.js';
import { ensureTaskStyles, kindBadge, duePoint, showAircraftHead } from './tasks_common.js';
import { workcardControls } from './report_downloads.js';

const PICKER_ROWS = 200;

// Radio buttons over the aircraft's tasks with a filter; answers the chosen task id.
function singleTaskPicker(aircraftId, { exclude = new Set(), legend }) {
  let tasks = [];
  let chosen = null;
  const filter = h('input', { type: 'search', placeholder: 'Task number or description', 'aria-label': 'Find a task' });
  const list = h('div', { class: 'single-pick', role: 'radiogroup', 'aria-label': legend }, h('p', { class: 'muted' }, 'Loading tasks…'));
  const name = `pick-${Math.random().toString(36).slice(2)}`;

  function draw() {
    const q = filter.value.trim().toLowerCase();
    const matching = tasks.filter((t) => !exclude.has(t.id) && (!q
      || String(t.task_no ?? '').toLowerCase().includes(q)
      || String(t.description ?? '').toLowerCase().includes(q)));
    const shown = matching.slice(0, PICKER_ROWS);
    fill(list, shown.map((t) => {
      const radio = h('input', { type: 'radio', name, value: String(t.id), checked: chosen === t.id });
      radio.addEventListener('change', () => { chosen = t.id; });
      return h('label', {}, radio, h('span', { class: 'task-no' }, t.task_no), ' ', h('span', {}, t.description || ''));
    }),
    matching.length > shown.length ? h('p', { class: 'muted small' }, `${matching.length - shown.length} more: narrow the search.`) : null,
    matching.length === 0 ? h('p', { class: 'muted' }, 'No task matches.') : null);
  }
  filter.addEventListener('input', draw);
  api.get(`/api/aircraft/${aircraftId}/imported-tasks`).then((answer) => {
    tasks = answer.tasks;
    draw();
  }).catch((error) => fill(list, h('p', { class: 'form-error' }, `Tasks could not be loaded: ${error.message}`)));
  return { row: h('fieldset', { class: 'task-picker' }, h('legend', {}, legend), filter, list), chosen: () => chosen };
}

export async function render(container, ctx) {
  ensureTaskStyles();
  const id = encodeURIComponent(ctx.params.aircraft_id);
  const selectedId = ctx.params.task_id ? Number(ctx.params.task_id) : null;
  const notice = h('p', { class: 'notice', role: 'status', hidden: true });
  const pageError = h('div', { class: 'form-error', role: 'alert', hidden: true });
  const head = h('div', { class: 'screen-head' });
  const tabs = h('div');
  const listSlot = h('section', { 'aria-labelledby': 'packages-title' });
  const detail = h('section', { class: 'card-box', 'aria-live': 'polite' });
  container.append(head, tabs, notice, pageError, h('div', { class: 'package-layout' }, listSlot, detail));

  const say = (text) => showMessage(notice, text);
  say(ctx.notice);

  const aircraft = await api.get(`/api/aircraft/${id}`);
  if (!ctx.isCurrent()) return;
  showAircraftHead(ctx, { head, tabs }, aircraft, {
    tab: 'packages',
    label: 'Packages',
    toolbar: h('div', { class: 'toolbar' }, h('button', { type: 'button', class: 'primary', onclick: newPackage }, 'New package')),
  });

  async function loadList() {
    const answer = await api.get(`/api/aircraft/${id}/packages`);
    if (!ctx.isCurrent()) return;
    fill(listSlot, h('h2', { id: 'packages-title' }, `${answer.count} package${answer.count === 1 ? '' : 's'}`),
      answer.count === 0
        ? h('p', { class: 'muted' }, 'No packages yet. “New package” turns a task into one.')
        : h('ul', { class: 'package-list' }, answer.packages.map((p) => h('li', {},
          h('a', { href: `/aircraft/${aircraft.id}/packages/${p.id}`, 'aria-current': p.id === selectedId ? 'true' : null },
            h('span', { class: 'count' }, `${p.child_count} subtask${p.child_count === 1 ? '' : 's'}`),
            h('span', { class: 'task-no' }, p.task_no), ' ', p.description)))));
  }

  let children = [];
  let pkg = null;

  async function loadDetail() {
    if (!selectedId) {
      fill(detail, h('p', { class: 'muted' }, 'Choose a package to see its subtasks.'));
      return;
    }
    let answer;
    try {
      [pkg, answer] = await Promise.all([api.get(`/api/tasks/${selectedId}`), api.get(`/api/tasks/${selectedId}/children`)]);
    } catch (error) {
      if (!ctx.isCurrent()) return;
      fill(detail, h('p', { class: 'form-error', role: 'alert' }, error.message));
      return;
    }
    if (!ctx.isCurrent()) return;
    children = answer.children;
    const body = children.length === 0
      ? h('p', { class: 'muted' }, 'No subtasks yet: add an existing task or create one.')
      : h('div', { class: 'table-wrap' }, h('table', { class: 'data subtasks' },
        h('thead', {}, h('tr', {},
          ['Order', 'Task', 'Description', 'Kind', 'AMM / CMM reference', 'Parts required', 'Next due', 'Status'].map((c) => h('th', { scope: 'col' }, c)),
          h('th', { scope: 'col', class: 'actions' }, h('span', { class: 'visually-hidden' }, 'Actions')))),
        h('tbody', {}, children.map((c) => h('tr', { dataset: { relationshipId: String(c.relationship_id) } },
          h('td', { class: 'num sort-order' }, String(c.sort_order ?? '')),
          h('td', { class: 'nowrap' }, h('span', { class: 'task-no' }, c.task_no),
            c.aircraft_id !== aircraft.id ? h('div', { class: 'muted small' }, 'another aircraft') : null),
          h('td', {}, c.description),
          h('td', {}, kindBadge(c.task_type)),
          h('td', {}, fmtText(c.part_number)),
          h('td', {}, fmtText(c.part_serial)),
          h('td', {}, duePoint(c.due_date_est, c.due_hrs, c.due_ldg)),
          h('td', {}, stateBadge(taskState(c, c.aircraft_id === aircraft.id ? { hours: aircraft.total_time, landings: aircraft.total_landings } : { hours: null, landings: null }, localToday()).state)),
          h('td', { class: 'actions' },
            h('button', { type: 'button', class: 'ghost small danger-text', 'aria-label': `Unlink ${c.task_no}`, onclick: () => unlink(c) }, 'Unlink')))))));
    fill(detail,
      h('div', { class: 'section-head' },
        h('h2', {}, h('span', { class: 'task-no' }, pkg.task_no), ' ', pkg.description),
        h('div', { class: 'toolbar' },
          workcardControls(pkg, { childCount: children.length }),
          h('button', { type: 'button', onclick: addExisting }, 'Add existing task'),
          h('button', { type: 'button', class: 'primary', onclick: createSubtask }, 'Create subtask'))),
      h('p', { class: 'muted small' }, `${children.length} subtask${children.length === 1 ? '' : 's'}, in package order. `, fmtText(pkg.ata_section)),
      body);
  }

  async function newPackage() {
    say('');
    const picker = singleTaskPicker(aircraft.id, { legend: 'Task that becomes the package' });
    const chosen = await openFormDialog({
      title: 'New package',
      intro: 'Pick the task that groups the work, for example the check itself. It becomes a package with its first subtask.',
      rows: [picker.row],
      submitLabel: 'Open package',
      action: async () => {
        const taskId = picker.chosen();
        if (!taskId) throw new Error('Choose a task first');
        return taskId;
      },
    });
    if (chosen === undefined || !ctx.isCurrent()) return;
    ctx.navigate(`/aircraft/${aircraft.id}/packages/${chosen}`);
  }

  async function addExisting() {
    say('');
    const exclude = new Set([pkg.id, ...children.map((c) => c.id)]);
    const picker = singleTaskPicker(aircraft.id, { exclude, legend: 'Task to add as a subtask' });
    const added = await openFormDialog({
      title: `Add a task to ${pkg.task_no}`,
      rows: [picker.row],
      submitLabel: 'Add subtask',
      busyLabel: 'Adding…',
      action: async () => {
        const childId = picker.chosen();
        if (!childId) throw new Error('Choose a task first');
        await api.post(`/api/tasks/${pkg.id}/children`, { child_id: childId });
        return childId;
      },
    });
    if (added === undefined || !ctx.isCurrent()) return;
    await Promise.all([loadList(), loadDetail()]);
    say('Subtask added.');
  }

  async function createSubtask() {
    say('');
    const f = {
      task_no: textField('Task number', 'task_no', { hint: 'Empty: “SUB”.' }),
      description: textArea('Description', 'description', { rows: 2, hint: 'Empty: “Subtask”.' }),
      amm_ref: textField('AMM / CMM procedure reference', 'amm_ref'),
      parts_required: textArea('Parts required', 'parts_required', { rows: 2 }),
      ata_section: textField('Section', 'ata_section', { hint: `Empty: the package’s (${pkg.ata_section || 'none'}).` }),
      interval_hrs: numberField('Interval (hours)', 'interval_hrs'),
      interval_mos: numberField('Interval (months)', 'interval_mos', { whole: true }),
      due_date_est: dateField('Next due', 'due_date_est'),
    };
    const created = await openFormDialog({
      title: `New subtask of ${pkg.task_no}`,
      rows: [h('div', { class: 'grid2' }, f.task_no.row, f.ata_section.row), f.description.row,
        f.amm_ref.row, f.parts_required.row,
        h('div', { class: 'grid3' }, f.interval_hrs.row, f.interval_mos.row, f.due_date_est.row)],
      fields: f,
      submitLabel: 'Create subtask',
      busyLabel: 'Creating…',
      action: async (values) => {
        const create = {};
        for (const k of ['task_no', 'description', 'amm_ref', 'parts_required', 'ata_section']) {
          const v = textOrNull(values[k]);
          if (v !== null) create[k] = v;
        }
        for (const k of ['interval_hrs', 'interval_mos']) {
          const v = numberOrNull(values[k]);
          if (v !== null) create[k] = v;
        }
        if (values.due_date_est) create.due_date_est = values.due_date_est;
        await api.post(`/api/tasks/${pkg.id}/children`, { create });
        return create.task_no || 'SUB';
      },
    });
    if (created === undefined || !ctx.isCurrent()) return;
    await Promise.all([loadList(), loadDetail()]);
    say(`Subtask ${created} created.`);
  }

  async function unlink(c) {
    say('');
    const done = await openFormDialog({
      title: `Unlink ${c.task_no} from ${pkg.task_no}?`,
      intro: `“${c.task_no}” leaves the package; the task itself stays. The other subtasks keep their places.`,
      submitLabel: 'Unlink',
      busyLabel: 'Unlinking…',
      danger: true,
      action: () => api.del(`/api/relationships/${c.relationship_id}`),
    });
    if (done === undefined || !ctx.isCurrent()) return;
    await Promise.all([loadList(), loadDetail()]);
    say(`${c.task_no} unlinked.`);
  }

  await Promise.all([loadList(), loadDetail()]);
}
