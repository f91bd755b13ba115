import {
  ATTACK_S,
  chimeTones,
  GAIN_FLOOR,
  GAIN_PEAK,
  RELEASE_S,
  STOP_S,
  TONE_SPACING_S,
} from "../../domain/chime";

type AudioContextCtor = new () => AudioContext;

function audioContextClass(): AudioContextCtor | null {
  if (typeof window === "undefined") return null;
  const w = window as unknown as { AudioContext?: AudioContextCtor; webkitAudioContext?: AudioContextCtor };
  return w.AudioContext ?? w.webkitAudioContext ?? null;
}

/**
 * Plays chimes through one audio context per view, created on first use and
 * resumed when suspended. Without audio support, or on any audio error,
 * nothing is played and nothing is reported.
 */
export class ChimePlayer {
  private context: AudioContext | null = null;

  constructor(private readonly factory: () => AudioContextCtor | null = audioContextClass) {}

  /** Creates or resumes the context; browsers allow this only after a user gesture. */
  unlock(): AudioContext | null {
    try {
      if (!this.context) {
        const Ctor = this.factory();
        if (!Ctor) return null;
        this.context = new Ctor();
      }
      if (this.context.state === "suspended") void this.context.resume().catch(() => undefined);
      return this.context;
    } catch {
      return null;
    }
  }

  play(name: string): void {
    const ctx = this.unlock();
    if (!ctx) return;
    try {
      chimeTones(name).forEach((frequency, k) => {
        const start = ctx.currentTime + TONE_SPACING_S * k;
        const osc = ctx.createOscillator();
        const gain = ctx.createGain();
        osc.type = "sine";
        osc.frequency.value = frequency;
        gain.gain.setValueAtTime(GAIN_FLOOR, start);
        gain.gain.exponentialRampToValueAtTime(GAIN_PEAK, start + ATTACK_S);
        gain.gain.exponentialRampToValueAtTime(GAIN_FLOOR, start + RELEASE_S);
        osc.connect(gain);
        gain.connect(ctx.destination);
        osc.start(start);
        osc.stop(start + STOP_S);
      });
    } catch {
      // A failed chime is not worth disturbing the user over.
    }
  }
}
