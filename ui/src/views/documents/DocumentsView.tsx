// "Belege": the invoices, delivery notes and credit notes issued so far, with
// the kind filter, search, the invoiced sum after credit notes, and per
// document show, print, or cancel an invoice by a credit note. Documents are
// created in the shipping and buyer views; this view only lists them. The
// program filters, counts and adds up over every document in the database;
// the view shows one window of 500 of the matching ones at a time.
import { useEffect, useRef, useState } from 'preact/hooks';
import { Badge, EmptyState, Pill } from '../../components';
import { useCommand } from '../../data/use-command';
import { formatMoney } from '../../format';
import { invoke } from '../../ipc';
import type { RunAction, SessionArg } from '../../records';
import {
  canCredit,
  documentReferences,
  figuresText,
  formatIssueDate,
  KIND_FILTERS,
  KINDS,
  pageCounts,
  referenceParts,
  windowText,
  type DocumentRow,
  type KindFilter,
} from './documents-logic';
import type { DocumentPage } from './document-records';
import styles from './documents.module.css';

export interface DocumentsViewProps {
  sessionId: SessionArg;
  /** runs an action: its text becomes the notice, its failure the error */
  run: RunAction;
}

/** How many documents one window of the list holds. */
export const PAGE_SIZE = 500;
/** Typing pauses this long before the program is asked again. */
const SEARCH_PAUSE_MS = 250;

