// The dashboard's counters of recurring ADs/SBs and component limits coming due across the fleet
// (/api/due-summary), added beside the inspection counters.

import { api } from '../api.js';
import { h, append } from '../dom.js';

export async function appendAirworthinessCounters(counters, ctx) {
  let s;
  try {
    s = await api.get('/api/due-summary');
  } catch {
    return; // the older counters stand on their own
  }
  if (!ctx.isCurrent()) return;
  // Each counter leads to the first aircraft it concerns.
  const first = (key) => {
    const row = s.aircraft.find((a) => a[key] > 0);
    return row ? row.aircraft_id : null;
  };
  const counter = (value, label, cls, key, page) => {
    const id = first(key);
    return h('a', { class: `counter ${cls}`, href: id ? `/aircraft/${id}/${page}` : '/aircraft', style: 'text-decoration:none', dataset: { counter: key } },
      h('span', { class: 'value' }, String(value)), h('span', { class: 'label' }, label));
  };
  append(counters, [
    counter(s.overdue_compliance, 'Overdue ADs / SBs', 'overdue', 'overdue_compliance', 'compliance'),
    counter(s.due_soon_compliance, 'ADs / SBs due soon', 'due_soon', 'due_soon_compliance', 'compliance'),
    counter(s.overdue_components, 'Components past a limit', 'overdue', 'overdue_components', 'components'),
    counter(s.due_soon_components, 'Components near a limit', 'due_soon', 'due_soon_components', 'components'),
  ]);
}
