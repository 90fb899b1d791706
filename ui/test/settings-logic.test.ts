import assert from 'node:assert/strict';
import { describe, it } from 'node:test';

// Times are shown in the computer's local time: a German one here.
process.env.TZ = 'Europe/Berlin';
import type { SyncSettings } from '../src/settings/settings-records';
import {
  diagnosticsNotice,
  pickCategory,
  pushStateText,
  relayInfoText,
  sendcloudStatusText,
} from '../src/settings/settings-logic';

const sync = (change: Partial<SyncSettings> = {}): SyncSettings => ({
  trigger_mode: 'poll',
  interval_active_secs: 5,
  interval_idle_secs: 60,
  relay_url: null,
  tenant_registered: false,
  relay_bound_ebay: null,
  relay_bind_error: null,
  relay_token_stored: false,
  push_state: 'off',
  push_last_error: null,
  push_last_event_at: null,
  push_connected_at: null,
  ...change,
});

describe('settings dialog texts', () => {
  it('opens an unknown category on the first one', () => {
    assert.equal(pickCategory('belege').label, 'Belege');
    assert.equal(pickCategory('nichts').id, 'ebay');
  });

  it('says how far the shipping access is', () => {
    const cases: [Parameters<typeof sendcloudStatusText>[0], string][] = [
      [undefined, '…'],
      [{ public_key: null, secret_stored: true, validated_at: null }, 'Zugang unvollständig.'],
      [{ public_key: 'pk', secret_stored: false, validated_at: '2026-12-01 10:00:00' }, 'Zugang unvollständig.'],
      [{ public_key: 'pk', secret_stored: true, validated_at: null }, 'Zugang gespeichert, noch nicht geprüft.'],
      [{ public_key: 'pk', secret_stored: true, validated_at: '2026-12-01 10:00:00' }, 'Verbindung geprüft (01.12.2026, 11:00).'],
    ];
    for (const [status, want] of cases) assert.equal(sendcloudStatusText(status), want);
  });

  it('says where the relay stands', () => {
    assert.equal(
      relayInfoText(sync({ tenant_registered: true, relay_bound_ebay: 'kistenkoenig', relay_bind_error: 'alt' })),
      'Diese Installation ist am PARCELWREN-Server registriert. Benachrichtigungen für das eBay-Konto kistenkoenig kommen nur auf diesem Gerät an.',
    );
    assert.equal(
      relayInfoText(sync({ relay_bind_error: 'HTTP 409' })),
      'Registrierung am PARCELWREN-Server läuft beim nächsten Start automatisch. eBay-Konto noch nicht zugeordnet (HTTP 409) — eBay einmal trennen und neu verbinden.',
    );
    assert.match(relayInfoText(sync()), / Das eBay-Konto wird nach dem Verbinden automatisch zugeordnet\.$/);
  });

  it('names the push state', () => {
    const cases: [Partial<SyncSettings>, string, string | null][] = [
      [{ push_state: 'connected' }, 'verbunden', 'ok'],
      [{ push_state: 'connecting' }, 'verbindet …', null],
      [{ push_state: 'error', push_last_error: 'HTTP 401' }, 'Fehler — HTTP 401', 'warn'],
      [{ push_state: 'error' }, 'Fehler — ', 'warn'],
      [{ push_state: 'disabled' }, 'aus', null],
    ];
    for (const [change, text, tone] of cases) assert.deepEqual(pushStateText(sync(change)), { text, tone });
  });

  it('reports the diagnostics package in whole kilobytes', () => {
    assert.equal(
      diagnosticsNotice({ path: '/x.zip', bytes: 1536, files: ['diagnose.txt', 'app.log'] }),
      'Diagnose-Paket erstellt (2 KB, diagnose.txt, app.log) — wird im Dateimanager gezeigt.',
    );
    assert.match(diagnosticsNotice({ path: '/x.zip', bytes: 511, files: [] }), /^Diagnose-Paket erstellt \(0 KB, \)/);
  });
});
