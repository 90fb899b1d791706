// Reloads keep unchanged records as the same objects, so only changed rows draw again.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { share } from '../src/data/share';

const order = (id: number, title: string, printed: string | null = null) => ({
  id,
  buyer_id: 1,
  items: [{ id: id * 10, title, printed_at: printed }],
});

describe('structural sharing of answers', () => {
  it('an equal answer is the old one as a whole', () => {
    const old = [order(1, 'a'), order(2, 'b')];
    assert.equal(share(old, JSON.parse(JSON.stringify(old))), old);
  });

  it('keeps the unchanged orders, replaces the changed one and its changed item only', () => {
    const old = [order(1, 'a'), order(2, 'b'), order(3, 'c')];
    const next = JSON.parse(JSON.stringify(old));
    next[1].items[0].printed_at = '2026-12-03 13:00:00';
    const out = share(old, next);
    assert.notEqual(out, old);
    assert.equal(out[0], old[0]);
    assert.notEqual(out[1], old[1]);
    assert.equal(out[1].items[0].printed_at, '2026-12-03 13:00:00');
    assert.equal(out[2], old[2]);
  });

  it('matches records by id, so a new order on top shifts nothing', () => {
    const old = [order(1, 'a'), order(2, 'b')];
    const out = share(old, [order(3, 'neu'), ...JSON.parse(JSON.stringify(old))]);
    assert.equal(out.length, 3);
    assert.equal(out[1], old[0]);
    assert.equal(out[2], old[1]);
  });

  it('matches buyer groups by buyer_id; a removed record is gone', () => {
    const old = [{ buyer_id: 7, items: [] as unknown[] }, { buyer_id: 8, items: [] as unknown[] }];
    const out = share(old, [{ buyer_id: 8, items: [] }]);
    assert.deepEqual(out, [{ buyer_id: 8, items: [] }]);
    assert.equal(out[0], old[1]);
  });

  it('a field that appeared or went away makes a new object', () => {
    const old = { a: 1, b: 2 };
    assert.notEqual(share(old, { a: 1 }), old);
    assert.notEqual(share(old, { a: 1, b: 2, c: 3 }), old);
    assert.notEqual(share({ a: 1, b: undefined }, { a: 1, c: undefined }), null);
  });

  it('plain values and lists without ids compare by place', () => {
    assert.deepEqual(share([1, 2, 3], [1, 2, 4]), [1, 2, 4]);
    const nums = [1, 2];
    assert.equal(share(nums, [1, 2]), nums);
    assert.equal(share(null, 5), 5);
    assert.equal(share({ x: 1 }, null), null);
  });
});
