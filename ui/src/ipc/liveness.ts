// Whether the program still answers. A program that is gone drops its event
// stream, and the transport says so; a program that hangs keeps every
// connection open and says nothing. So the page sends a heartbeat every few
// seconds (never a second one while the first waits) and counts the program
// as not answering once one has waited longer than NO_ANSWER_MS. Any answer
// of the program ends that at once.

/** How often the heartbeat goes out. */
export const HEARTBEAT_EVERY_MS = 2000;
/** A heartbeat unanswered this long: the program does not answer. */
export const NO_ANSWER_MS = 3000;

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
  private answeringNow = true;
  private beating = false;
  private stopBeat: (() => void) | null = null;
  private readonly watchers = new Set<(answering: boolean) => void>();

  /** `beat` asks the program something it answers at once. */
  constructor(
    private readonly beat: () => Promise<unknown>,
    private readonly timers: LivenessTimers = PAGE_TIMERS,
  ) {}

  get answering(): boolean {
    return this.answeringNow;
  }

  /** The program answered something: it runs. */
  answered(): void {
    this.set(true);
  }

  /** Hears every change; the heartbeat runs while anyone listens. Returns the unsubscribe. */
  watch(fn: (answering: boolean) => void): () => void {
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
    const cancel = this.timers.after(() => this.set(false), NO_ANSWER_MS);
    const done = () => {
      this.beating = false;
      cancel();
    };
    this.beat().then(
      () => {
        done();
        this.set(true);
      },
      // No answer at all (the connection refused): being gone is the event
      // stream's to tell; only a heartbeat that waits marks a hang.
      () => done(),
    );
  }

  private set(answering: boolean): void {
    if (answering === this.answeringNow) return;
    this.answeringNow = answering;
    for (const w of [...this.watchers]) w(answering);
  }
}
