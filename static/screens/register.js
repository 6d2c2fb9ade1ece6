// Self-registration. The service makes the very first account the administrator and every later
// one a technician; the screen says which one the new account became.

import { api } from '../api.js';
import { h, fill } from '../dom.js';
import { field, wireForm } from '../forms.js';

function createdNotice(username, role, roleLabel) {
  if (role === 'admin') {
    return `Account “${username}” created. It is the first account, so it is the administrator and manages the other accounts. Sign in to continue.`;
  }
  if (role === 'technician') return `Account “${username}” created as a technician. Sign in to continue.`;
  return `Account “${username}” created with the role ${roleLabel(role)}. Sign in to continue.`;
}

const CLOSED = 'Registration is closed — ask an administrator for an account';

export async function render(container, ctx) {
  const next = ctx.query.get('next');
  const signInHref = next ? `/login?next=${encodeURIComponent(next)}` : '/login';
  const card = h('section', { class: 'card', 'aria-labelledby': 'register-title' });
  const showClosed = () => {
    const heading = h('h1', { id: 'register-title', tabindex: '-1' }, 'Create an account');
    fill(card,
      h('p', { class: 'brand-mark' }, 'Hangrix'),
      heading,
      h('p', { class: 'notice', role: 'status' }, CLOSED),
      h('p', { class: 'aside' }, h('a', { href: signInHref }, 'Sign in')));
    return heading;
  };

  let open = true;
  try {
    const answer = await api.get('/api/auth/registration');
    open = !answer || answer.registration !== 'closed';
  } catch {
    // Unknown: offer the form; the service refuses it if registration is closed.
  }
  if (!ctx.isCurrent()) return;
  container.append(card);
  if (!open) {
    showClosed();
    return;
  }

  const username = field('Username', { name: 'username', autocomplete: 'username', required: true, autocapitalize: 'none', spellcheck: 'false', maxlength: 150 });
  const email = field('E-mail', { name: 'email', type: 'email', autocomplete: 'email', required: true, maxlength: 254 });
  const password = field('Password', { name: 'password', type: 'password', autocomplete: 'new-password', required: true, maxlength: 1024 });
  const formError = h('p', { class: 'form-error', role: 'alert', hidden: true });
  const form = h('form', { class: 'stack' },
    username.row, email.row, password.row, formError,
    h('button', { type: 'submit', class: 'primary wide' }, 'Create account'));

  wireForm(form, {
    fields: { username, email, password },
    formError,
    busyLabel: 'Creating account…',
    action: async (values) => {
      let answer;
      try {
        answer = await api.post('/api/auth/register', values);
      } catch (error) {
        // Closed since the screen was opened.
        if (error.status !== 403) throw error;
        showClosed().focus();
        return;
      }
      const query = new URLSearchParams({ username: values.username });
      if (next) query.set('next', next);
      ctx.navigate(`/login?${query}`, { notice: createdNotice(values.username, answer && answer.role, ctx.roleLabel) });
    },
  });

  fill(card,
    h('p', { class: 'brand-mark' }, 'Hangrix'),
    h('h1', { id: 'register-title' }, 'Create an account'),
    h('p', { class: 'muted' }, 'The first account becomes the administrator. Later accounts are technicians; the administrator can change their role.'),
    form,
    h('p', { class: 'aside' }, 'Have an account? ', h('a', { href: signInHref }, 'Sign in')));

  username.input.focus();
}
