// The pack station's beeps as a test hears them: a spy on the page's audio
// API (add it with context.addInitScript) and the tones it recorded.

// Records every tone the page plays: wave, frequency, gain, and its start and
// stop relative to the first tone of the same sound.
export function audioSpy() {
  window.__tones = [];
  const Ctx = window.AudioContext;
  if (!Ctx) return;
  const createOscillator = Ctx.prototype.createOscillator;
  Ctx.prototype.createOscillator = function () {
    const osc = createOscillator.call(this);
    const tone = { type: null, frequency: null, gain: null, start: null, stop: null };
    const connect = osc.connect.bind(osc);
    const start = osc.start.bind(osc);
    const stop = osc.stop.bind(osc);
    osc.connect = (target, ...rest) => {
      tone.gain = target?.gain?.value ?? null;
      return connect(target, ...rest);
    };
    osc.start = (when = 0) => {
      tone.type = osc.type;
      tone.frequency = osc.frequency.value;
      tone.start = when;
      start(when);
    };
    osc.stop = (when = 0) => {
      tone.stop = when;
      window.__tones.push(tone);
      stop(when);
    };
    return osc;
  };
}

const round = (x) => Math.round(x * 1000) / 1000;

/** The tones played since the last call, as [type, Hz, gain, offset s, duration s]. */
export async function takeTones(page) {
  const tones = await page.evaluate(() => window.__tones.splice(0));
  if (tones.length === 0) return [];
  const t0 = tones[0].start;
  return tones.map((t) => [t.type, t.frequency, round(t.gain), round(t.start - t0), round(t.stop - t.start)]);
}
