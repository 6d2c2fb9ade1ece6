// One aircraft: identity and clocks with "Update times", its inspections and its maintenance log.
// Administrators may delete the aircraft, behind a confirmation that names the tail number.

import { api, request } from '../api.js';
import { h, fill } from '../dom.js';
import { fmtHours, fmtCount, fmtText } from '../format.js';
import { numberField, numberOrNull, showMessage, showRetry } from '../forms.js';
import { openFormDialog, confirmDelete } from '../dialog.js';
import { confirmLoweredClocks } from '../clock_guard.js';
import { ensureStyles, fittedEngines } from './aircraft_common.js';
import { inspectionsSection } from './aircraft_due_items.js';
import { eventsSection } from './aircraft_events.js';
import { renderAircraftReports } from './report_downloads.js';
import { historyButton } from './history.js';

// The clocks an aircraft has, as [label, hours key, count key, count label].
export function clocksOf(aircraft) {
  const clocks = [['Airframe', 'total_time', 'total_landings', 'landings']];
  for (let n = 1; n <= fittedEngines(aircraft); n++) {
    clocks.push([`Engine ${n}`, `eng${n}_total_time`, `eng${n}_cycles`, 'cycles']);
  }
  if (aircraft.has_apu) clocks.push(['APU', 'apu_total_time', 'apu_cycles', 'cycles']);
  return clocks;
}

