// Record integrity (administrators): the verification of the change history and the chain
// head, and the latest changes.

import { api } from '../api.js';
import { h, fill } from '../dom.js';
import { withBusy } from '../forms.js';
import { historyEntry } from './history.js';

export async function render(container, ctx) {
  const result = h('div', { class: 'integrity-result', role: 'status' });
  const recent = h('ol', { class: 'history-list' });
  const again = h('button', { type: 'button', class: 'primary' }, 'Verify again');
  container.append(
    h('div', { class: 'screen-head' }, h('h1', {}, 'Record integrity'), h('div', { class: 'toolbar' },
      h('a', { class: 'button', href: '/api/audit/export', download: '' }, 'Download proof export'), again)),
    h('p', { class: 'muted' },
      'Every change is chained to the one before it. Verification recomputes the chain and checks every record against its last change. ',
      'The same check runs offline: hangrix-verify DATA_DIR, a backup archive or the proof export (the history, the signatures and the signers\' public keys).'),
    result,
    h('h2', {}, 'Latest changes'), recent);

  async function verify() {
    const v = await api.get('/api/audit/verify');
    if (!ctx.isCurrent()) return;
    const verdict = v.ok
      ? h('span', { class: 'status status-current' }, 'Verified')
      : h('span', { class: 'status status-overdue' }, 'Mismatch');
    fill(result,
      h('p', {}, verdict, ' ', v.ok ? `All ${v.entries} history entries and every record match.` : v.mismatch.message),
      h('dl', { class: 'facts' },
        h('dt', {}, 'Entries verified'), h('dd', { 'data-field': 'entries' }, String(v.entries)),
        h('dt', {}, 'Chain head'), h('dd', { 'data-field': 'head' }, h('code', {}, v.head))));
  }

  async function load() {
    await verify();
    const entries = await api.get('/api/audit?limit=20');
    if (!ctx.isCurrent()) return;
    fill(recent, entries.map(historyEntry));
  }
  again.addEventListener('click', () => withBusy(again, 'Verifying…', verify));
  await load();
}
