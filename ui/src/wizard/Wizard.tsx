// The onboarding wizard: fills the whole window in place of the page and
// leads through seven steps, each with check marks from the setup status and
// the same operations as the settings cards, in a reduced form.
import logoUrl from '../assets/logo_full.svg';
import { CheckedForm } from '../forms/NumberField';
import { DocumentsStep } from './steps/DocumentsStep';
import { DoneStep } from './steps/DoneStep';
import { EbayStep } from './steps/EbayStep';
import { PrinterStep } from './steps/PrinterStep';
import { SenderStep } from './steps/SenderStep';
import { ShippingStep } from './steps/ShippingStep';
import { WelcomeStep } from './steps/WelcomeStep';
import { useWizard, type WizardState } from './use-wizard';
import { LAST_STEP, STEPS } from './wizard-logic';
import styles from './wizard.module.css';

function CurrentStep({ w, onOpenSettings }: { w: WizardState; onOpenSettings: () => void }) {
  switch (w.step) {
    case 0:
      return <WelcomeStep />;
    case 1:
      return <EbayStep w={w} />;
    case 2:
      return <PrinterStep w={w} />;
    case 3:
      return <ShippingStep w={w} />;
    case 4:
      return <SenderStep w={w} />;
    case 5:
      return <DocumentsStep w={w} />;
    default:
      return <DoneStep w={w} onOpenSettings={onOpenSettings} />;
  }
}

/** Enter in a text field of a step goes on, as "Weiter" does (a field with an Enter of its own takes it first). */
function enterGoesOn(e: KeyboardEvent): boolean {
  const t = e.target;
  return (
    e.key === 'Enter' &&
    !e.isComposing &&
    !e.defaultPrevented &&
    t instanceof HTMLInputElement &&
    t.type !== 'checkbox' &&
    t.type !== 'radio'
  );
}

export function Wizard({ onFinished, onOpenSettings }: { onFinished: () => void; onOpenSettings: () => void }) {
  const w = useWizard(onFinished);

  if (!w.status) {
    return (
      <div class={`${styles.wizard} is-loading`} data-wizard-step="">
        <div class={styles.wzLoading}>Einrichtung wird geladen …</div>
        {w.error && <ErrorBar text={w.error} />}
      </div>
    );
  }

  return (
    <div class={styles.wizard} data-wizard-step={w.step} aria-busy={w.busy}>
      <header class={styles.wzHeader}>
        <img class={styles.wzLogo} src={logoUrl} alt="PARCELWREN" draggable={false} />
        <span class={styles.wzCaption}>Einrichtung</span>
        <nav class={styles.wzPills} aria-label="Schritte">
          {STEPS.map((name, i) => (
            <button
              key={name}
              type="button"
              class={i === w.step ? `${styles.wzPill} is-current` : styles.wzPill}
              aria-current={i === w.step ? 'step' : undefined}
              onClick={() => void w.goTo(i)}
            >
              {`${i + 1} · ${name}`}
            </button>
          ))}
        </nav>
      </header>
      <main
        class={styles.wzBody}
        onKeyDown={(e) => {
          if (w.step >= LAST_STEP || !enterGoesOn(e)) return;
          e.preventDefault();
          void w.next();
        }}
      >
        <div class={styles.wzColumn}>
          {w.notice && (
            <div class="bar bar-notice" role="status">
              <span class="bar-text">{w.notice}</span>
            </div>
          )}
          {w.error && <ErrorBar text={w.error} />}
          <CheckedForm checks={w.checks}>
            <CurrentStep w={w} onOpenSettings={onOpenSettings} />
          </CheckedForm>
        </div>
      </main>
      <footer class={styles.wzFooter}>
        <button type="button" class="btn" disabled={w.step === 0} onClick={() => void w.goTo(w.step - 1)}>
          Zurück
        </button>
        {w.step < LAST_STEP && (
          <button type="button" class="btn btn-primary" onClick={() => void w.next()}>
            Weiter
          </button>
        )}
        <span class={styles.wzFooterGap} />
        <button
          type="button"
          class={styles.wzLink}
          title="Assistent schließen, beim nächsten Start wieder anzeigen"
          onClick={() => void w.leave(false)}
        >
          Später
        </button>
        <button type="button" class={styles.wzLink} title="Nicht mehr automatisch anzeigen" onClick={() => void w.leave(true)}>
          Nicht mehr anzeigen
        </button>
      </footer>
    </div>
  );
}

function ErrorBar({ text }: { text: string }) {
  return (
    <div class="bar bar-error" role="alert">
      <span aria-hidden="true">⚠</span>
      <span class="bar-text">{text}</span>
    </div>
  );
}
