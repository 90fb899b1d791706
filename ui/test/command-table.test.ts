// The page's command map against the backend's command table: every command
// the backend answers is known to the page with the same argument keys, and
// an argument the page may leave out or send as null is optional there.
// The backend's table moves with its folder layout; both places are tried.
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { describe, it } from 'node:test';
import { fileURLToPath } from 'node:url';
import { bareKey, COMMANDS } from '../src/ipc/commands';

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const CANDIDATES = ['src/main/command_table.cpp', 'src/lib/command_table.cpp'];

interface BackendCommand {
  name: string;
  args: Map<string, string>;
  kind: 'Sync' | 'Async' | 'Instant';
}

/**
 * The commands of the backend's table: `{"name", {{"key", Type, ...}, ...}, kSync, handler}`, the kind
 * kSync, kAsync or kInstant (an older form had a `kDb`/`kNoDb` flag before the kind).
 */
export function parseCommandTable(source: string): BackendCommand[] {
  const code = source.replace(/\/\/[^\n]*/g, '');
  const out: BackendCommand[] = [];
  const entry = /\{\s*"([a-z0-9_]+)"\s*,\s*(\{\s*\}|\{\s*\{[\s\S]*?\}\s*\})\s*,\s*(?:k(?:No)?Db\s*,\s*)?k(Sync|Async|Instant)\b/g;
  for (let m = entry.exec(code); m; m = entry.exec(code)) {
    const args = new Map<string, string>();
    const arg = /\{\s*"([A-Za-z0-9_]+)"\s*,\s*([A-Za-z]+)/g;
    for (let a = arg.exec(m[2]); a; a = arg.exec(m[2])) args.set(a[1], a[2]);
    out.push({ name: m[1], args, kind: m[3] as BackendCommand['kind'] });
  }
  return out;
}

function backendTable(): { file: string; commands: BackendCommand[] } {
  const file = CANDIDATES.map((c) => path.join(ROOT, c)).find((f) => existsSync(f));
  assert.ok(file, `the backend's command table is in none of ${CANDIDATES.join(', ')}`);
  return { file, commands: parseCommandTable(readFileSync(file, 'utf8')) };
}

describe('the page knows the backend\'s commands', () => {
  it('reads the table format it checks against', () => {
    const sample = `
      {"export_diagnostics", {}, kSync, commands::export_diagnostics},
      {"program_heartbeat", {}, kInstant, commands::program_heartbeat},
      // {"commented_out", {}, kSync, x},
      {"pack_finish", {{"sessionId", OptInteger}, {"buyerId", Integer}, {"weightKg", OptNumber}}, kSync,
       commands::pack_finish},
      {"save_print_settings", {{"settings", Record, 0, printing::kPrintSettingsFields}}, kAsync, f},
      {"rename_session", {{"sessionId", Integer}, {"title", Text}}, kDb, kSync, f},`;
    const parsed = parseCommandTable(sample).map((c) => [c.name, Object.fromEntries(c.args)]);
    assert.deepEqual(parsed, [
      ['export_diagnostics', {}],
      ['program_heartbeat', {}],
      ['pack_finish', { sessionId: 'OptInteger', buyerId: 'Integer', weightKg: 'OptNumber' }],
      ['save_print_settings', { settings: 'Record' }],
      ['rename_session', { sessionId: 'Integer', title: 'Text' }],
    ]);
  });

  it('every backend command is in the page\'s map, with the same argument keys', (t) => {
    const { file, commands } = backendTable();
    assert.ok(commands.length >= 40, `only ${commands.length} commands read from ${file}`);
    const page = COMMANDS as Record<string, { keys: readonly string[] }>;
    for (const c of commands) {
      assert.ok(page[c.name], `${c.name} is answered by the backend but missing in the page's command map`);
      const pageKeys = page[c.name].keys.map(bareKey).sort();
      assert.deepEqual(pageKeys, [...c.args.keys()].sort(), `${c.name}: argument keys`);
    }
    const waiting = Object.keys(page).filter((n) => !commands.some((c) => c.name === n));
    t.diagnostic(`${commands.length} commands in ${path.relative(ROOT, file)}; not answered yet: ${waiting.join(', ') || 'none'}`);
  });

  it('the page waits minutes only for the commands the backend runs as tasks (those that talk to servers)', () => {
    const { commands } = backendTable();
    const page = COMMANDS as Record<string, { outside?: boolean }>;
    for (const c of commands) assert.equal(!!page[c.name].outside, c.kind === 'Async', c.name);
  });

  it('what the page leaves out or sends as null is optional in the backend', () => {
    const { commands } = backendTable();
    for (const c of commands) {
      for (const entry of COMMANDS[c.name as keyof typeof COMMANDS].keys) {
        if (!entry.endsWith('?') && !entry.endsWith('|null')) continue;
        const type = c.args.get(bareKey(entry));
        assert.ok(type?.startsWith('Opt'), `${c.name}: the page may send ${bareKey(entry)} as null or leave it out, but the backend wants ${type}`);
      }
    }
  });
});
