const PATTERNS: Readonly<Record<string, readonly number[]>> = {
  focus: [660, 880],
  break: [880, 660],
  complete: [660, 880, 1174],
  alert: [880, 1174],
};

/** The tones of a chime in Hz; an unknown name plays the "alert" tones. */
export function chimeTones(name: string): readonly number[] {
  return Object.hasOwn(PATTERNS, name) ? PATTERNS[name]! : PATTERNS.alert!;
}

export const TONE_SPACING_S = 0.17;
export const GAIN_FLOOR = 0.0001;
export const GAIN_PEAK = 0.075;
export const ATTACK_S = 0.07;
export const RELEASE_S = 0.9;
export const STOP_S = 0.95;
