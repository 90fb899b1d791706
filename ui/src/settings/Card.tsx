// A titled card of the settings dialog.
import type { ComponentChildren } from 'preact';

export function SettingsCard({ title, children }: { title: string; children: ComponentChildren }) {
  return (
    <section class="settings-card" aria-label={title}>
      <h4 class="settings-card-title">{title}</h4>
      {children}
    </section>
  );
}

/** The line a card shows while its data have not arrived. */
export function Loading({ text }: { text: string }) {
  return <p class="settings-loading">{text}</p>;
}
