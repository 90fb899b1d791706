// Step 6: what is set up and what is still open; finishing, or the settings.
import { CheckList, StepHeading } from '../parts';
import type { WizardState } from '../use-wizard';
import { closingChecks } from '../wizard-logic';
import styles from '../wizard.module.css';

export function DoneStep({ w, onOpenSettings }: { w: WizardState; onOpenSettings: () => void }) {
  const s = w.status;
  if (!s) return null;
  return (
    <section class={styles.wzStep}>
      <StepHeading>Fertig</StepHeading>
      <CheckList items={closingChecks(s)} />
      <p class={styles.wzText}>Offene Punkte lassen sich jederzeit unter Einstellungen nachholen; der Assistent ist dort erneut startbar.</p>
      <div class={styles.wzButtons}>
        <button type="button" class="btn btn-primary" onClick={() => void w.leave(true)}>
          Einrichtung abschließen
        </button>
        <button type="button" class="btn" onClick={onOpenSettings}>
          Zu den Einstellungen
        </button>
      </div>
    </section>
  );
}
