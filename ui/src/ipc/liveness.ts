// Whether the program still answers, and whether it is busy. A program that
// is gone drops its event stream, and the transport says so; a program that
// hangs keeps every connection open and says nothing. So the page sends a
// heartbeat every few seconds (never a second one while the first waits).
// The program answers it beside its command thread, with the synchronous
// command running there, so a slow command (a printer look-up, a
// diagnostics export) reads as busy and not as a hang. The program does not
// answer when the heartbeat itself waits longer than NO_ANSWER_MS, or when it
// reports its command thread stuck on one command past the command's bound.
import type { ConnectionState } from './types';

/** How often the heartbeat goes out. */
export const HEARTBEAT_EVERY_MS = 2000;
/** A heartbeat unanswered this long: the program does not answer. */
export const NO_ANSWER_MS = 3000;
/**
 * A command running this long is worth telling the seller about: until it
 * ends, every other call waits behind it (a scan too).
 */
export const BUSY_AFTER_MS = 3000;

/** The heartbeat's answer while a synchronous command runs (null while none does). */
export interface RunningCommand {
  /** the command's name ("list_printers") */
  command: string;
  /** when it started, UTC as the program writes times */
  since: string;
  running_ms: number;
  /** running past its bound: the command thread is stuck on it */
  stuck: boolean;
}

/**
 * What the page knows of the program: it answers; it is busy with a command
 * (still answering, but calls wait); its command thread is stuck; it is
 * silent (the heartbeat waits for its answer).
 */
export type ProgramState =
  | { kind: 'answering' }
  | { kind: 'busy'; running: RunningCommand }
  | { kind: 'stuck'; running: RunningCommand }
  | { kind: 'silent' };

const ANSWERING: ProgramState = { kind: 'answering' };
const SILENT: ProgramState = { kind: 'silent' };

/** What a heartbeat's answer tells. */
export function judgeHeartbeat(answer: RunningCommand | null): ProgramState {
  if (!answer) return ANSWERING;
  if (answer.stuck) return { kind: 'stuck', running: answer };
  return answer.running_ms >= BUSY_AFTER_MS ? { kind: 'busy', running: answer } : ANSWERING;
}

const SHOWN_AS: Record<ProgramState['kind'], ConnectionState> = {
  answering: 'connected',
  busy: 'busy',
  stuck: 'unresponsive',
  silent: 'unresponsive',
};

/** The state the page shows: gone (the transport's word) outweighs what the heartbeat tells. */
export function shownState(reached: ConnectionState, program: ProgramState): ConnectionState {
  return reached === 'lost' ? 'lost' : SHOWN_AS[program.kind];
}

/** The timers the watch uses (the page's own; tests pass theirs). */
export interface LivenessTimers {
  every(fn: () => void, ms: number): () => void;
  after(fn: () => void, ms: number): () => void;
}

const PAGE_TIMERS: LivenessTimers = {
  every(fn, ms) {
    const id = setInterval(fn, ms);
    return () => clearInterval(id);
  },
  after(fn, ms) {
    const id = setTimeout(fn, ms);
    return () => clearTimeout(id);
  },
};

export class Liveness {
  private now: ProgramState = ANSWERING;
  private beating = false;
  private stopBeat: (() => void) | null = null;
  private readonly watchers = new Set<(state: ProgramState) => void>();

  /** `beat` asks the program for its heartbeat, which it answers beside its command thread. */
  constructor(
    private readonly beat: () => Promise<RunningCommand | null>,
    private readonly timers: LivenessTimers = PAGE_TIMERS,
  ) {}

  get state(): ProgramState {
    return this.now;
  }

  /**
   * The program answered something: it runs. That ends a heartbeat's wait,
   * not what the program said of its command thread (the next heartbeat does).
   */
  answered(): void {
    if (this.now.kind === 'silent') this.set(ANSWERING);
  }

  /** Hears every change; the heartbeat runs while anyone listens. Returns the unsubscribe. */
  watch(fn: (state: ProgramState) => void): () => void {
    this.watchers.add(fn);
    if (!this.stopBeat) this.stopBeat = this.timers.every(() => this.tick(), HEARTBEAT_EVERY_MS);
    return () => {
      this.watchers.delete(fn);
      if (this.watchers.size === 0 && this.stopBeat) {
        this.stopBeat();
        this.stopBeat = null;
      }
    };
  }

  private tick(): void {
    if (this.beating) return;
    this.beating = true;
    const cancel = this.timers.after(() => this.set(SILENT), NO_ANSWER_MS);
    const done = () => {
      this.beating = false;
      cancel();
    };
    this.beat().then(
      (answer) => {
        done();
        this.set(judgeHeartbeat(answer ?? null));
      },
      // No answer at all (the connection refused): being gone is the event
      // stream's to tell; only a heartbeat that waits marks a hang.
      () => done(),
    );
  }

  private set(state: ProgramState): void {
    // A busy or stuck program tells its watchers every time: how long it has run moves on.
    if (state.kind === this.now.kind && (state.kind === 'answering' || state.kind === 'silent')) return;
    this.now = state;
    for (const w of [...this.watchers]) w(state);
  }
}
