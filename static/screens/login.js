// Sign-in screen.

import { api } from '../api.js';
import { h } from '../dom.js';
import { field, wireForm } from '../forms.js';

export function render(container, ctx) {
  const username = field('Username', {
    name: 'username', autocomplete: 'username', required: true, autocapitalize: 'none', spellcheck: 'false',
    value: ctx.query.get('username') || '',
  });
  const password = field('Password', { name: 'password', type: 'password', autocomplete: 'current-password', required: true });
  const formError = h('p', { class: 'form-error', role: 'alert', hidden: true });
  const form = h('form', { class: 'stack', novalidate: false },
    username.row, password.row, formError,
    h('button', { type: 'submit', class: 'primary wide' }, 'Sign in'));

  const next = ctx.query.get('next');
  wireForm(form, {
    fields: { username, password },
    formError,
    busyLabel: 'Signing in…',
    action: async (values) => {
      await api.post('/api/auth/login', values, { authFailureIsAnswer: true });
      await ctx.signedIn();
      ctx.navigate(ctx.safeNext(next), { replace: true });
    },
  });

  const registerHref = next ? `/register?next=${encodeURIComponent(next)}` : '/register';
  container.append(h('section', { class: 'card', 'aria-labelledby': 'signin-title' },
    h('p', { class: 'brand-mark' }, 'Hangrix'),
    h('h1', { id: 'signin-title' }, 'Sign in'),
    ctx.notice ? h('p', { class: 'notice', role: 'status' }, ctx.notice) : null,
    form,
    h('p', { class: 'aside' }, 'No account yet? ', h('a', { href: registerHref }, 'Create an account'))));

  (username.input.value ? password.input : username.input).focus();
}
