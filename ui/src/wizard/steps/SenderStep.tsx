// Step 4: the sender address of labels, pickups and documents.
import { SenderForm } from '../../forms/SenderForm';
import { Buttons, CheckList, StepHeading } from '../parts';
import type { WizardState } from '../use-wizard';
import styles from '../wizard.module.css';

export function SenderStep({ w }: { w: WizardState }) {
  const s = w.status;
  const address = w.sender;
  if (!s || !address) return null;

  const save = () =>
    w.act(async () => {
      await w.saveSender();
      return 'Absenderadresse gespeichert.';
    });

  return (
    <section class={styles.wzStep}>
      <StepHeading>Absender</StepHeading>
      <CheckList
        items={[
          {
            ok: s.sender_ok,
            label: 'Absenderadresse vollständig',
            hint: 'steht auf Versandlabels, Abholaufträgen und Belegen',
          },
        ]}
      />
      <SenderForm address={address} onChange={w.setSender} />
      <Buttons>
        <button type="button" class="btn btn-primary" disabled={w.busy} onClick={() => void save()}>
          Speichern
        </button>
      </Buttons>
    </section>
  );
}
