// Self-registration. The service makes the very first account the administrator and every later
// one a technician; the screen says which one the new account became.

import { api } from '../api.js';
import { h } from '../dom.js';
import { field, wireForm } from '../forms.js';

function createdNotice(username, role, roleLabel) {
  if (role === 'admin') {
    return `Account “${username}” created. It is the first account, so it is the administrator and manages the other accounts. Sign in to continue.`;
  }
  if (role === 'technician') return `Account “${username}” created as a technician. Sign in to continue.`;
  return `Account “${username}” created with the role ${roleLabel(role)}. Sign in to continue.`;
}

export function render(container, ctx) {
  const username = field('Username', { name: 'username', autocomplete: 'username', required: true, autocapitalize: 'none', spellcheck: 'false' });
  const email = field('E-mail', { name: 'email', type: 'email', autocomplete: 'email', required: true });
  const password = field('Password', { name: 'password', type: 'password', autocomplete: 'new-password', required: true });
  const formError = h('p', { class: 'form-error', role: 'alert', hidden: true });
  const form = h('form', { class: 'stack' },
    username.row, email.row, password.row, formError,
    h('button', { type: 'submit', class: 'primary wide' }, 'Create account'));

  const next = ctx.query.get('next');
  wireForm(form, {
    fields: { username, email, password },
    formError,
    busyLabel: 'Creating account…',
    action: async (values) => {
      const answer = await api.post('/api/auth/register', values);
      const query = new URLSearchParams({ username: values.username });
      if (next) query.set('next', next);
      ctx.navigate(`/login?${query}`, { notice: createdNotice(values.username, answer && answer.role, ctx.roleLabel) });
    },
  });

  container.append(h('section', { class: 'card', 'aria-labelledby': 'register-title' },
    h('p', { class: 'brand-mark' }, 'Hangrix'),
    h('h1', { id: 'register-title' }, 'Create an account'),
    h('p', { class: 'muted' }, 'The first account becomes the administrator. Later accounts are technicians; the administrator can change their role.'),
    form,
    h('p', { class: 'aside' }, 'Have an account? ', h('a', { href: next ? `/login?next=${encodeURIComponent(next)}` : '/login' }, 'Sign in'))));

  username.input.focus();
}
