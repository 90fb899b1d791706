// What the page says while the program is busy: the command it runs in the
// seller's words and since when; every command the program runs on its
// command thread has such words.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { COMMANDS } from '../src/ipc/commands';
import { BUSY_DOING, busyText } from '../src/shell/program-busy';

const BERLIN = 'Europe/Berlin';

describe('what the busy program is doing', () => {
  const cases: [string, string, number, string][] = [
    ['list_printer_infos', '2026-06-01 12:03:09', 4200, 'Programm arbeitet: Drucker werden abgefragt — seit 14:03 Uhr (4 s)'],
    ['export_diagnostics', '2026-12-03 13:05:00', 59_999, 'Programm arbeitet: Diagnose-Paket wird erstellt — seit 14:05 Uhr (59 s)'],
    ['generate_test_data', '2026-06-01 22:30:00', 3000, 'Programm arbeitet: Testdaten werden angelegt — seit 00:30 Uhr (3 s)'],
    // A call of the shell's plugins, or a name the page has no words for.
    ['plugin:event|listen', '2026-06-01 12:00:00', 3000, 'Programm arbeitet: Auftrag wird ausgeführt — seit 14:00 Uhr (3 s)'],
    ['constructor', '2026-06-01 12:00:00', 3000, 'Programm arbeitet: Auftrag wird ausgeführt — seit 14:00 Uhr (3 s)'],
  ];
  for (const [command, since, ms, text] of cases) {
    it(command, () => assert.equal(busyText({ command, since, running_ms: ms, stuck: false }, BERLIN), text));
  }

  it('has words for every command that runs on the command thread', () => {
    // The heartbeat is answered beside that thread and never reported.
    const missing = Object.entries(COMMANDS)
      .filter(([name, entry]) => !('outside' in entry && entry.outside) && name !== 'program_heartbeat')
      .filter(([name]) => !Object.hasOwn(BUSY_DOING, name))
      .map(([name]) => name);
    assert.deepEqual(missing, []);
  });
});
