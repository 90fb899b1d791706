// ui/README.md against the code: every source file of src/ is named in it
// (a CSS module goes by the folder's rule), every file it names exists, and
// every time limit and heartbeat figure it names is one the code exports, so
// that the README does not fall behind the code unnoticed.
import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { describe, it } from 'node:test';
import { fileURLToPath } from 'node:url';
import * as ipc from '../src/ipc';
import * as liveness from '../src/ipc/liveness';

const UI = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const README = readFileSync(path.join(UI, 'README.md'), 'utf8');

function files(dir: string): string[] {
  return readdirSync(path.join(UI, dir), { recursive: true, withFileTypes: true })
    .filter((e) => e.isFile())
    .map((e) => path.relative(UI, path.join(e.parentPath, e.name)));
}

describe('the front end\'s README', () => {
  it('names every source file', () => {
    const unnamed = files('src')
      .filter((f) => !f.endsWith('.module.css'))
      .filter((f) => !README.includes(`\`${path.basename(f)}\``) && !README.includes(`\`${f}\``));
    assert.deepEqual(unnamed, []);
  });

  it('names only files that exist', () => {
    const known = new Set([...files('src'), ...files('test'), ...files('e2e'), ...files('bench')].map((f) => path.basename(f)));
    const named = [...README.matchAll(/`(?:[\w./-]*\/)?([\w-]+\.(?:tsx?|css|mjs|svg))`/g)].map((m) => m[1]);
    assert.ok(named.length > 50, `only ${named.length} file names read`);
    assert.deepEqual(named.filter((n) => !known.has(n) && !/^\w+\.module\.css$/.test(n) && n !== 'favicon.svg'), []);
  });

  it('names only time limits and heartbeat figures the code has', () => {
    const exported = new Set([...Object.keys(ipc), ...Object.keys(liveness)]);
    const named = [...README.matchAll(/`([A-Z][A-Z0-9_]+_MS|callLimitMs|noAnswerText)`/g)].map((m) => m[1]);
    assert.ok(named.length >= 3, named.join(', '));
    assert.deepEqual(named.filter((n) => !exported.has(n)), []);
  });
});
