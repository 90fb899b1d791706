import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { COMMANDS, prepareArgs } from '../src/ipc/commands';

describe('command table', () => {
  const names = Object.keys(COMMANDS);

  // 84, find_documents and restore_document of Belege, shipping_label_preview, dismiss_left_out_order,
  // close_lost_cancellation.
  it('lists the 90 backend commands once each', () => {
    assert.equal(names.length, 90);
    assert.equal(new Set(names).size, 90);
  });

  it('uses names the dispatcher can match: snake_case, 8 to 24 characters', () => {
    for (const name of names) {
      assert.match(name, /^[a-z][a-z0-9]*(_[a-z0-9]+)+$/, name);
      assert.ok(name.length >= 8 && name.length <= 24, `${name} has ${name.length} characters`);
    }
  });

  it('uses camelCase argument keys, each once per command', () => {
    for (const [name, entry] of Object.entries(COMMANDS)) {
      const keys = entry.keys.map((e) => e.replace(/(\?|\|null)$/, ''));
      for (const key of keys) assert.match(key, /^[a-z][a-zA-Z]*$/, `${name}: ${key}`);
      assert.equal(new Set(keys).size, keys.length, `${name} repeats a key`);
    }
  });
});

describe('argument objects sent for a command', () => {
  const parcel = { weight_kg: 1.2, length_cm: 30, width_cm: 20, height_cm: 10 };
  const cases: { title: string; cmd: string; args?: Record<string, unknown>; sent: Record<string, unknown> }[] = [
    { title: 'no arguments give an empty object', cmd: 'list_sessions', sent: {} },
    { title: 'a missing session means all sessions: null', cmd: 'list_orders', args: {}, sent: { sessionId: null } },
    { title: 'an undefined session is sent as null', cmd: 'session_analytics', args: { sessionId: undefined }, sent: { sessionId: null } },
    { title: 'a chosen session is sent as it is', cmd: 'list_shipments', args: { sessionId: 7 }, sent: { sessionId: 7 } },
    { title: 'no open buyer while scanning: null', cmd: 'pack_scan', args: { sessionId: 3, code: '#007' }, sent: { sessionId: 3, buyerId: null, code: '#007' } },
    { title: 'finishing without weight: null', cmd: 'pack_finish', args: { sessionId: 3, buyerId: 9 }, sent: { sessionId: 3, buyerId: 9, weightKg: null } },
    { title: 'a label without price leaves price out', cmd: 'buy_label', args: { shipmentId: 4, shippingOptionCode: 'dhl:paket', price: undefined }, sent: { shipmentId: 4, shippingOptionCode: 'dhl:paket' } },
    { title: 'an empty price is left out as well', cmd: 'buy_label', args: { shipmentId: 4, shippingOptionCode: 'x', price: '' }, sent: { shipmentId: 4, shippingOptionCode: 'x' } },
    { title: 'a price is kept', cmd: 'buy_label', args: { shipmentId: 4, shippingOptionCode: 'x', price: '4.99' }, sent: { shipmentId: 4, shippingOptionCode: 'x', price: '4.99' } },
    { title: 'empty optional texts are left out', cmd: 'ebay_save_config', args: { env: 'production', clientId: 'c', ruName: 'r', relayUrl: '', certId: null }, sent: { env: 'production', clientId: 'c', ruName: 'r' } },
    { title: 'a step without done leaves done out', cmd: 'set_onboarding', args: { step: 2 }, sent: { step: 2 } },
    { title: 'done false is a value, not an empty one', cmd: 'set_onboarding', args: { step: 2, done: false }, sent: { step: 2, done: false } },
    { title: 'a buyer document for all sessions sends sessionId null', cmd: 'create_document', args: { kind: 'invoice', buyerId: 5, sessionId: null }, sent: { kind: 'invoice', buyerId: 5, sessionId: null } },
    { title: 'a shipment document sends no session at all', cmd: 'create_document', args: { kind: 'delivery_note', shipmentId: 8 }, sent: { kind: 'delivery_note', shipmentId: 8 } },
    { title: 'records keep their snake_case fields untouched', cmd: 'shipment_options', args: { shipmentId: 1, parcel }, sent: { shipmentId: 1, parcel } },
    { title: 'keys outside the table pass through', cmd: 'get_setting', args: { key: 'k', extra: 1 }, sent: { key: 'k', extra: 1 } },
    { title: 'plugin commands keep null values', cmd: 'plugin:event|emit', args: { event: 'open-onboarding', payload: null }, sent: { event: 'open-onboarding', payload: null } },
  ];
  for (const c of cases) {
    it(c.title, () => {
      assert.deepEqual(prepareArgs(c.cmd, c.args), c.sent);
    });
  }

  it('does not change the caller\'s object', () => {
    const args = { sessionId: undefined as number | undefined };
    prepareArgs('list_orders', args);
    assert.deepEqual(Object.keys(args), ['sessionId']);
    assert.equal(args.sessionId, undefined);
  });
});
