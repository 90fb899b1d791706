// The product's addresses that the settings open in the system browser or mail program.
export const HELP_LINKS: readonly [label: string, url: string][] = [
  ['Anleitung (PDF)', 'https://parcelwren.de/anleitung.pdf'],
  ['Website', 'https://parcelwren.de'],
  ['Datenschutzerklärung', 'https://parcelwren.de/datenschutz'],
  ['Impressum', 'https://parcelwren.de/impressum'],
  ['Support per E-Mail', 'mailto:support@parcelwren.de'],
];

export const SUPPORT_MAIL = 'support@parcelwren.de';

/** Who makes the program, in one sentence. */
export const MAKER_SENTENCE = 'PARCELWREN wird vom Parcelwren-Team in Deutschland entwickelt.';
