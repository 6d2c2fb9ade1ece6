// Components by serial number. On an aircraft ("/aircraft/7/components"): what is installed, by
// position, with times since new and overhaul, the life-limited parts with their remaining life,
// and install / remove dialogs with the clocks prefilled. Without one ("/components"): the stock
// of removed and spare components, where new ones are entered.

import { api } from '../api.js';
import { h, fill } from '../dom.js';
import { fmtHours, fmtCount, fmtText, statusBadge, todayUtc } from '../format.js';
import {
  field, numberField, textField, dateField, textArea, numberOrNull, textOrNull, showMessage, showRetry,
} from '../forms.js';
import { openFormDialog } from '../dialog.js';
import { showAircraftHead } from './tasks_common.js';
import { clocksOf, ensureAirworthinessStyles } from './compliance.js';
import { historyButton } from './history.js';

const CATEGORIES = [['engine', 'Engine'], ['propeller', 'Propeller'], ['rotor', 'Rotor'], ['apu', 'APU'], ['llp', 'Life-limited part'], ['rotable', 'Rotable'], ['other', 'Other']];
const CATEGORY_WORDS = Object.fromEntries(CATEGORIES);

function select(name, options, value) {
  return h('select', { name }, options.map(([v, label]) => h('option', { value: v, selected: v === value }, label)));
}

// "120.0 h · 40 cyc · 2030-01-01 (25 days)": what is left of a limit.
function leftText(l) {
  if (!l) return '—';
  const parts = [];
  if (l.remaining_hrs !== null) parts.push(`${fmtHours(l.remaining_hrs)} h`);
  if (l.remaining_cycles !== null) parts.push(`${fmtCount(l.remaining_cycles)} cyc`);
  if (l.limit_date) parts.push(`${l.limit_date} (${fmtCount(l.remaining_days)} days)`);
  return parts.length ? parts.join(' · ') : '—';
}

function limitText(hrs, cycles, mos) {
  const parts = [];
  if (hrs) parts.push(`${fmtHours(hrs)} h`);
  if (cycles) parts.push(`${fmtCount(cycles)} cyc`);
  if (mos) parts.push(`${mos} mo`);
  return parts.length ? parts.join(' · ') : '—';
}

// The form of a new component, or of one to correct (`c`): its times are those of now, and a
// correction holds from now on.
async function componentDialog(c = null) {
  const v = (k) => (c ? c[k] : undefined);
  const f = {
    part_number: textField('Part number', 'part_number', { required: true, value: v('part_number') }),
    serial_number: textField('Serial number', 'serial_number', { required: true, value: v('serial_number') }),
    description: textField('Description', 'description', { value: v('description') }),
    category: field('Category', select('category', CATEGORIES, v('category') || 'rotable')),
    tsn: numberField('Time since new (hours)', 'tsn', { value: v('tsn') }),
    csn: numberField('Cycles since new', 'csn', { whole: true, value: v('csn') }),
    tso: numberField('Time since overhaul (hours)', 'tso', { value: v('tso'), hint: 'Empty: never overhauled.' }),
    cso: numberField('Cycles since overhaul', 'cso', { whole: true, value: v('cso') }),
    manufacture_date: dateField('Manufactured', 'manufacture_date', { value: v('manufacture_date') }),
    overhaul_date: dateField('Last overhaul', 'overhaul_date', { value: v('overhaul_date') }),
    life_hrs: numberField('Life limit (hours)', 'life_hrs', { value: v('life_hrs') }),
    life_cycles: numberField('Life limit (cycles)', 'life_cycles', { whole: true, value: v('life_cycles') }),
    life_mos: numberField('Life limit (months)', 'life_mos', { whole: true, value: v('life_mos') }),
    overhaul_hrs: numberField('Overhaul interval (hours)', 'overhaul_hrs', { value: v('overhaul_hrs') }),
    overhaul_cycles: numberField('Overhaul interval (cycles)', 'overhaul_cycles', { whole: true, value: v('overhaul_cycles') }),
    overhaul_mos: numberField('Overhaul interval (months)', 'overhaul_mos', { whole: true, value: v('overhaul_mos') }),
    notes: textArea('Notes', 'notes', { rows: 2, value: v('notes') }),
  };
  if (c && c.aircraft_id !== null) f.category.input.disabled = true;
  return openFormDialog({
    title: c ? `Edit ${c.part_number} S/N ${c.serial_number}` : 'New component',
    intro: c ? 'Times entered here are the component\u2019s times now; after an overhaul, set the times since overhaul to 0.'
      : 'It goes into stock; install it on an aircraft from the aircraft\u2019s Components page.',
    rows: [h('div', { class: 'wide-dialog' },
      h('div', { class: 'grid2' }, f.part_number.row, f.serial_number.row),
      h('div', { class: 'grid2' }, f.description.row, f.category.row),
      h('div', { class: 'grid2' }, f.tsn.row, f.csn.row),
      h('div', { class: 'grid2' }, f.tso.row, f.cso.row),
      h('div', { class: 'grid2' }, f.manufacture_date.row, f.overhaul_date.row),
      h('div', { class: 'grid3' }, f.life_hrs.row, f.life_cycles.row, f.life_mos.row),
      h('div', { class: 'grid3' }, f.overhaul_hrs.row, f.overhaul_cycles.row, f.overhaul_mos.row),
      f.notes.row)],
    fields: f,
    submitLabel: c ? 'Save' : 'Add component',
    busyLabel: c ? 'Saving…' : 'Adding…',
    action: (values) => {
      const body = {};
      for (const k of ['part_number', 'serial_number', 'description', 'notes']) body[k] = textOrNull(values[k]);
      if (!f.category.input.disabled) body.category = values.category;
      for (const k of ['manufacture_date', 'overhaul_date']) body[k] = values[k] || null;
      for (const k of ['tsn', 'csn', 'tso', 'cso', 'life_hrs', 'life_cycles', 'life_mos', 'overhaul_hrs', 'overhaul_cycles', 'overhaul_mos']) {
        body[k] = numberOrNull(values[k]);
      }
      if (!c) {
        for (const [k, x] of Object.entries(body)) if (x === null) delete body[k];
        return api.post('/api/components', body);
      }
      // Times that did not change are not sent: a correction moves the base to the clocks of now.
      for (const k of ['tsn', 'csn', 'tso', 'cso']) if (body[k] === (c[k] ?? null)) delete body[k];
      return api.put(`/api/components/${c.id}`, body);
    },
  });
}

