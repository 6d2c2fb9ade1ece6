// Clocks only go up in service: a value lower than the stored one is nearly always a slip
// (4,216.9 typed as 421.69), and it moves every due point counted from that clock. Before such a
// value is sent, the user confirms it, told both values.

import { h } from './dom.js';
import { fmtHours, fmtCount } from './format.js';
import { openFormDialog } from './dialog.js';
import { fieldError } from './forms.js';

// The entries whose new value is below the current one.
// entries: [{ field, label, current, next, whole }]; absent values never count.
export function loweredClocks(entries) {
  return entries.filter((e) => e.next !== null && e.next !== undefined && e.current !== null
    && e.current !== undefined && Number(e.next) < Number(e.current));
}

function fmtClock(e, value) {
  return e.whole ? fmtCount(value) : fmtHours(value);
}

// Asks when a clock goes down; resolves when there is none or the user confirms. Declining
// throws a field error for the first lowered clock, so the form stays open beside that field.
export async function confirmLoweredClocks(tail, entries) {
  const lowered = loweredClocks(entries);
  if (lowered.length === 0) return;
  const lines = lowered.map((e) => `${e.label} from ${fmtClock(e, e.current)} down to ${fmtClock(e, e.next)}`);
  const confirmed = await openFormDialog({
    title: lowered.length === 1 ? `Lower ${lowered[0].label.toLowerCase()} of ${tail}?` : `Lower ${lowered.length} clocks of ${tail}?`,
    intro: 'A clock normally only goes up. Lowering it moves the due points counted from it.',
    rows: [h('ul', { class: 'lowered-clocks' }, lines.map((line) => h('li', {}, line)))],
    submitLabel: lowered.length === 1 ? 'Lower it' : 'Lower them',
    busyLabel: 'Saving…',
    danger: true,
    action: async () => true,
  });
  if (confirmed === undefined) {
    const first = lowered[0];
    throw fieldError(first.field,
      `${first.label} ${fmtClock(first, first.next)} is below the current ${fmtClock(first, first.current)}: correct it, or save again and confirm.`);
  }
}

// The hint under a clock field of a sign-off or event: which clock of the aircraft the entry
// moves, and its value now.
export function clockHint(tail, clock, current, { whole = false } = {}) {
  const now = current === null || current === undefined ? 'not set yet' : `now ${whole ? fmtCount(current) : fmtHours(current)}`;
  return `Becomes ${tail}’s ${clock} (${now}).`;
}
