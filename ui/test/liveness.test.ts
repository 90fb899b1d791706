// The watch on a program that hangs: a heartbeat every few seconds, never
// two at once; one that waits too long marks the program as not answering,
// any answer ends that; a refused heartbeat (the program gone) leaves the
// word to the event stream.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { HEARTBEAT_EVERY_MS, Liveness, NO_ANSWER_MS, type LivenessTimers } from '../src/ipc/liveness';

/** Timers driven by hand: `advance(ms)` runs what falls due, in time order. */
function handTimers() {
  let now = 0;
  let nextId = 1;
  const due = new Map<number, { at: number; fn: () => void; every?: number }>();
  const timers: LivenessTimers = {
    every(fn, ms) {
      const id = nextId++;
      due.set(id, { at: now + ms, fn, every: ms });
      return () => void due.delete(id);
    },
    after(fn, ms) {
      const id = nextId++;
      due.set(id, { at: now + ms, fn });
      return () => void due.delete(id);
    },
  };
  const flush = async () => {
    for (let i = 0; i < 4; i++) await Promise.resolve();
  };
  async function advance(ms: number) {
    await flush();
    const end = now + ms;
    for (;;) {
      const next = [...due.entries()].filter(([, t]) => t.at <= end).sort((a, b) => a[1].at - b[1].at)[0];
      if (!next) break;
      const [id, t] = next;
      now = t.at;
      if (t.every) t.at += t.every;
      else due.delete(id);
      t.fn();
      await flush();
    }
    now = end;
  }
  return { timers, advance, pending: () => due.size };
}

/** A heartbeat the test answers by hand. */
function beats() {
  const waiting: { resolve: () => void; reject: () => void }[] = [];
  const beat = () => new Promise<unknown>((resolve, reject) => waiting.push({ resolve: () => resolve(null), reject: () => reject('weg') }));
  return { beat, waiting };
}

describe('the program\'s heartbeat', () => {
  it('marks a hang once a heartbeat waits longer than allowed, and clears it with the answer', async () => {
    const clock = handTimers();
    const { beat, waiting } = beats();
    const live = new Liveness(beat, clock.timers);
    const heard: boolean[] = [];
    live.watch((a) => heard.push(a));
    await clock.advance(HEARTBEAT_EVERY_MS);
    assert.equal(waiting.length, 1);
    waiting[0].resolve();
    await clock.advance(HEARTBEAT_EVERY_MS);
    assert.deepEqual(heard, [], 'answered in time');
    // The program stops: the next heartbeat waits; no second one goes out meanwhile.
    await clock.advance(NO_ANSWER_MS - 1);
    assert.deepEqual(heard, []);
    await clock.advance(1);
    assert.deepEqual(heard, [false]);
    assert.equal(live.answering, false);
    await clock.advance(5 * HEARTBEAT_EVERY_MS);
    assert.equal(waiting.length, 2, 'never two heartbeats at once');
    waiting[1].resolve();
    await clock.advance(0);
    assert.deepEqual(heard, [false, true]);
  });

  it('any answer of the program counts; a refused heartbeat says nothing', async () => {
    const clock = handTimers();
    const { beat, waiting } = beats();
    const live = new Liveness(beat, clock.timers);
    const heard: boolean[] = [];
    live.watch((a) => heard.push(a));
    await clock.advance(HEARTBEAT_EVERY_MS + NO_ANSWER_MS);
    assert.deepEqual(heard, [false]);
    live.answered();
    assert.deepEqual(heard, [false, true]);
    waiting[0].reject();
    await clock.advance(HEARTBEAT_EVERY_MS);
    waiting[1].reject();
    await clock.advance(HEARTBEAT_EVERY_MS);
    assert.deepEqual(heard, [false, true], 'a refused heartbeat is the event stream\'s to tell');
  });

  it('beats only while someone watches', async () => {
    const clock = handTimers();
    const { beat, waiting } = beats();
    const live = new Liveness(beat, clock.timers);
    await clock.advance(3 * HEARTBEAT_EVERY_MS);
    assert.equal(waiting.length, 0);
    const stop = live.watch(() => {});
    await clock.advance(HEARTBEAT_EVERY_MS);
    assert.equal(waiting.length, 1);
    waiting[0].resolve();
    stop();
    await clock.advance(3 * HEARTBEAT_EVERY_MS);
    assert.equal(waiting.length, 1);
    assert.equal(clock.pending(), 0);
  });
});
