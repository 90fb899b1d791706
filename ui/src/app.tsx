// The page frame: sidebar, header and content area. The views fill the
// content area; until they exist each shows its title as an empty state.
import { useEffect, useState } from 'preact/hooks';
import logoUrl from './assets/logo_full.svg';
import { invoke } from './ipc';

export type ViewId = 'live' | 'customers' | 'packing' | 'shipping' | 'analytics' | 'documents';

/** The views in sidebar order, with their label (also the header title) and sign. */
export const VIEWS: readonly { id: ViewId; label: string; sign: string }[] = [
  { id: 'live', label: 'Live-Verlauf', sign: '▶' },
  { id: 'customers', label: 'Nach Kunde', sign: '☰' },
  { id: 'packing', label: 'Packmodus', sign: '▣' },
  { id: 'shipping', label: 'Versand', sign: '➔' },
  { id: 'analytics', label: 'Auswertung', sign: '▤' },
  { id: 'documents', label: 'Belege', sign: '▥' },
];

const IS_APPLE = typeof navigator !== 'undefined' && /Mac|iPhone|iPad/.test(navigator.platform);
export const SHORTCUT_PREFIX = IS_APPLE ? '⌘' : 'Strg+';

function clockText(now: Date): string {
  return now.toLocaleTimeString('de-DE', { hour: '2-digit', minute: '2-digit' });
}

function LiveClock() {
  const [now, setNow] = useState(() => new Date());
  useEffect(() => {
    const timer = setInterval(() => setNow(new Date()), 15_000);
    return () => clearInterval(timer);
  }, []);
  return (
    <span class="live-clock">
      <span class="dot dot-live" aria-hidden="true" />
      LIVE · {clockText(now)}
    </span>
  );
}

function Sidebar({ view, onView }: { view: ViewId; onView: (v: ViewId) => void }) {
  return (
    <aside class="sidebar">
      <div class="sidebar-brand">
        <img class="sidebar-logo" src={logoUrl} alt="PARCELWREN" draggable={false} />
        <div class="sidebar-tagline">Live-Verkauf · Etikett · Versand</div>
      </div>
      <nav class="nav">
        {VIEWS.map((v) => (
          <button
            key={v.id}
            type="button"
            class={v.id === view ? 'nav-button is-current' : 'nav-button'}
            aria-current={v.id === view ? 'page' : undefined}
            data-view={v.id}
            onClick={() => onView(v.id)}
          >
            <span class="nav-sign" aria-hidden="true">
              {v.sign}
            </span>
            {v.label}
          </button>
        ))}
      </nav>
      <div class="sidebar-foot">
        <button type="button" class="nav-button" title={`Einstellungen (${SHORTCUT_PREFIX}6)`}>
          <span class="nav-sign" aria-hidden="true">
            ⚙
          </span>
          Einstellungen
        </button>
        <section class="channels" aria-label="Kanäle">
          <div class="channels-title">Kanäle</div>
          <div class="channel-line">
            <span class="dot" aria-hidden="true" />
            Kein Kanal verknüpft
          </div>
        </section>
        <div class="sidebar-local">Alle Daten bleiben lokal auf diesem Gerät.</div>
        <div class="sidebar-stripes" aria-hidden="true" />
      </div>
    </aside>
  );
}

export function App() {
  const [view, setView] = useState<ViewId>('live');
  const [error, setError] = useState<string | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const current = VIEWS.find((v) => v.id === view) ?? VIEWS[0];

  // Every error shown is also written to the program's log.
  useEffect(() => {
    if (error) void invoke('log_frontend', { level: 'error', message: error });
  }, [error]);

  // Actions asked by a view: clear the error bar, run, show the returned text
  // as notice or the failure as error.
  const bars: ShellBars = {
    showError: setError,
    showNotice: (text) => {
      setError(null);
      setNotice(text);
    },
    run: async (action) => {
      setError(null);
      try {
        const text = await action();
        if (text) setNotice(text);
      } catch (err) {
        setError(typeof err === 'string' ? err : err instanceof Error ? err.message : String(err));
      }
    },
  };

  return (
    <div class="shell">
      <Sidebar view={view} onView={setView} />
      <main class="main">
        <header class="header">
          <h1 class="header-title">{current.label}</h1>
          {view === 'live' && <LiveClock />}
        </header>
        <div class="content">
          {error && (
            <div class="bar bar-error" role="alert">
              <span aria-hidden="true">⚠</span>
              <span class="bar-text">{error}</span>
            </div>
          )}
          {notice && (
            <div class="bar bar-notice" role="status">
              <span class="bar-text">{notice}</span>
              <button type="button" class="bar-close" aria-label="Schließen" onClick={() => setNotice(null)}>
                ✕
              </button>
            </div>
          )}
          <ViewArea view={view} label={current.label} bars={bars} />
        </div>
      </main>
    </div>
  );
}

/** What the shell hands each view for reporting into its bars. */
export interface ShellBars {
  showError: (text: string | null) => void;
  showNotice: (text: string | null) => void;
  run: (action: () => Promise<string | void | null | undefined>) => Promise<void>;
}

/** The current view; each shows its title until its content exists. */
function ViewArea({ view, label }: { view: ViewId; label: string; bars: ShellBars }) {
  return (
    <div class="view-empty" data-view={view}>
      {label}
    </div>
  );
}
