// Step 0: what the program does and what the next steps set up.
import logoUrl from '../../assets/logo_full.svg';
import { stepsInWords } from '../wizard-logic';
import styles from '../wizard.module.css';

const TODO = [
  '1. eBay-Konto verbinden',
  '2. Etikettendrucker wählen und Testetikett drucken',
  '3. Sendcloud-Zugang für Versandlabels',
  '4. Absenderadresse',
  '5. Belege (Rechnung/Lieferschein) einstellen',
];

export function WelcomeStep() {
  return (
    <section class={`${styles.wzStep} ${styles.wzWelcome}`}>
      <img class={styles.wzWelcomeLogo} src={logoUrl} alt="PARCELWREN" draggable={false} />
      <h2 class={`${styles.wzHeading} ${styles.wzWelcomeHeading}`}>Willkommen an Bord</h2>
      <svg class={styles.wzWave} viewBox="0 0 240 12" width="240" height="12" aria-hidden="true" focusable="false">
        <path
          d="M0 6 Q 10 0 20 6 T 40 6 T 60 6 T 80 6 T 100 6 T 120 6 T 140 6 T 160 6 T 180 6 T 200 6 T 220 6 T 240 6"
          fill="none"
          stroke="currentColor"
          stroke-width="2"
        />
      </svg>
      <p class={styles.wzText}>
        {`PARCELWREN druckt für jeden Live-Verkauf sofort ein Etikett mit Laufnummer, gruppiert nach der Session alle Käufe je Kunde, kauft Versandlabels und erzeugt Belege. In ${stepsInWords(TODO.length)} kurzen Schritten ist alles eingerichtet — jeder Schritt lässt sich überspringen und später in den Einstellungen nachholen.`}
      </p>
      <ul class={styles.wzTodo}>
        {TODO.map((t) => (
          <li key={t}>{t}</li>
        ))}
      </ul>
      <p class={styles.wzNote}>Alle Daten bleiben lokal auf diesem Gerät; Zugangsdaten liegen im Schlüsselbund des Betriebssystems.</p>
    </section>
  );
}
