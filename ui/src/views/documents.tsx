// "Belege": the invoices, delivery notes and credit notes issued so far, with
// the kind filter, search, the invoiced sum after credit notes, and per
// document show, print, or cancel an invoice by a credit note. Documents are
// created in the shipping and buyer views; this view only lists them.
import { useCallback, useEffect, useState } from 'preact/hooks';
import { Badge, EmptyState, Pill } from '../components';
import { formatMoney } from '../format';
import { invoke } from '../ipc';
import type { SessionArg } from '../records';
import {
  canCredit,
  documentFigures,
  documentReferences,
  formatIssueDate,
  KIND_FILTERS,
  KINDS,
  visibleDocuments,
  type DocumentRow,
  type KindFilter,
} from './documents-logic';

export interface DocumentsViewProps {
  sessionId: SessionArg;
  /** Shows a notice (and clears the error bar). */
  onNotice: (text: string) => void;
  /** Shows an error in the error bar (null clears it). */
  onError: (text: string | null) => void;
}

function errorText(err: unknown): string {
  return typeof err === 'string' ? err : err instanceof Error ? err.message : String(err);
}

export function DocumentsView({ sessionId, onNotice, onError }: DocumentsViewProps) {
  const [docs, setDocs] = useState<DocumentRow[] | null>(null);
  const [kind, setKind] = useState<KindFilter>('all');
  const [onlyThisSession, setOnlyThisSession] = useState(true);
  const [search, setSearch] = useState('');
  const [busyId, setBusyId] = useState<number | null>(null);
  const [crediting, setCrediting] = useState<DocumentRow | null>(null);
  const [reason, setReason] = useState('');

  const load = useCallback(async () => {
    try {
      setDocs(await invoke<'list_documents', DocumentRow[]>('list_documents', { limit: 500 }));
    } catch (err) {
      onError(errorText(err));
    }
  }, [onError]);

  useEffect(() => {
    void load();
  }, [load]);

  // One call at a time per document; its failure goes to the error bar.
  const busy = async (doc: DocumentRow, action: () => Promise<void>) => {
    setBusyId(doc.id);
    try {
      await action();
    } catch (err) {
      onError(errorText(err));
    } finally {
      setBusyId(null);
    }
  };
  const show = (doc: DocumentRow) => busy(doc, () => invoke('open_pdf', { path: doc.path }));
  const print = (doc: DocumentRow) =>
    busy(doc, async () => {
      await invoke('print_pdf_a4', { path: doc.path });
      onNotice(`${KINDS[doc.kind].text} ${doc.number} an den A4-Drucker geschickt.`);
    });
  const chooseCredit = (doc: DocumentRow) => {
    setCrediting(doc);
    setReason('');
  };
  const closeCredit = () => {
    setCrediting(null);
    setReason('');
  };
  const createCredit = (invoice: DocumentRow) =>
    busy(invoice, async () => {
      const note = reason.trim() === '' ? undefined : reason;
      const r = await invoke<'create_credit_note', { number: string; path: string }>('create_credit_note', {
        invoiceId: invoice.id,
        note,
      });
      onNotice(`Gutschrift ${r.number} zu ${invoice.number} erstellt — die Rechnung gilt als storniert.`);
      closeCredit();
      await load();
      await invoke('open_pdf', { path: r.path });
    });

  if (docs === null) return <div class="view documents-view loading-note">Belege werden geladen …</div>;
  if (docs.length === 0) {
    return (
      <EmptyState
        title="Noch keine Belege"
        hint="Rechnungen und Lieferscheine entstehen in der Versandansicht (je Sendung) oder unter „Nach Kunde“ (je Kunde und Session). Steuermodus vorher in den Einstellungen wählen."
        // The list is not reloaded with the shell's data: without this, a
        // document issued meanwhile would show only after leaving the view.
        action={{ label: 'Aktualisieren', onClick: () => void load() }}
      />
    );
  }

  const single = typeof sessionId === 'number' ? sessionId : null;
  const shown = visibleDocuments(docs, { kind, sessionId: single, onlyThisSession, search });
  const anyBusy = busyId !== null;

  return (
    <div class="view documents-view">
      <div class="toolbar">
        {KIND_FILTERS.map(([key, label]) => (
          <Pill key={key} selected={kind === key} onClick={() => setKind(key)}>
            {label}
          </Pill>
        ))}
        {single !== null && (
          <>
            <span class="toolbar-sep" aria-hidden="true" />
            <Pill
              selected={onlyThisSession}
              title="Nur Belege der gewählten Session"
              onClick={() => setOnlyThisSession((on) => !on)}
            >
              nur diese Session
            </Pill>
          </>
        )}
        <span class="toolbar-fill" />
        <input
          type="search"
          class="field documents-search"
          placeholder="Suche: Nummer, Kunde, Bestellung, #Sendung"
          aria-label="Belege durchsuchen"
          value={search}
          onInput={(e) => setSearch(e.currentTarget.value)}
        />
      </div>
      <div class="documents-figures">
        <span class="documents-figures-text">{documentFigures(shown)}</span>
        <span class="toolbar-fill" />
        <button type="button" class="btn btn-small" onClick={() => void load()}>
          Aktualisieren
        </button>
      </div>
      {crediting && (
        <div class="bar credit-bar">
          <span class="bar-text">
            Gutschrift zu {crediting.number} ({formatMoney(crediting.total, crediting.currency)}) — die Rechnung wird
            vollständig storniert.
          </span>
          <input
            type="text"
            class="field credit-reason"
            placeholder="Grund (optional, erscheint auf der Gutschrift)"
            aria-label="Grund der Gutschrift"
            value={reason}
            onInput={(e) => setReason(e.currentTarget.value)}
          />
          <button type="button" class="btn btn-primary" disabled={anyBusy} onClick={() => void createCredit(crediting)}>
            Gutschrift erstellen
          </button>
          <button type="button" class="btn" onClick={closeCredit}>
            Abbrechen
          </button>
        </div>
      )}
      <div class="view-scroll">
        {shown.length === 0 ? (
          <EmptyState title="Keine Treffer" hint="Filter oder Suchbegriff anpassen." />
        ) : (
          <table class="documents-table">
            <thead>
              <tr>
                <th>Nummer</th>
                <th>Art</th>
                <th>Datum</th>
                <th>Kunde</th>
                <th>Bestellung(en)</th>
                <th>Session</th>
                <th class="num">Betrag</th>
                <th aria-label="Aktionen" />
              </tr>
            </thead>
            <tbody>
              {shown.map((d) => {
                const cancelled = d.kind === 'invoice' && !!d.cancelled_by;
                return (
                  <tr key={d.id} class="document-row" data-id={d.id} data-kind={d.kind}>
                    <td class="mono nowrap">{d.number}</td>
                    <td>
                      <div class="document-kind">
                        <Badge tone={KINDS[d.kind].tone}>{KINDS[d.kind].text}</Badge>
                        {cancelled && (
                          <span class="document-cancelled" title={`Storniert durch ${d.cancelled_by}`}>
                            <Badge tone="warn">storniert</Badge>
                          </span>
                        )}
                      </div>
                    </td>
                    <td class="nowrap">{formatIssueDate(d.issued_on)}</td>
                    <td>
                      <div class="document-buyer">
                        <span class="username">{d.buyer_username || '–'}</span>
                        {d.buyer_name && <span class="muted">{d.buyer_name}</span>}
                      </div>
                    </td>
                    <td class="document-refs">{documentReferences(d)}</td>
                    <td>{d.session_title || '–'}</td>
                    <td class={cancelled ? 'num nowrap is-cancelled' : 'num nowrap'}>
                      {d.kind === 'delivery_note' ? '' : formatMoney(d.total, d.currency)}
                    </td>
                    <td>
                      <div class="document-actions">
                        {!d.file_exists ? (
                          <span
                            class="document-missing"
                            title="Die PDF-Datei fehlt — Beleg in Versand/Nach Kunde erneut erzeugen (gleiche Nummer)"
                          >
                            ⚠ Datei fehlt
                          </span>
                        ) : (
                          <>
                            <button type="button" class="btn btn-small" disabled={busyId === d.id} onClick={() => void show(d)}>
                              Anzeigen
                            </button>
                            <button
                              type="button"
                              class="btn btn-small"
                              title="Auf dem A4-Drucker ausgeben"
                              disabled={busyId === d.id}
                              onClick={() => void print(d)}
                            >
                              Drucken
                            </button>
                            {canCredit(d) && (
                              <button
                                type="button"
                                class="btn btn-small"
                                title="Rechnung per Gutschrift vollständig stornieren"
                                disabled={busyId === d.id}
                                onClick={() => chooseCredit(d)}
                              >
                                Gutschrift
                              </button>
                            )}
                          </>
                        )}
                      </div>
                    </td>
                  </tr>
                );
              })}
            </tbody>
          </table>
        )}
      </div>
    </div>
  );
}
