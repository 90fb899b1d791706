// What the cards of the settings dialog share: the titled card, the line a
// card shows until its data arrived, and the copy of loaded data it edits.
import type { ComponentChildren } from 'preact';
import { useCallback, useEffect, useState } from 'preact/hooks';
import styles from './settings.module.css';

export function SettingsCard({ title, children }: { title: string; children: ComponentChildren }) {
  return (
    <section class={styles.settingsCard} aria-label={title}>
      <h4 class={styles.settingsCardTitle}>{title}</h4>
      {children}
    </section>
  );
}

/** A card whose data have not arrived: its title and its loading line. */
export function LoadingCard({ title, text }: { title: string; text: string }) {
  return (
    <SettingsCard title={title}>
      <p class={styles.settingsLoading}>{text}</p>
    </SettingsCard>
  );
}

/**
 * The copy of a loaded record that a card edits; every newly loaded (or
 * saved) record replaces it. Null until the first one arrived.
 */
export function useEditCopy<T extends object>(loaded: T | undefined) {
  const [edit, setEdit] = useState<T | null>(null);
  useEffect(() => {
    if (loaded !== undefined) setEdit(loaded);
  }, [loaded]);
  const change = useCallback(<K extends keyof T>(key: K, value: T[K]) => setEdit((e) => (e ? { ...e, [key]: value } : e)), []);
  return { edit, change, setEdit };
}
