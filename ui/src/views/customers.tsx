// "Nach Kunde": the sales of the chosen session grouped by buyer, with the
// running numbers for the storage shelf, the buyer's totals and the buttons
// for packing list, invoice and delivery note.
import { useState } from 'preact/hooks';
import { EmptyState, Pill, SeqChip } from '../components';
import { formatMoney, isForeign, passesFilter, plural, visibleGroups, type GroupFilter, type GroupSort } from '../format';
import { invoke } from '../ipc';
import type { CustomerGroup, RunAction, SessionArg } from '../records';

export interface CustomersViewProps {
  groups: CustomerGroup[];
  search: string;
  sessionId: SessionArg;
  run: RunAction;
}

const SORTS: readonly [GroupSort, string][] = [
  ['items', 'Artikelanzahl'],
  ['total', 'Umsatz'],
  ['name', 'Name'],
];

type DocumentKind = 'invoice' | 'delivery_note';

export function CustomersView({ groups, search, sessionId, run }: CustomersViewProps) {
  const [filter, setFilter] = useState<GroupFilter>('all');
  const [sort, setSort] = useState<GroupSort>('items');
  const [open, setOpen] = useState<ReadonlySet<number>>(new Set());

  if (groups.length === 0) {
    return (
      <EmptyState
        title="Keine Kunden"
        hint="Hier werden alle Verkäufe der Session nach Kunde gruppiert — mit der Laufnummernliste zum schnellen Finden im Schrank."
      />
    );
  }

  const packingList = (buyerId: number | null) =>
    run(async () => {
      const r = await invoke<'create_packing_list', { path: string; customers: number; pages: number }>('create_packing_list', {
        sessionId,
        buyerId,
      });
      await invoke('open_pdf', { path: r.path });
      return `Packliste erstellt: ${r.customers} ${plural(r.customers, 'Kunde', 'Kunden')}, ${r.pages} ${plural(r.pages, 'Seite', 'Seiten')} — im PDF-Viewer geöffnet.`;
    });
  const document = (kind: DocumentKind, buyerId: number) =>
    run(async () => {
      const r = await invoke<'create_document', { path: string; number: string; created: boolean }>('create_document', {
        kind,
        buyerId,
        sessionId,
      });
      await invoke('open_pdf', { path: r.path });
      const art = kind === 'invoice' ? 'Rechnung' : 'Lieferschein';
      return r.created ? `${art} ${r.number} erstellt und geöffnet.` : `${art} ${r.number} geöffnet (bereits vorhanden).`;
    });
  const exportCsv = () =>
    run(async () => {
      const r = await invoke<'export_session_csv', { rows: number; path: string }>('export_session_csv', { sessionId });
      return `CSV-Export mit ${r.rows} Zeilen gespeichert: ${r.path}`;
    });
  const toggle = (id: number) =>
    setOpen((prev) => {
      const next = new Set(prev);
      if (next.has(id)) next.delete(id);
      else next.add(id);
      return next;
    });

  const counts = {
    all: groups.length,
    multi: groups.filter((g) => passesFilter(g, 'multi')).length,
    intl: groups.filter((g) => passesFilter(g, 'intl')).length,
  };
  const shown = visibleGroups(groups, filter, search, sort);

  return (
    <div class="view customers-view">
      <div class="toolbar">
        <Pill selected={filter === 'all'} onClick={() => setFilter('all')}>
          Alle {counts.all}
        </Pill>
        <Pill selected={filter === 'multi'} onClick={() => setFilter('multi')}>
          Mehrfach {counts.multi}
        </Pill>
        <Pill selected={filter === 'intl'} onClick={() => setFilter('intl')}>
          Intl. {counts.intl}
        </Pill>
        <span class="toolbar-sep" aria-hidden="true" />
        <span class="toolbar-label">Sortierung</span>
        {SORTS.map(([key, label]) => (
          <Pill key={key} selected={sort === key} onClick={() => setSort(key)}>
            {label}
          </Pill>
        ))}
        <span class="toolbar-fill" />
        <button
          type="button"
          class="btn"
          title="Eine PDF mit allen Kunden der Session — Sammelkunden zuerst"
          onClick={() => packingList(null)}
        >
          Alle Packlisten (PDF)
        </button>
        <button type="button" class="btn" onClick={exportCsv}>
          CSV-Export
        </button>
      </div>
      <div class="view-scroll">
        {shown.length === 0 ? (
          <EmptyState title="Keine Treffer" hint="Filter oder Suchbegriff anpassen." />
        ) : (
          <ul class="card-list">
            {shown.map((g) => {
              const isOpen = open.has(g.buyer_id);
              const foreign = isForeign(g);
              const stop = (e: Event) => e.stopPropagation();
              return (
                <li key={g.buyer_id} class={isOpen ? 'card is-open appear' : 'card appear'} data-buyer={g.buyer_id}>
                  <div
                    class="card-head"
                    role="button"
                    tabIndex={0}
                    aria-expanded={isOpen}
                    onClick={() => toggle(g.buyer_id)}
                    onKeyDown={(e) => {
                      if (e.key === 'Enter' && e.target === e.currentTarget) {
                        e.preventDefault();
                        toggle(g.buyer_id);
                      }
                    }}
                  >
                    <div class="card-who">
                      <span class="username">{g.username ?? ''}</span>
                      {g.full_name && <span class="muted">{g.full_name}</span>}
                      {(g.city || foreign) && (
                        <span class={foreign ? 'place is-foreign' : 'place muted'}>
                          {g.city ?? ''} · {g.country_code ?? ''}
                        </span>
                      )}
                    </div>
                    <div class="card-figures">
                      <span class="muted">
                        {g.order_count} {plural(g.order_count, 'Bestellung', 'Bestellungen')} · {g.item_count} Artikel
                      </span>
                      <span class="card-total">{formatMoney(g.total, g.currency)}</span>
                      <button
                        type="button"
                        class="btn btn-small"
                        title="Packliste als PDF — Laufnummern aufsteigend zum Schrank-Abgehen"
                        onClick={(e) => {
                          stop(e);
                          void packingList(g.buyer_id);
                        }}
                        onKeyDown={stop}
                      >
                        Packliste
                      </button>
                      <button
                        type="button"
                        class="btn btn-small"
                        title="Rechnung über alle Käufe dieses Kunden in der Session (A4-PDF)"
                        onClick={(e) => {
                          stop(e);
                          void document('invoice', g.buyer_id);
                        }}
                        onKeyDown={stop}
                      >
                        Rechnung
                      </button>
                      <button
                        type="button"
                        class="btn btn-small"
                        title="Lieferschein über alle Käufe dieses Kunden in der Session (A4-PDF)"
                        onClick={(e) => {
                          stop(e);
                          void document('delivery_note', g.buyer_id);
                        }}
                        onKeyDown={stop}
                      >
                        Lieferschein
                      </button>
                      <span class="card-caret" aria-hidden="true">
                        ▸
                      </span>
                    </div>
                  </div>
                  <div class="chip-row">
                    {g.sequence_numbers.map((n) => (
                      <SeqChip key={n} n={n} />
                    ))}
                  </div>
                  {isOpen && (
                    <ul class="card-items">
                      {g.items.map((it) => (
                        <li key={it.id} class="card-item">
                          <SeqChip n={it.sequence_no} />
                          <span class="item-title">{it.title ?? ''}</span>
                          {it.storage_slot && <span class="mono muted">{it.storage_slot}</span>}
                          <span class={it.printed_at ? 'label-state is-printed' : 'label-state muted'}>
                            {it.printed_at ? '✓ Etikett' : 'kein Etikett'}
                          </span>
                          <span class="card-item-price">{formatMoney(it.unit_price, g.currency)}</span>
                        </li>
                      ))}
                    </ul>
                  )}
                </li>
              );
            })}
          </ul>
        )}
      </div>
    </div>
  );
}