const newComponent = () => componentDialog();

async function showHistory(c) {
  const rows = await api.get(`/api/components/${c.id}/history`);
  await openFormDialog({
    title: `History of ${c.part_number} S/N ${c.serial_number}`,
    rows: [h('div', { class: 'wide-dialog' }, rows.length === 0 ? h('p', {}, 'Never installed.') : h('ul', { class: 'history-list' },
      rows.map((e) => h('li', {},
        h('strong', {}, `${e.action === 'install' ? 'Installed' : 'Removed'} ${e.event_date}`),
        ` · aircraft #${e.aircraft_id}${e.position ? ` at ${e.position}` : ''}`,
        h('div', { class: 'meta' }, `Airframe ${fmtHours(e.airframe_hrs)} h / ${fmtCount(e.airframe_ldg)} ldg · TSN ${fmtHours(e.tsn)} h · CSN ${fmtCount(e.csn)}${e.reason ? ` · ${e.reason}` : ''}`)))))],
    submitLabel: 'Close',
    action: async () => true,
  });
}

function componentRow(c, actions) {
  return h('tr', { dataset: { componentId: String(c.id) } },
    h('td', {}, fmtText(c.position)),
    h('td', {}, CATEGORY_WORDS[c.category] || c.category),
    h('td', {}, fmtText(c.description)),
    h('td', { class: 'nowrap' }, c.part_number),
    h('td', { class: 'nowrap' }, c.serial_number),
    h('td', { class: 'num' }, fmtHours(c.tsn)),
    h('td', { class: 'num' }, fmtCount(c.csn)),
    h('td', { class: 'num' }, c.tso === null ? '—' : fmtHours(c.tso)),
    h('td', { class: 'num' }, c.cso === null ? '—' : fmtCount(c.cso)),
    h('td', {}, limitText(c.life_hrs, c.life_cycles, c.life_mos), h('div', { class: 'muted' }, leftText(c.life))),
    h('td', {}, limitText(c.overhaul_hrs, c.overhaul_cycles, c.overhaul_mos), h('div', { class: 'muted' }, leftText(c.overhaul))),
    h('td', {}, c.due_status ? statusBadge(c.due_status) : '—'),
    h('td', { class: 'aw-actions' }, actions));
}

const HEADERS = ['Position', 'Category', 'Description', 'P/N', 'S/N', 'TSN', 'CSN', 'TSO', 'CSO', 'Life limit · left', 'Overhaul · left', 'Status', ''];

function tableOf(body, label) {
  return h('div', { class: 'table-wrap' }, h('table', { class: 'data components', 'aria-label': label },
    h('thead', {}, h('tr', {}, HEADERS.map((c) => h('th', { scope: 'col' }, c)))), body));
}

