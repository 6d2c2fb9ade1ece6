// Sign-in screen.

import { api } from '../api.js';
import { h, fill } from '../dom.js';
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
  let waitTimer = null;
  wireForm(form, {
    fields: { username, password },
    formError,
    busyLabel: 'Signing in…',
    action: async (values) => {
      await api.post('/api/auth/login', values, { authFailureIsAnswer: true });
      await ctx.signedIn();
      ctx.navigate(ctx.safeNext(next), { replace: true });
    },
    // Too many failed tries: the button rests until the service takes tries again, so pressing
    // it meanwhile cannot look like another wrong password.
    refused: (error, button) => {
      if (error.status !== 429 || !error.retryAfter) return;
      clearTimeout(waitTimer);
      button.disabled = true;
      waitTimer = setTimeout(() => {
        button.disabled = false;
      }, error.retryAfter * 1000);
    },
  });

  // Filled in once the service says whether anyone may create an account.
  const aside = h('p', { class: 'aside', hidden: true });
  const registerHref = next ? `/register?next=${encodeURIComponent(next)}` : '/register';
  const offerRegistration = (open) => {
    if (!ctx.isCurrent()) return;
    if (open) fill(aside, 'No account yet? ', h('a', { href: registerHref }, 'Create an account'));
    else fill(aside, 'No account yet? Ask an administrator for one.');
    aside.hidden = false;
  };
  api.get('/api/auth/registration').then(
    (answer) => offerRegistration(!answer || answer.registration !== 'closed'),
    // Unknown: offer the link; the registration screen says if it is closed.
    () => offerRegistration(true));

  container.append(h('section', { class: 'card', 'aria-labelledby': 'signin-title' },
    h('p', { class: 'brand-mark' }, 'Hangrix'),
    h('h1', { id: 'signin-title' }, 'Sign in'),
    ctx.notice ? h('p', { class: 'notice', role: 'status' }, ctx.notice) : null,
    form,
    aside));

  (username.input.value ? password.input : username.input).focus();
  return () => clearTimeout(waitTimer);
}
