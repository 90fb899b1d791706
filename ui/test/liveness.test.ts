// The watch on a program that hangs or is busy: a heartbeat every few
// seconds, never two at once; one that waits too long marks the program as
// not answering, any answer ends that; a refused heartbeat (the program
// gone) leaves the word to the event stream. The heartbeat's answer names
// the command the program runs: a long one reads as busy, one past its
// bound as stuck (not answering), a short one as nothing to tell.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import {
  BUSY_AFTER_MS,
  HEARTBEAT_EVERY_MS,
  judgeHeartbeat,
  Liveness,
  NO_ANSWER_MS,
  shownState,
  type LivenessTimers,
  type ProgramState,
  type RunningCommand,
} from '../src/ipc/liveness';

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

/** A heartbeat the test answers by hand: with nothing running (null), or with the command that runs. */
function beats() {
  const waiting: { resolve: (running?: RunningCommand | null) => void; reject: () => void }[] = [];
  const beat = () =>
    new Promise<RunningCommand | null>((resolve, reject) =>
      waiting.push({ resolve: (running = null) => resolve(running), reject: () => reject('weg') }),
    );
  return { beat, waiting };
}

/** Whether the program answers, as the first tests hear it. */
const answering = (s: ProgramState) => s.kind === 'answering';

function running(command: string, runningMs: number, stuck = false): RunningCommand {
  return { command, since: '2026-06-01 10:00:00', running_ms: runningMs, stuck };
}

describe('the program\'s heartbeat', () => {
  it('marks a hang once a heartbeat waits longer than allowed, and clears it with the answer', async () => {
    const clock = handTimers();
    const { beat, waiting } = beats();
    const live = new Liveness(beat, clock.timers);
    const heard: boolean[] = [];
    live.watch((a) => heard.push(answering(a)));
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
    assert.equal(answering(live.state), false);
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
    live.watch((a) => heard.push(answering(a)));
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

  it('tells a busy program from a silent or stuck one, beat by beat', async () => {
    const clock = handTimers();
    const { beat, waiting } = beats();
    const live = new Liveness(beat, clock.timers);
    const heard: ProgramState[] = [];
    live.watch((s) => heard.push(s));
    const kinds = () => heard.map((s) => s.kind);
    const now = (): string => live.state.kind;

    // A printer look-up that takes its time: each answered beat says so, with how long it has run.
    await clock.advance(HEARTBEAT_EVERY_MS);
    waiting[0].resolve(running('list_printers', 3200));
    await clock.advance(HEARTBEAT_EVERY_MS);
    waiting[1].resolve(running('list_printers', 5200));
    await clock.advance(0);
    assert.deepEqual(kinds(), ['busy', 'busy']);
    assert.deepEqual(heard[1], { kind: 'busy', running: running('list_printers', 5200) });
    // Another call's answer says the program runs; what its command thread does, the next beat tells.
    live.answered();
    assert.equal(now(), 'busy');

    // The look-up outlasts its bound: stuck, and an answer of some other call does not end that.
    await clock.advance(HEARTBEAT_EVERY_MS);
    waiting[2].resolve(running('list_printers', 61_000, true));
    await clock.advance(0);
    assert.equal(now(), 'stuck');
    live.answered();
    assert.equal(now(), 'stuck');

    // It ends: nothing runs any more.
    await clock.advance(HEARTBEAT_EVERY_MS);
    waiting[3].resolve(null);
    await clock.advance(0);
    assert.deepEqual(kinds(), ['busy', 'busy', 'stuck', 'answering']);

    // A busy program whose heartbeat then waits too long is silent, however busy it was.
    await clock.advance(HEARTBEAT_EVERY_MS);
    waiting[4].resolve(running('export_diagnostics', 4000));
    await clock.advance(HEARTBEAT_EVERY_MS + NO_ANSWER_MS);
    assert.deepEqual(kinds().slice(-2), ['busy', 'silent']);
  });
});

describe('what a heartbeat tells, and what the page shows', () => {
  const cases: [string, RunningCommand | null, ProgramState['kind'], 'connected' | 'lost', string][] = [
    ['nothing runs', null, 'answering', 'connected', 'connected'],
    ['a command that has just started', running('list_orders', 40), 'answering', 'connected', 'connected'],
    ['one just short of news', running('list_orders', BUSY_AFTER_MS - 1), 'answering', 'connected', 'connected'],
    ['one running long enough to tell', running('list_printers', BUSY_AFTER_MS), 'busy', 'connected', 'busy'],
    ['a diagnostics export of 45 s', running('export_diagnostics', 45_000), 'busy', 'connected', 'busy'],
    ['one past its bound', running('generate_test_data', 61_000, true), 'stuck', 'connected', 'unresponsive'],
    ['stuck however short the program says it ran', running('list_printers', 0, true), 'stuck', 'connected', 'unresponsive'],
    ['busy, but the event stream is gone', running('list_printers', 9000), 'busy', 'lost', 'lost'],
    ['answering, but the event stream is gone', null, 'answering', 'lost', 'lost'],
  ];
  for (const [what, answer, kind, reached, shown] of cases) {
    it(what, () => {
      const state = judgeHeartbeat(answer);
      assert.equal(state.kind, kind);
      if (state.kind === 'busy' || state.kind === 'stuck') assert.equal(state.running, answer);
      assert.equal(shownState(reached, state), shown);
    });
  }
  it('a silent program shows as not answering unless it is gone', () => {
    assert.equal(shownState('connected', { kind: 'silent' }), 'unresponsive');
    assert.equal(shownState('lost', { kind: 'silent' }), 'lost');
  });
});
