// The pack station's beeps: one audio context for the whole page, made at
// the first sound (browsers allow audio only once the page has been used).
import { SOUND_GAIN, SOUNDS, type Flash } from './packing-logic';

let audio: AudioContext | null = null;

export function playSound(kind: Flash): void {
  try {
    audio ??= new AudioContext();
    if (audio.state === 'suspended') void audio.resume().catch(() => undefined);
    const t0 = audio.currentTime;
    for (const tone of SOUNDS[kind]) {
      const osc = audio.createOscillator();
      const gain = audio.createGain();
      osc.type = tone.type;
      osc.frequency.value = tone.frequency;
      gain.gain.value = SOUND_GAIN;
      osc.connect(gain);
      gain.connect(audio.destination);
      osc.start(t0 + tone.start);
      osc.stop(t0 + tone.start + tone.duration);
    }
  } catch {
    // A station without audio output still packs.
  }
}
