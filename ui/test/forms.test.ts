import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { prepareArgs } from '../src/ipc/commands';
import type { SenderAddress } from '../src/settings/settings-records';
import { canSaveKeys, SENDER_FIELDS, sendcloudKeyArgs, sendcloudKeysProblem, withSenderField } from '../src/forms/form-logic';

describe('the sender form', () => {
  it('an emptied optional sender field becomes none, a required one stays empty text', () => {
    const a: SenderAddress = {
      name: 'Lena',
      company: 'Wren',
      street: 'Weg',
      house_number: '1',
      street_extra: null,
      postal_code: '1',
      city: 'X',
      country_code: 'DE',
      email: null,
      phone: null,
    };
    assert.equal(withSenderField(a, 'company', '').company, null);
    assert.equal(withSenderField(a, 'name', '').name, '');
    assert.equal(withSenderField(a, 'phone', '0171').phone, '0171');
  });

  it('empties to none exactly the fields the backend takes as optional', () => {
    const optional = SENDER_FIELDS.filter((f) => f.emptyIsNull).map((f) => f.key);
    assert.deepEqual(optional, ['company', 'house_number', 'email', 'phone']);
  });
});

describe('the Sendcloud keys form', () => {
  it('saves only with a public key and a secret typed or stored', () => {
    const cases: [string, string, boolean, boolean][] = [
      ['pk', 'sk', false, true],
      ['pk', '', true, true],
      ['pk', '', false, false],
      ['pk', '   ', false, false],
      ['  ', 'sk', true, false],
      ['', '', true, false],
    ];
    for (const [publicKey, secret, stored, want] of cases) assert.equal(canSaveKeys(publicKey, secret, stored), want, `${publicKey}|${secret}|${stored}`);
  });

  it('names the key that is missing', () => {
    assert.equal(sendcloudKeysProblem(' ', 'sk', true), 'Public Key fehlt — bitte aus dem Sendcloud-Panel eintragen.');
    assert.equal(sendcloudKeysProblem('pk', ' ', false), 'Secret Key fehlt — bitte aus dem Sendcloud-Panel eintragen.');
    assert.equal(sendcloudKeysProblem('pk', '', true), null);
  });

  it('sends a pasted secret without its blanks and leaves a blank one out, so the stored one stays', () => {
    assert.deepEqual(sendcloudKeyArgs('pk', ' sk \n'), { publicKey: 'pk', secretKey: 'sk' });
    assert.deepEqual(prepareArgs('sendcloud_save_keys', sendcloudKeyArgs('pk', '  ')), { publicKey: 'pk' });
  });
});