export function DocumentsView({ sessionId, run }: DocumentsViewProps) {
  const [kind, setKind] = useState<KindFilter>('all');
  const [onlyThisSession, setOnlyThisSession] = useState(true);
  const [search, setSearch] = useState('');
  const [asked, setAsked] = useState('');
  const [offset, setOffset] = useState(0);
  const single = typeof sessionId === 'number' ? sessionId : null;
  const sessionFilter = single !== null && onlyThisSession ? single : null;

  useEffect(() => {
    const t = setTimeout(() => setAsked(search.trim()), SEARCH_PAUSE_MS);
    return () => clearTimeout(t);
  }, [search]);
  // Another filter starts at the newest matching document again.
  useEffect(() => setOffset(0), [kind, sessionFilter, asked]);

  const args = {
    sessionId: sessionFilter,
    kind: kind === 'all' ? null : kind,
    search: asked === '' ? null : asked,
    offset,
    limit: PAGE_SIZE,
  };
  const { data, reload } = useCommand('find_documents', args, ['orders', 'change']);
  // While another window loads, the last one stays on screen.
  const last = useRef<DocumentPage | undefined>(undefined);
  if (data !== undefined) last.current = data;
  const found = data ?? last.current;
  const docs = found?.documents;
  const [busyId, setBusyId] = useState<number | null>(null);
  const [crediting, setCrediting] = useState<DocumentRow | null>(null);
  const [reason, setReason] = useState('');

  // Documents are issued in other views (buyer cards, the pack station,
  // shipping) and by no event: whenever the view is shown again, the list
  // it kept is asked for anew. A first showing loads through the hook.
  useEffect(() => {
    if (docs !== undefined) void reload();
    // only when the view appears
  }, []);

  // One action at a time per document; its text goes to the notice bar, its
  // failure to the error bar.
  const act = async (doc: DocumentRow, action: () => Promise<string | void>) => {
    setBusyId(doc.id);
    try {
      await run(action);
    } finally {
      setBusyId(null);
    }
  };
  const show = (doc: DocumentRow) =>
    act(doc, async () => {
      await invoke('open_pdf', { path: doc.path });
    });
  const print = (doc: DocumentRow) =>
    act(doc, async () => {
      await invoke('print_pdf_a4', { path: doc.path });
      return `${KINDS[doc.kind].text} ${doc.number} an den A4-Drucker geschickt.`;
    });
  const chooseCredit = (doc: DocumentRow) => {
    setCrediting(doc);
    setReason('');
  };
  const closeCredit = () => {
    setCrediting(null);
    setReason('');
  };
  const createCredit = async (invoice: DocumentRow) => {
    const note = reason.trim() === '' ? undefined : reason;
    // A refused credit note keeps the bar with its reason for another try;
    // once the note exists the bar closes, even when its PDF does not open.
    let created = false;
    await act(invoice, async () => {
      const r = await invoke('create_credit_note', { invoiceId: invoice.id, note });
      created = true;
      await reload();
      await invoke('open_pdf', { path: r.path });
      return `Gutschrift ${r.number} zu ${invoice.number} erstellt — die Rechnung gilt als storniert.`;
    });
    if (created) closeCredit();
  };

  const restore = (doc: DocumentRow) =>
    act(doc, async () => {
      await invoke('restore_document', { documentId: doc.id });
      await reload();
      return `${KINDS[doc.kind].text} ${doc.number} neu erzeugt.`;
    });

  if (found === undefined || docs === undefined)
    return <div class={`view ${styles.loadingNote}`} data-view="documents">Belege werden geladen …</div>;
  if (found.all_documents === 0) {
    return (
      <EmptyState
        title="Noch keine Belege"
        hint="Rechnungen und Lieferscheine entstehen in der Versandansicht (je Sendung) oder unter „Nach Kunde“ (je Kunde und Session). Steuermodus vorher in den Einstellungen wählen."
        // Documents issued without a page action (another window, the
        // scripts of a test) show only after asking again.
        action={{ label: 'Aktualisieren', onClick: () => void reload() }}
      />
    );
  }

  const shown = docs;
  const anyBusy = busyId !== null;
  const windowLabel = windowText(offset, shown.length, found.matching);
  const unfiltered = kind === 'all' && asked === '' && search.trim() === '';

  return (
    <div class="view" data-view="documents">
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
          class={`field ${styles.documentsSearch}`}
          placeholder="Suche: Nummer, Kunde, Bestellung, #Sendung"
          aria-label="Belege durchsuchen"
          value={search}
          onInput={(e) => setSearch(e.currentTarget.value)}
        />
      </div>
      <div class={styles.documentsFigures}>
        <span data-part="figures">{figuresText(pageCounts(found))}</span>
        <span class="toolbar-fill" />
        {windowLabel && (
          <span class={styles.documentsWindow}>
            <button
              type="button"
              class="btn btn-small"
              disabled={offset === 0}
              onClick={() => setOffset(Math.max(0, offset - PAGE_SIZE))}
            >
              ‹ Neuere
            </button>
            <span class={styles.documentsWindowText}>{windowLabel}</span>
            <button
              type="button"
              class="btn btn-small"
              disabled={offset + shown.length >= found.matching}
              onClick={() => setOffset(offset + PAGE_SIZE)}
            >
              Ältere ›
            </button>
          </span>
        )}
        <button type="button" class="btn btn-small" onClick={() => void reload()}>
          Aktualisieren
        </button>
      </div>
      {crediting && (
        <div class={`bar ${styles.creditBar}`}>
          <span class="bar-text">
            Gutschrift zu {crediting.number} ({formatMoney(crediting.total, crediting.currency)}) — die Rechnung wird
            vollständig storniert.
          </span>
          <input
            type="text"
            class={`field ${styles.creditReason}`}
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
        {shown.length === 0 && found.matching === 0 && unfiltered && sessionFilter !== null ? (
          <EmptyState
            title="Noch keine Belege in dieser Session"
            hint="„nur diese Session“ ausschalten, um die Belege aller Sessions zu sehen."
          />
        ) : shown.length === 0 ? (
          <EmptyState title="Keine Treffer" hint="Filter oder Suchbegriff anpassen." />
        ) : (
          <table class={styles.documentsTable}>
            <thead>
              <tr>
                <th>Nummer</th>
                <th>Art</th>
                <th>Datum</th>
                <th>Kunde</th>
                <th>Bestellungen</th>
                <th>Session</th>
                <th class={styles.num}>Betrag</th>
                <th aria-label="Aktionen" />
              </tr>
            </thead>
            <tbody>
              {shown.map((d) => {
                const cancelled = d.kind === 'invoice' && !!d.cancelled_by;
                return (
                  <tr key={d.id} data-id={d.id} data-kind={d.kind}>
                    <td class="mono nowrap">{d.number}</td>
                    <td>
                      <div class={styles.documentKind}>
                        <Badge tone={KINDS[d.kind].tone}>{KINDS[d.kind].text}</Badge>
                        {cancelled && (
                          <span data-part="cancelled" title={`Storniert durch ${d.cancelled_by}`}>
                            <Badge tone="warn">storniert</Badge>
                          </span>
                        )}
                      </div>
                    </td>
                    <td class="nowrap">{formatIssueDate(d.issued_on)}</td>
                    <td>
                      <div class={styles.documentBuyer}>
                        <span class="username">{d.buyer_username || '–'}</span>
                        {d.buyer_name && <span class="muted">{d.buyer_name}</span>}
                      </div>
                    </td>
                    <td class={styles.documentRefs}>
                      <span class={styles.documentRefsText} title={documentReferences(d)}>
                        {referenceParts(d).map((p, i) =>
                          p.whole ? (
                            <span key={i} class="nowrap">
                              {p.text}
                            </span>
                          ) : (
                            p.text
                          ),
                        )}
                      </span>
                    </td>
                    <td>
                      <span class={styles.documentSession}>{d.session_title || '–'}</span>
                    </td>
                    <td class={cancelled ? `${styles.num} nowrap is-cancelled` : `${styles.num} nowrap`}>
                      {d.kind === 'delivery_note' ? '' : formatMoney(d.total, d.currency)}
                    </td>
                    <td>
                      <div class={styles.documentActions}>
                        {!d.file_exists ? (
                          <>
                            <span class={styles.documentMissing} title="Die PDF-Datei fehlt">
                              ⚠ Datei fehlt
                            </span>
                            <button
                              type="button"
                              class="btn btn-small"
                              title="Die PDF-Datei unter derselben Nummer neu erzeugen, so wie der Beleg ausgestellt wurde"
                              disabled={busyId === d.id}
                              onClick={() => void restore(d)}
                            >
                              Neu erzeugen
                            </button>
                          </>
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
