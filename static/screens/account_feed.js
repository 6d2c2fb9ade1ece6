// The account's calendar feed: an address with a secret token that calendar applications can
// subscribe to. The token is shown once, when it is made; the service keeps only its hash.

import { api } from '../api.js';
import { h, fill } from '../dom.js';

export function calendarFeedSection() {
  const body = h('div', {});
  const section = h('section', { class: 'account-section', 'aria-labelledby': 'feed-title' },
    h('h2', { id: 'feed-title' }, 'Calendar feed'),
    h('p', { class: 'muted' }, 'Subscribe to the projected due dates from any calendar application. The address holds a secret: anyone who has it can read the forecast, and nothing else.'),
    body);

  function button(label, action, cls) {
    const b = h('button', { type: 'button', class: cls }, label);
    b.addEventListener('click', async () => {
      b.disabled = true;
      b.setAttribute('aria-busy', 'true');
      try {
        await action();
      } catch (err) {
        fill(body, h('p', { class: 'error', role: 'alert' }, err.message));
      } finally {
        b.disabled = false;
        b.removeAttribute('aria-busy');
      }
    });
    return b;
  }

  async function create() {
    const made = await api.post('/api/account/calendar-feed', {});
    const fleet = `${location.origin}${made.paths.fleet}`;
    const aircraft = `${location.origin}${made.paths.aircraft}`;
    fill(body,
      h('p', {}, 'Your feed addresses (shown only now; copy them into your calendar application):'),
      h('p', {}, 'Fleet: ', h('code', { class: 'feed-url' }, fleet)),
      h('p', {}, 'One aircraft: ', h('code', {}, aircraft), ' (put the aircraft number in place of {id})'),
      button('Make a new address', create), ' ', button('Revoke', revoke, 'danger'));
  }

  async function revoke() {
    await api.del('/api/account/calendar-feed');
    show({ exists: false });
  }

  function show(state) {
    fill(body, state.exists
      ? [h('p', {}, `A feed address exists (made ${state.created_at}). Its secret cannot be shown again.`),
        button('Make a new address', create), ' ', button('Revoke', revoke, 'danger')]
      : [h('p', { class: 'muted' }, 'No feed address yet.'), button('Create feed address', create, 'primary')]);
  }

  api.get('/api/account/calendar-feed').then(show, (err) => fill(body, h('p', { class: 'error' }, err.message)));
  return section;
}
