// The scan row: the scan field, the scanner's state and the phone button.
import type { RefObject } from 'preact';
import type { ConnectionState } from '../../ipc';
import styles from './packing.module.css';

/** The scanner's state while the program cannot judge a scan now: the field still takes it. */
const PROGRAM_WAITS: Record<Exclude<ConnectionState, 'connected'>, string> = {
  busy: 'Programm arbeitet — Scans warten',
  lost: 'Keine Verbindung zum Programm',
  unresponsive: 'Programm antwortet nicht — Scans warten',
};

export function ScanRow({
  field,
  buyerOpen,
  ready,
  program,
  onScan,
  onReady,
  phoneLabel,
  phoneConnected,
  onPhone,
}: {
  field: RefObject<HTMLInputElement>;
  buyerOpen: boolean;
  /** false: a scan cannot reach the field now */
  ready: boolean;
  /** whether the program answers */
  program: ConnectionState;
  onScan: (code: string) => void;
  /** gives the scan field the focus again */
  onReady: () => void;
  phoneLabel: string;
  phoneConnected: boolean;
  onPhone: () => void;
}) {
  return (
    <div class={styles.packScanRow}>
      <input
        ref={field}
        class={`${styles.packScanField} mono`}
        type="text"
        autocomplete="off"
        spellcheck={false}
        aria-label="Scan"
        placeholder={
          buyerOpen ? 'Scannen oder #Laufnummer + Enter' : 'Ersten Artikel scannen — der Kunde öffnet sich automatisch'
        }
        onKeyDown={(e) => {
          if (e.key === 'Enter') {
            e.preventDefault();
            const text = e.currentTarget.value;
            e.currentTarget.value = '';
            onScan(text);
          }
        }}
      />
      {program !== 'connected' ? (
        <span
          class={program === 'busy' ? 'pack-ready is-waiting' : 'pack-ready'}
          data-ready={ready ? 'true' : 'false'}
          data-program={program}
        >
          <span class={program === 'busy' ? 'dot dot-warn' : 'dot'} aria-hidden="true" />
          {PROGRAM_WAITS[program]}
        </span>
      ) : ready ? (
        <span class="pack-ready" data-ready="true">
          <span class="dot dot-ok" aria-hidden="true" />
          Scanner bereit
        </span>
      ) : (
        <button type="button" class="pack-ready is-paused" data-ready="false" onClick={onReady}>
          <span class="dot dot-warn" aria-hidden="true" />
          Scanner pausiert — hier klicken
        </button>
      )}
      <button
        type="button"
        class={phoneConnected ? `btn ${styles.packPhoneButton} is-connected` : `btn ${styles.packPhoneButton}`}
        title="Etiketten mit der Handykamera scannen"
        onClick={onPhone}
      >
        {phoneLabel}
      </button>
    </div>
  );
}
