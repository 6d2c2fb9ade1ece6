// Create and edit an aircraft: identity, airframe clocks, the fitted engines (1 to 4) with their
// serials and clocks, and the APU. Fields of engines that are not fitted are hidden and left as
// stored, so lowering the engine count by mistake loses nothing.

import { api } from '../api.js';
import { h } from '../dom.js';
import { field, wireForm, numberField, textField, textArea, numberOrNull, textOrNull } from '../forms.js';
import { ensureStyles, fittedEngines } from './aircraft_common.js';
import { confirmLoweredClocks } from '../clock_guard.js';

const ENGINES = [1, 2, 3, 4];

export async function render(container, ctx) {
  ensureStyles();
  const editing = ctx.params.aircraft_id !== undefined;
  let aircraft = null;
  if (editing) {
    aircraft = await api.get(`/api/aircraft/${encodeURIComponent(ctx.params.aircraft_id)}`);
    if (!ctx.isCurrent()) return;
    ctx.setTitle(`Edit ${aircraft.tail_number}`);
  }
  const v = (key) => (aircraft ? aircraft[key] : null);

  // The "tail" key lets refusals such as "Tail number already exists" land beside the field.
  const fields = {
    tail: textField('Tail number', 'tail_number', { value: v('tail_number'), required: true }),
    make: textField('Make', 'make', { value: v('make') }),
    model: textField('Model', 'model', { value: v('model') }),
    year: numberField('Year', 'year', { whole: true, min: 1900, max: 2100, value: v('year') }),
    serial_number: textField('Serial number', 'serial_number', { value: v('serial_number') }),
    total_time: numberField('Airframe hours', 'total_time', { value: v('total_time') }),
    total_landings: numberField('Landings', 'total_landings', { whole: true, value: v('total_landings') }),
    engine_count: field('Engines', h('select', { name: 'engine_count' },
      ENGINES.map((n) => h('option', { value: String(n), selected: n === (aircraft ? fittedEngines(aircraft) : 1) }, String(n))))),
    apu_serial: textField('APU serial', 'apu_serial', { value: v('apu_serial') }),
    apu_total_time: numberField('APU hours', 'apu_total_time', { value: v('apu_total_time') }),
    apu_cycles: numberField('APU cycles', 'apu_cycles', { whole: true, value: v('apu_cycles') }),
    notes: textArea('Notes', 'notes', { value: v('notes') }),
  };
  fields.tail.input.setAttribute('autocapitalize', 'characters');
  fields.tail.input.addEventListener('input', () => {
    const at = fields.tail.input.selectionStart;
    fields.tail.input.value = fields.tail.input.value.toUpperCase();
    fields.tail.input.setSelectionRange(at, at);
  });

  const engineSets = ENGINES.map((n) => {
    const serial = textField(`Engine ${n} serial`, `eng${n}_serial`, { value: v(`eng${n}_serial`) });
    const hours = numberField(`Engine ${n} hours`, `eng${n}_total_time`, { value: v(`eng${n}_total_time`) });
    const cycles = numberField(`Engine ${n} cycles`, `eng${n}_cycles`, { whole: true, value: v(`eng${n}_cycles`) });
    fields[`eng${n}_serial`] = serial;
    fields[`eng${n}_total_time`] = hours;
    fields[`eng${n}_cycles`] = cycles;
    return h('fieldset', { class: 'engine', dataset: { engine: String(n) } },
      h('legend', {}, `Engine ${n}`),
      h('div', { class: 'grid3' }, serial.row, hours.row, cycles.row));
  });

  const apuBox = h('input', { type: 'checkbox', name: 'has_apu', id: 'has-apu', checked: Boolean(v('has_apu')) });
  const apuSet = h('fieldset', { class: 'apu' }, h('legend', {}, 'APU'),
    h('div', { class: 'grid3' }, fields.apu_serial.row, fields.apu_total_time.row, fields.apu_cycles.row));

  function showFitted() {
    const count = Number(fields.engine_count.input.value);
    engineSets.forEach((set, i) => { set.hidden = i + 1 > count; });
    apuSet.hidden = !apuBox.checked;
  }
  fields.engine_count.input.addEventListener('change', showFitted);
  apuBox.addEventListener('change', showFitted);
  showFitted();

  const formError = h('p', { class: 'form-error', role: 'alert', hidden: true });
  const submit = h('button', { type: 'submit', class: 'primary' }, editing ? 'Save changes' : 'Create aircraft');
  const cancelHref = editing ? `/aircraft/${aircraft.id}` : '/aircraft';
  const form = h('form', { class: 'stack aircraft-form', novalidate: false },
    h('fieldset', {}, h('legend', {}, 'Aircraft'),
      h('div', { class: 'grid3' }, fields.tail.row, fields.make.row, fields.model.row,
        fields.year.row, fields.serial_number.row)),
    h('fieldset', {}, h('legend', {}, 'Airframe'),
      h('div', { class: 'grid3' }, fields.total_time.row, fields.total_landings.row, fields.engine_count.row)),
    engineSets,
    h('div', { class: 'check-row' }, apuBox, h('label', { for: 'has-apu' }, 'An APU is fitted')),
    apuSet,
    fields.notes.row,
    formError,
    h('div', { class: 'form-actions' }, h('a', { class: 'button ghost', href: cancelHref }, 'Cancel'), submit));

  container.append(
    h('div', { class: 'screen-head' }, h('h1', {}, editing ? `Edit ${aircraft.tail_number}` : 'New aircraft')),
    form);

  // The keys the edit stores; the hidden engines' keys are left out.
  function dataBody(values) {
    const count = Number(values.engine_count);
    const body = {
      make: textOrNull(values.make),
      model: textOrNull(values.model),
      year: numberOrNull(values.year),
      serial_number: textOrNull(values.serial_number),
      total_time: numberOrNull(values.total_time),
      total_landings: numberOrNull(values.total_landings),
      engine_count: count,
      has_apu: apuBox.checked,
      notes: textOrNull(values.notes),
    };
    for (const n of ENGINES.slice(0, count)) {
      body[`eng${n}_serial`] = textOrNull(values[`eng${n}_serial`]);
      body[`eng${n}_total_time`] = numberOrNull(values[`eng${n}_total_time`]);
      body[`eng${n}_cycles`] = numberOrNull(values[`eng${n}_cycles`]);
    }
    if (apuBox.checked) {
      body.apu_serial = textOrNull(values.apu_serial);
      body.apu_total_time = numberOrNull(values.apu_total_time);
      body.apu_cycles = numberOrNull(values.apu_cycles);
    }
    return body;
  }

  wireForm(form, {
    fields,
    formError,
    busyLabel: editing ? 'Saving…' : 'Creating…',
    action: async (values) => {
      const body = dataBody(values);
      const tail = values.tail.trim().toUpperCase();
      if (editing) {
        const clockKeys = Object.keys(body).filter((key) => /_(time|landings|cycles)$/.test(key));
        await confirmLoweredClocks(aircraft.tail_number, clockKeys.map((key) => ({
          field: key, label: fields[key].row.querySelector('label').textContent,
          current: aircraft[key], next: body[key], whole: !/_time$/.test(key),
        })));
        await api.put(`/api/aircraft/${aircraft.id}`, { tail_number: tail, ...body });
        ctx.navigate(`/aircraft/${aircraft.id}`, { notice: `Changes to ${tail} saved.` });
        return;
      }
      // Creation takes the identity; the clocks of engines and APU follow in an edit.
      const created = await api.post('/api/aircraft', {
        tail_number: tail,
        make: body.make,
        model: body.model,
        year: body.year,
        serial_number: body.serial_number,
        total_time: body.total_time,
        notes: body.notes,
      });
      try {
        await api.put(`/api/aircraft/${created.id}`, body);
      } catch (error) {
        ctx.navigate(`/aircraft/${created.id}/edit`, {
          notice: `${created.tail_number} was created, but its other values were not saved: ${error.message}`,
        });
        return;
      }
      ctx.navigate(`/aircraft/${created.id}`, { notice: `Aircraft ${created.tail_number} created.` });
    },
  });
  if (ctx.notice) form.prepend(h('p', { class: 'notice', role: 'status' }, ctx.notice));
  fields.tail.input.focus();
}