export async function render(container, ctx) {
  ensureAirworthinessStyles();
  const notice = h('p', { class: 'notice', role: 'status', hidden: true });
  const listError = h('div', { class: 'form-error', role: 'alert', hidden: true });
  const say = (text) => showMessage(notice, text);
  if (ctx.params.aircraft_id === undefined) return renderStock(container, ctx, { notice, listError, say });

  const id = encodeURIComponent(ctx.params.aircraft_id);
  const head = h('div', { class: 'screen-head' });
  const tabs = h('div');
  const installed = h('tbody');
  const limited = h('tbody');
  container.append(head, tabs, notice, listError,
    h('h2', { class: 'aw-section-title' }, 'Installed by position'), tableOf(installed, 'Installed components'),
    h('h2', { class: 'aw-section-title' }, 'Life-limited parts'), tableOf(limited, 'Life-limited parts'));
  say(ctx.notice);

  let aircraft = await api.get(`/api/aircraft/${id}`);
  if (!ctx.isCurrent()) return;
  showAircraftHead(ctx, { head, tabs }, aircraft, {
    tab: 'components',
    label: 'Components',
    toolbar: h('div', { class: 'toolbar' },
      h('a', { class: 'button', href: '/components' }, 'Stock'),
      h('button', { type: 'button', class: 'primary', onclick: install }, 'Install component')),
  });

  async function load() {
    listError.hidden = true;
    let rows;
    try {
      [aircraft, rows] = await Promise.all([api.get(`/api/aircraft/${id}`), api.get(`/api/components?aircraft_id=${aircraft.id}`)]);
    } catch (error) {
      if (ctx.isCurrent()) showRetry(listError, error.message, load);
      return;
    }
    if (!ctx.isCurrent()) return;
    const actions = (c) => [
      h('button', { type: 'button', onclick: () => remove(c) }, 'Remove'),
      h('button', { type: 'button', class: 'ghost', onclick: () => edited(c) }, 'Edit'),
      h('button', { type: 'button', class: 'ghost', onclick: () => showHistory(c) }, 'History'),
      historyButton({ title: `Changes of ${c.part_number} S/N ${c.serial_number}`, table: 'component', recordId: c.id }, 'Changes')];
    fill(installed, rows.length ? rows.map((c) => componentRow(c, actions(c)))
      : h('tr', {}, h('td', { colspan: String(HEADERS.length), class: 'empty' }, 'No components installed.')));
    const llps = rows.filter((c) => c.category === 'llp' || c.life_hrs || c.life_cycles || c.life_mos);
    fill(limited, llps.length ? llps.map((c) => componentRow(c, actions(c)))
      : h('tr', {}, h('td', { colspan: String(HEADERS.length), class: 'empty' }, 'No life-limited parts installed.')));
  }

  // The clock fields of a dialog, prefilled with the aircraft's current clocks.
  function clockFields(source) {
    const [hrs, cyc] = clocksOf(aircraft, source);
    return {
      airframe_hrs: numberField('Airframe hours', 'airframe_hrs', { value: aircraft.total_time }),
      airframe_ldg: numberField('Airframe landings', 'airframe_ldg', { whole: true, value: aircraft.total_landings }),
      source_hrs: numberField('Hours of its clock', 'source_hrs', { value: hrs, hint: 'The airframe, or the engine or APU it sits on.' }),
      source_cycles: numberField('Cycles of its clock', 'source_cycles', { whole: true, value: cyc }),
    };
  }
  function clockBody(values, body) {
    for (const k of ['airframe_hrs', 'source_hrs']) body[k] = numberOrNull(values[k]);
    for (const k of ['airframe_ldg', 'source_cycles']) body[k] = numberOrNull(values[k]);
    return body;
  }

  async function install() {
    say('');
    const stock = await api.get('/api/components?stock=1');
    if (!ctx.isCurrent()) return;
    if (stock.length === 0) {
      const made = await newComponent();
      if (made === undefined) return;
      stock.push(made);
    }
    const pick = select('component', stock.map((c) => [String(c.id), `${c.part_number} S/N ${c.serial_number} (${CATEGORY_WORDS[c.category] || c.category})`]), String(stock[0].id));
    const clocks = clockFields('airframe');
    const f = {
      component: field('Component', pick),
      position: textField('Position', 'position', { hint: 'Engines at eng1 … eng4, the APU at apu; a part at one of those runs on its clock.' }),
      date: dateField('Installed on', 'date', { value: todayUtc(), required: true }),
      ...clocks,
    };
    // Engines and the APU run on their own clocks, which they bring with them.
    const sync = () => {
      const c = stock.find((x) => String(x.id) === pick.value);
      const engine = c && (c.category === 'engine' || c.category === 'apu');
      f.source_hrs.row.hidden = engine;
      f.source_cycles.row.hidden = engine;
      if (c && c.category === 'apu' && !f.position.input.value) f.position.input.value = 'apu';
      if (!engine) {
        const [hrs, cyc] = clocksOf(aircraft, c && c.time_source);
        f.source_hrs.input.value = hrs ?? '';
        f.source_cycles.input.value = cyc ?? '';
      }
    };
    pick.addEventListener('change', sync);
    sync();
    const done = await openFormDialog({
      title: `Install a component on ${aircraft.tail_number}`,
      rows: [f.component.row, h('div', { class: 'grid2' }, f.position.row, f.date.row),
        h('div', { class: 'grid2' }, f.airframe_hrs.row, f.airframe_ldg.row),
        h('div', { class: 'grid2' }, f.source_hrs.row, f.source_cycles.row)],
      fields: f,
      submitLabel: 'Install',
      busyLabel: 'Installing…',
      action: (values) => {
        const c = stock.find((x) => String(x.id) === values.component);
        const body = clockBody(values, { aircraft_id: aircraft.id, position: textOrNull(values.position), date: values.date });
        if (c && (c.category === 'engine' || c.category === 'apu')) {
          delete body.source_hrs;
          delete body.source_cycles;
        }
        return api.post(`/api/components/${values.component}/install`, body);
      },
    });
    if (done === undefined || !ctx.isCurrent()) return;
    await load();
    say(`${done.part_number} S/N ${done.serial_number} installed${done.position ? ` at ${done.position}` : ''}.`);
  }

  async function edited(c) {
    say('');
    const done = await componentDialog(c);
    if (done === undefined || !ctx.isCurrent()) return;
    await load();
    say(`${done.part_number} S/N ${done.serial_number} saved.`);
  }

  async function remove(c) {
    say('');
    const f = {
      date: dateField('Removed on', 'date', { value: todayUtc(), required: true }),
      reason: textField('Reason', 'reason'),
      ...clockFields(c.time_source),
    };
    const done = await openFormDialog({
      title: `Remove ${c.part_number} S/N ${c.serial_number}`,
      intro: 'It goes into stock with its times and life status.',
      rows: [h('div', { class: 'grid2' }, f.date.row, f.reason.row),
        h('div', { class: 'grid2' }, f.airframe_hrs.row, f.airframe_ldg.row),
        h('div', { class: 'grid2' }, f.source_hrs.row, f.source_cycles.row)],
      fields: f,
      submitLabel: 'Remove',
      busyLabel: 'Removing…',
      action: (values) => api.post(`/api/components/${c.id}/remove`, clockBody(values, { date: values.date, reason: textOrNull(values.reason) })),
    });
    if (done === undefined || !ctx.isCurrent()) return;
    await load();
    say(`${c.part_number} S/N ${c.serial_number} removed to stock: TSN ${fmtHours(done.tsn)} h.`);
  }

  await load();
}

