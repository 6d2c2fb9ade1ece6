// Electronic signatures of sign-offs: the "Sign electronically" choice of a sign-off dialog, the
// request that signs a stored record with the signer's password, and a record's signature
// status as a line the user reads.

import { api } from './api.js';
import { h } from './dom.js';
import { field, fieldError } from './forms.js';

// The choice and its password field, for a sign-off dialog. `rows` go into the dialog, `fields`
// into its fields (so a refusal shows beside the password); `wanted()` says whether to sign.
export function signingChoice() {
  const box = h('input', { type: 'checkbox', name: 'sign_electronically', id: `sign-${Math.random().toString(36).slice(2)}` });
  const password = field('Your password', { name: 'sign_password', type: 'password', autocomplete: 'current-password', maxlength: 1024 },
    'Signs the sign-off with your key and your certificate from My account.');
  password.row.hidden = true;
  box.addEventListener('change', () => {
    password.row.hidden = !box.checked;
    password.input.required = box.checked;
    if (box.checked) password.input.focus();
  });
  const choice = h('div', { class: 'check-row' }, box, h('label', { for: box.id }, 'Sign electronically'));
  return {
    rows: [choice, password.row],
    fields: { sign_password: password },
    wanted: () => box.checked,
  };
}

// Signs a stored record; a refusal goes beside the password field.
export async function signRecord(recordType, recordId, password) {
  try {
    return await api.post('/api/signatures', { record_type: recordType, record_id: recordId, password });
  } catch (error) {
    throw fieldError('sign_password', error.message);
  }
}

// The signatures of a record as short lines, valid ones marked as such.
export function signatureLines(signatures) {
  return signatures.map((s) => h('div', { class: s.valid ? 'signature valid' : 'signature invalid', dataset: { signatureId: String(s.id) } },
    h('span', { class: s.valid ? 'status status-current' : 'status status-overdue' }, s.valid ? 'Signature valid' : 'Signature invalid'), ' ',
    `Signed electronically by ${s.signer.name}, ${s.signer.certificate_kind} ${s.signer.certificate_number}, ${s.signed_at.slice(0, 16)} UTC`,
    s.valid ? null : h('div', { class: 'meta' }, s.status)));
}

// A sign-off dialog's action that also signs when the choice is made: `store(values)` makes the
// sign-off once; a refused signature leaves it stored, and submitting again only signs.
// `idOf(result)` names the record to sign. `.stored()` says whether the sign-off was made.
export function signingAction(signing, recordType, store, idOf) {
  let made = false;
  let result;
  const sign = (values) => signRecord(recordType, idOf(result), values.sign_password);
  const action = async (values) => {
    if (made) {
      if (signing.wanted()) await sign(values);
      return result;
    }
    result = await store(values);
    made = true;
    if (signing.wanted()) {
      try {
        await sign(values);
      } catch (error) {
        error.message = `Signed off, but not signed electronically: ${error.message}`;
        throw error;
      }
    }
    return result;
  };
  action.stored = () => made;
  return action;
}