export async function render(container, ctx) {
  ensureStyles();
  const id = encodeURIComponent(ctx.params.aircraft_id);
  const notice = h('p', { class: 'notice', role: 'status', hidden: true });
  const pageError = h('div', { class: 'form-error', role: 'alert', hidden: true });
  const head = h('div', { class: 'screen-head' });
  const facts = h('section', { class: 'aircraft-facts', 'aria-label': 'Aircraft' });
  const inspections = h('section', { class: 'panel', 'aria-labelledby': 'inspections-title' });
  const events = h('section', { class: 'panel', 'aria-labelledby': 'events-title' });
  const reports = h('section', { class: 'panel', 'aria-labelledby': 'reports-title' });
  container.append(head, notice, pageError, facts, reports, inspections, events);

  const say = (text) => showMessage(notice, text);
  say(ctx.notice);

  let aircraft;
  let drawCount = 0;

  // reveal: { inspection, mark, focus } — the inspection to show once drawn (a search result,
  // or the one just signed off, which gets the focus back).
  async function load(reveal = null) {
    pageError.hidden = true;
    let fresh;
    try {
      fresh = await api.get(`/api/aircraft/${id}`);
    } catch (error) {
      if (!ctx.isCurrent()) return;
      if (!aircraft) throw error;
      showRetry(pageError, error.message, () => load());
      return;
    }
    if (!ctx.isCurrent()) return;
    aircraft = fresh;
    ctx.setTitle(aircraft.tail_number);
    draw(reveal);
  }

  function draw(reveal) {
    const a = aircraft;
    const isAdmin = ctx.user && ctx.user.role === 'admin';
    fill(head,
      h('div', {},
        h('p', { class: 'crumbs' }, h('a', { href: '/aircraft' }, 'Fleet')),
        h('h1', {}, a.tail_number),
        h('p', { class: 'muted subtitle' }, [a.make, a.model].filter(Boolean).join(' ') || 'Make and model not recorded',
          a.year ? ` · ${a.year}` : '', a.serial_number ? ` · S/N ${a.serial_number}` : '')),
      h('div', { class: 'toolbar' },
        h('a', { class: 'button', href: `/aircraft/${a.id}/tasks` }, 'Tasks'),
        h('a', { class: 'button', href: `/aircraft/${a.id}/packages` }, 'Packages'),
        h('a', { class: 'button', href: `/aircraft/${a.id}/forecast` }, 'Forecast'),
        h('a', { class: 'button', href: `/aircraft/${a.id}/parts` }, 'Parts & compliance'),
        h('a', { class: 'button', href: `/aircraft/${a.id}/compliance` }, 'Compliance'),
        h('a', { class: 'button', href: `/aircraft/${a.id}/components` }, 'Components'),
        h('button', { type: 'button', class: 'primary', onclick: updateTimes }, 'Update times'),
        h('a', { class: 'button', href: `/aircraft/${a.id}/edit` }, 'Edit aircraft'),
        historyButton({ title: `History of ${a.tail_number}`, aircraftId: a.id }, 'History', null),
        isAdmin ? h('button', { type: 'button', class: 'danger', onclick: deleteAircraft }, 'Delete aircraft') : null));

    const clockRows = clocksOf(a).map(([label, hoursKey, countKey]) => {
      const serialKey = hoursKey === 'total_time' ? null : hoursKey.replace('total_time', 'serial');
      return h('tr', {},
        h('th', { scope: 'row' }, label),
        h('td', {}, serialKey ? fmtText(a[serialKey]) : fmtText(a.serial_number)),
        h('td', { class: 'num' }, fmtHours(a[hoursKey])),
        h('td', { class: 'num' }, fmtCount(a[countKey])));
    });
    fill(facts,
      h('h2', { class: 'visually-hidden' }, 'Clocks'),
      h('table', { class: 'data clocks' },
        h('thead', {}, h('tr', {},
          h('th', { scope: 'col' }, 'Clock'), h('th', { scope: 'col' }, 'Serial'),
          h('th', { scope: 'col', class: 'num' }, 'Hours'), h('th', { scope: 'col', class: 'num' }, 'Landings / cycles'))),
        h('tbody', {}, clockRows)),
      a.notes ? h('p', { class: 'aircraft-notes' }, a.notes) : null);

    renderAircraftReports(reports, a);
    fill(inspections, inspectionsSection(a, { ctx, say, reload: load, reveal }));
    // The log below the fold follows in a task of its own, after the first paint.
    const drawn = ++drawCount;
    requestAnimationFrame(() => setTimeout(() => {
      if (drawn === drawCount && ctx.isCurrent()) fill(events, eventsSection(a, { ctx, say, reload: load }));
    }, 0));
  }

  async function updateTimes() {
    say('');
    const a = aircraft;
    const fields = {};
    const rows = [];
    const labels = {};
    for (const [label, hoursKey, countKey, countLabel] of clocksOf(a)) {
      fields[hoursKey] = numberField(`${label} hours`, hoursKey, { value: a[hoursKey] });
      fields[countKey] = numberField(`${label} ${countLabel}`, countKey, { whole: true, value: a[countKey] });
      labels[hoursKey] = `${label} hours`;
      labels[countKey] = `${label} ${countLabel}`;
      rows.push(h('div', { class: 'grid2' }, fields[hoursKey].row, fields[countKey].row));
    }
    const saved = await openFormDialog({
      title: `Update times of ${a.tail_number}`,
      intro: 'The current clocks. Inspection statuses are worked out again from them.',
      rows,
      fields,
      submitLabel: 'Save times',
      busyLabel: 'Saving…',
      action: async (values) => {
        // Only what changed goes out.
        const changes = {};
        for (const [key, text] of Object.entries(values)) {
          const value = numberOrNull(text);
          if (value !== (a[key] ?? null)) changes[key] = value;
        }
        if (Object.keys(changes).length === 0) return 'unchanged';
        await confirmLoweredClocks(a.tail_number, Object.entries(changes).map(([key, next]) => ({
          field: key, label: labels[key], current: a[key], next, whole: !/_time$/.test(key),
        })));
        await request('PATCH', `/api/aircraft/${a.id}/times`, changes);
        return 'saved';
      },
    });
    if (saved === undefined || !ctx.isCurrent()) return;
    if (saved === 'saved') {
      await load();
      say(`Times of ${a.tail_number} updated.`);
    }
  }

  async function deleteAircraft() {
    say('');
    const a = aircraft;
    const done = await confirmDelete({
      title: `Delete aircraft ${a.tail_number}?`,
      intro: `${a.tail_number} will be deleted with all its inspections, tasks, sign-offs and maintenance events (${a.maintenance_events.length}). Uploaded files stay in the upload folder. This cannot be undone.`,
      submitLabel: `Delete ${a.tail_number}`,
      action: () => api.del(`/api/aircraft/${a.id}`),
    });
    if (done) ctx.navigate('/aircraft', { notice: `Aircraft ${a.tail_number} deleted.` });
  }

  const wanted = ctx.query.get('inspection');
  await load(wanted ? { inspection: wanted, mark: true, focus: true } : null);
}
