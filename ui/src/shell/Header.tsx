// The header: the view's title, the LIVE clock, the search field, the
// session's figures and the session selector with its rename form.
import { useEffect, useRef, useState } from 'preact/hooks';
import { cancelledNote, counted, countedOrders, formatClock, formatCount, formatMoney } from '../format';
import type { SessionRow } from '../records';
import type { SessionChoice } from './shell-logic';

/** The LIVE clock; while the program cannot be reached it stops pulsing and fades. */
function LiveClock({ connected }: { connected: boolean }) {
  const [now, setNow] = useState(() => new Date());
  useEffect(() => {
    const timer = setInterval(() => setNow(new Date()), 15_000);
    return () => clearInterval(timer);
  }, []);
  return (
    <span class={connected ? 'live-clock' : 'live-clock is-lost'}>
      <span class="dot dot-live" aria-hidden="true" />
      LIVE · {formatClock(now)}
    </span>
  );
}

/** The chosen session's figures, as the header writes them. */
function summaryText(s: SessionRow): string {
  const cancelled = s.cancelled_orders ? ` (${formatCount(s.cancelled_orders)} storniert)` : '';
  return `${counted(countedOrders(s), 'Bestellung', 'Bestellungen')}${cancelled} · ${formatMoney(s.revenue, s.currency)}`;
}

function SessionPicker({
  sessions,
  choice,
  onChoose,
  onRename,
  renameText,
  setRenameText,
}: {
  sessions: readonly SessionRow[];
  choice: SessionChoice;
  onChoose: (c: SessionChoice) => void;
  onRename: (id: number, title: string) => Promise<boolean>;
  renameText: string | null;
  setRenameText: (t: string | null) => void;
}) {
  const input = useRef<HTMLInputElement>(null);
  const single = typeof choice === 'number' ? sessions.find((s) => s.id === choice) : undefined;

  useEffect(() => {
    if (renameText !== null) input.current?.focus();
  }, [renameText !== null]);

  if (renameText !== null && single) {
    return (
      <form
        class="rename-form"
        onSubmit={async (e) => {
          e.preventDefault();
          if (await onRename(single.id, renameText)) setRenameText(null);
        }}
      >
        <input
          ref={input}
          class="field rename-field"
          value={renameText}
          maxLength={80}
          placeholder="Name der Session"
          onInput={(e) => setRenameText(e.currentTarget.value)}
          onKeyDown={(e) => {
            if (e.key === 'Escape') setRenameText(null);
          }}
        />
        <button type="submit" class="btn btn-primary" title="Speichern (Enter)">
          Speichern
        </button>
        <button type="button" class="btn btn-icon" title="Abbrechen (Esc)" onClick={() => setRenameText(null)}>
          ✕
        </button>
      </form>
    );
  }

  return (
    <div class="session-picker">
      <select
        class="field session-select"
        aria-label="Session"
        title={single ? summaryText(single) : undefined}
        value={choice === null ? '' : String(choice)}
        disabled={sessions.length === 0}
        onChange={(e) => {
          const v = e.currentTarget.value;
          onChoose(v === 'all' ? 'all' : Number(v));
        }}
      >
        {sessions.length === 0 && <option value="">Keine Session</option>}
        {sessions.map((s) => (
          <option key={s.id} value={String(s.id)}>
            {s.title}
          </option>
        ))}
        {sessions.length >= 2 && <option value="all">Alle Sessions</option>}
      </select>
      {single && (
        <button type="button" class="btn btn-icon" title="Session umbenennen" onClick={() => setRenameText(single.title)}>
          ✎
        </button>
      )}
    </div>
  );
}

export interface HeaderProps {
  title: string;
  live: boolean;
  /** false while the program cannot be reached */
  connected: boolean;
  /** the search text, or null when the view has no search */
  search: string | null;
  onSearch: (text: string) => void;
  sessions: readonly SessionRow[];
  choice: SessionChoice;
  onChoose: (c: SessionChoice) => void;
  onRename: (id: number, title: string) => Promise<boolean>;
}

export function Header({ title, live, connected, search, onSearch, sessions, choice, onChoose, onRename }: HeaderProps) {
  const [renameText, setRenameText] = useState<string | null>(null);
  // A session that changes under the open form ends the rename.
  useEffect(() => setRenameText(null), [choice]);
  const single = typeof choice === 'number' ? sessions.find((s) => s.id === choice) : undefined;
  const renaming = renameText !== null && single !== undefined;

  return (
    <header class={`header${search !== null ? ' has-search' : ''}${renaming ? ' is-renaming' : ''}`}>
      <h1 class="header-title">{title}</h1>
      {live && <LiveClock connected={connected} />}
      <div class="header-right">
        {search !== null && (
          <input
            type="search"
            class="field search-field"
            placeholder="Suche: Käufer, Artikel, #Laufnummer"
            aria-label="Suche"
            value={search}
            onInput={(e) => onSearch(e.currentTarget.value)}
          />
        )}
        {single && (
          <span class="session-summary">
            <span class="nowrap" title={cancelledNote(single)}>
              {counted(countedOrders(single), 'Bestellung', 'Bestellungen')}
            </span>{' '}
            <span class="nowrap">· {formatMoney(single.revenue, single.currency)}</span>
          </span>
        )}
        <SessionPicker
          sessions={sessions}
          choice={choice}
          onChoose={onChoose}
          onRename={onRename}
          renameText={renameText}
          setRenameText={setRenameText}
        />
      </div>
    </header>
  );
}