async function renderStock(container, ctx, { notice, listError, say }) {
  ctx.setTitle('Component stock');
  const body = h('tbody');
  container.append(
    h('div', { class: 'screen-head' }, h('h1', {}, 'Component stock'),
      h('div', { class: 'toolbar' }, h('button', { type: 'button', class: 'primary', onclick: add }, 'New component'))),
    notice, listError, tableOf(body, 'Components in stock'));
  say(ctx.notice);

  async function load() {
    listError.hidden = true;
    let rows;
    try {
      rows = await api.get('/api/components?stock=1');
    } catch (error) {
      if (ctx.isCurrent()) showRetry(listError, error.message, load);
      return;
    }
    if (!ctx.isCurrent()) return;
    fill(body, rows.length ? rows.map((c) => componentRow(c, [
      h('button', { type: 'button', class: 'ghost', onclick: () => edited(c) }, 'Edit'),
      h('button', { type: 'button', class: 'ghost', onclick: () => showHistory(c) }, 'History')]))
      : h('tr', {}, h('td', { colspan: String(HEADERS.length), class: 'empty' }, 'No components in stock.')));
  }

  async function edited(c) {
    say('');
    const done = await componentDialog(c);
    if (done === undefined || !ctx.isCurrent()) return;
    await load();
    say(`${done.part_number} S/N ${done.serial_number} saved.`);
  }

  async function add() {
    say('');
    const made = await newComponent();
    if (made === undefined || !ctx.isCurrent()) return;
    await load();
    say(`${made.part_number} S/N ${made.serial_number} added to stock.`);
  }

  await load();
}
