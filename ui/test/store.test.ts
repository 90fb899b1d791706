// When views load again: merged reloads, stale checks by topic, local
// changes ahead of the backend, and that an older answer never wins.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { DataStore, type Resource, resourceKey } from '../src/data/store';

/** A load whose answers the test hands out one by one. */
function controlledLoad<T>() {
  const pending: { resolve: (v: T) => void; reject: (e: unknown) => void }[] = [];
  let calls = 0;
  const load = () =>
    new Promise<T>((resolve, reject) => {
      calls++;
      pending.push({ resolve, reject });
    });
  return {
    load,
    calls: () => calls,
    answer: async (v: T) => {
      pending.shift()!.resolve(v);
      await new Promise((r) => setImmediate(r));
    },
    fail: async (e: unknown) => {
      pending.shift()!.reject(e);
      await new Promise((r) => setImmediate(r));
    },
  };
}

function setup<T>() {
  const store = new DataStore();
  const errors: string[] = [];
  store.onError((t) => errors.push(t));
  const c = controlledLoad<T>();
  const r = store.resource<T>('list_orders', resourceKey('list_orders', { sessionId: 1 }), c.load);
  r.users = 1;
  return { store, errors, c, r };
}

describe('data store', () => {
  it('merges reloads asked for while one runs into one more run', async () => {
    const { c, r } = setup<number>();
    const done = [r.refresh(), r.refresh(), r.refresh(), r.refresh()];
    assert.equal(c.calls(), 1);
    await c.answer(1);
    assert.equal(c.calls(), 2, 'one more run for the three asked meanwhile');
    await c.answer(2);
    await Promise.all(done);
    assert.equal(r.data, 2);
    assert.equal(c.calls(), 2);
  });

  it('is stale for a view only when one of its topics moved since the data were asked for', async () => {
    const { store, c, r } = setup<number>();
    assert.equal(r.isStale(['orders']), true, 'nothing loaded yet');
    const p = r.refresh();
    store.bump('print'); // during the load: the answer may not hold it
    await c.answer(1);
    await p;
    assert.equal(r.isStale(['orders', 'change']), false);
    assert.equal(r.isStale(['print']), true);
    store.bump('orders');
    assert.equal(r.isStale(['orders']), true);
    assert.equal(r.isStale(['change']), false);
  });

  it('a local change shows at once and survives an answer that was asked for before it', async () => {
    const { c, r } = setup<string[]>();
    const first = r.refresh();
    await c.answer(['a']);
    await first;
    const second = r.refresh();
    r.patch((list) => [...list, 'gepackt']);
    assert.deepEqual(r.data, ['a', 'gepackt']);
    await c.answer(['a', 'b']); // asked before the change: it gets the change applied
    await second;
    assert.deepEqual(r.data, ['a', 'b', 'gepackt']);
    const third = r.refresh(); // asked after the change: the backend's own answer
    await c.answer(['a', 'b', 'c']);
    await third;
    assert.deepEqual(r.data, ['a', 'b', 'c']);
    assert.equal(c.calls(), 3);
  });

  it('a change while nothing loads needs nothing more', async () => {
    const { c, r } = setup<number[]>();
    const p = r.refresh();
    await c.answer([1]);
    await p;
    r.patch((l) => [...l, 2]);
    assert.deepEqual(r.data, [1, 2]);
    assert.equal(c.calls(), 1);
  });

  it('an event value set meanwhile is not overwritten by the older answer', async () => {
    const { c, r } = setup<{ failed: number }>();
    const p = r.refresh();
    r.set({ failed: 2 });
    await c.answer({ failed: 0 });
    await p;
    assert.deepEqual(r.data, { failed: 2 });
    const q = r.refresh();
    await c.answer({ failed: 3 });
    await q;
    assert.deepEqual(r.data, { failed: 3 }, 'a later answer is the backend\'s own');
  });

  it('a failed load keeps the data and says why; a silent one says nothing', async () => {
    const { store, errors, c, r } = setup<number>();
    let p = r.refresh();
    await c.answer(7);
    await p;
    p = r.refresh();
    await c.fail('Datenbankfehler: gesperrt');
    await p;
    assert.equal(r.data, 7);
    assert.deepEqual(errors, ['Datenbankfehler: gesperrt']);

    const quiet = controlledLoad<number>();
    const s = store.resource('list_channels', resourceKey('list_channels', {}), quiet.load, true);
    s.users = 1;
    const q = s.refresh();
    await quiet.fail('kaputt');
    await q;
    assert.deepEqual(errors, ['Datenbankfehler: gesperrt']);
  });

  it('keeps the reason of a failed load, silent or not, until an answer arrives', async () => {
    const { store, c, r } = setup<number>();
    const quiet = controlledLoad<number>();
    const s = store.resource('list_channels', resourceKey('list_channels', {}), quiet.load, true);
    s.users = 1;
    const cases: [Resource<number>, ReturnType<typeof controlledLoad<number>>][] = [
      [r, c],
      [s, quiet],
    ];
    for (const [res, load] of cases) {
      let redraws = 0;
      res.watch(() => redraws++);
      let p = res.refresh();
      await load.fail('Schlüsselbund gesperrt');
      await p;
      assert.equal(res.error, 'Schlüsselbund gesperrt');
      assert.equal(redraws, 1, 'a failure redraws whoever shows it');
      p = res.refresh();
      await load.answer(4);
      await p;
      assert.equal(res.error, null);
      assert.equal(res.data, 4);
    }
  });

  it('a view that is no longer shown stops reloading', async () => {
    const { c, r } = setup<number>();
    const p = r.refresh();
    r.refresh();
    r.users = 0;
    await c.answer(1);
    await p;
    assert.equal(c.calls(), 1);
  });

  it('keeps of one command only the shown lists and the newest', () => {
    const store = new DataStore();
    const a = store.resource('list_orders', resourceKey('list_orders', { sessionId: 1 }), async () => 1);
    const b = store.resource('list_orders', resourceKey('list_orders', { sessionId: 2 }), async () => 2);
    assert.equal(store.find(resourceKey('list_orders', { sessionId: 1 })), undefined, 'the earlier session is dropped');
    b.users = 1;
    store.resource('list_orders', resourceKey('list_orders', { sessionId: null }), async () => 3);
    assert.equal(store.find(resourceKey('list_orders', { sessionId: 2 })), b, 'a shown list stays');
    assert.notEqual(a, b);
    const other = store.resource('list_customer_groups', resourceKey('list_customer_groups', { sessionId: 1 }), async () => 4);
    assert.equal(store.find(resourceKey('list_orders', { sessionId: null })) !== undefined, true, 'other commands do not count');
    assert.equal(store.find(resourceKey('list_customer_groups', { sessionId: 1 })), other);
    // Once no view shows it any more, a list that is not the newest is forgotten.
    b.users = 0;
    store.release('list_orders', b as never);
    assert.equal(store.find(resourceKey('list_orders', { sessionId: 2 })), undefined);
    store.release('list_customer_groups', other as never);
    assert.equal(store.find(resourceKey('list_customer_groups', { sessionId: 1 })), other, 'the newest stays');
  });
});
