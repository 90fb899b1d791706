// The one page: holds what the views share (chosen session, loaded lists,
// search text, open dialog), draws sidebar and header, reloads when the
// program reports changes, runs the timers, maps the keyboard shortcuts and
// shows the error and notice bars.
import type { ComponentChildren } from 'preact';
import { useCallback, useEffect, useRef, useState } from 'preact/hooks';
import logoUrl from './assets/logo_full.svg';
import { formatClock, formatMoney } from './format';
import { CHANNEL_NAMES, CHANNEL_STATES, channelTooltip, fixChoice, type SessionChoice } from './shell-logic';
import { invoke, listen, type Unlisten } from './ipc';
import type {
  Channel,
  CustomerGroup,
  OrderRow,
  QueueStats,
  RunAction,
  SessionAnalytics,
  SessionArg,
  SessionRow,
  ShipmentRow,
} from './records';
import { AnalyticsView } from './views/analytics';
import { CustomersView } from './views/customers';
import { DocumentsView } from './views/documents';
import { LiveView } from './views/live';
import { PackingView } from './views/packing';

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

/** Ctrl/Meta + digit: the digit's place in this list; null is the settings dialog. */
const SHORTCUTS: readonly (ViewId | null)[] = ['live', 'customers', 'packing', 'shipping', 'analytics', null, 'documents'];

const IS_APPLE = typeof navigator !== 'undefined' && /Mac|iPhone|iPad/.test(navigator.platform);
export const SHORTCUT_PREFIX = IS_APPLE ? '⌘' : 'Strg+';

function errorText(err: unknown): string {
  if (typeof err === 'string') return err;
  if (err instanceof Error) return err.message;
  return String(err);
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
      LIVE · {formatClock(now)}
    </span>
  );
}

function ChannelBox({ channels }: { channels: Channel[] }) {
  return (
    <section class="channels" aria-label="Kanäle">
      <div class="channels-title">Kanäle</div>
      {channels.length === 0 ? (
        <div class="channel-line">
          <span class="dot" aria-hidden="true" />
          Kein Kanal verknüpft
        </div>
      ) : (
        channels.map((c, i) => {
          const [stateText, dotClass] = CHANNEL_STATES[c.state] ?? [c.state, ''];
          return (
            <div key={i} class="channel-line" title={channelTooltip(c)}>
              <span class={`dot ${dotClass}`} aria-hidden="true" />
              <span class="channel-names">
                <span class="channel-name">{CHANNEL_NAMES[c.platform] ?? c.platform}</span>
                {c.display_name && <span class="channel-account">{c.display_name}</span>}
              </span>
              <span class="channel-state">{stateText}</span>
            </div>
          );
        })
      )}
    </section>
  );
}

function Sidebar({
  view,
  onView,
  settingsOpen,
  onSettings,
  channels,
}: {
  view: ViewId;
  onView: (v: ViewId) => void;
  settingsOpen: boolean;
  onSettings: () => void;
  channels: Channel[];
}) {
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
        <button
          type="button"
          class={settingsOpen ? 'nav-button is-current' : 'nav-button'}
          title={`Einstellungen (${SHORTCUT_PREFIX}6)`}
          aria-pressed={settingsOpen}
          onClick={onSettings}
        >
          <span class="nav-sign" aria-hidden="true">
            ⚙
          </span>
          Einstellungen
        </button>
        <ChannelBox channels={channels} />
        <div class="sidebar-local">Alle Daten bleiben lokal auf diesem Gerät.</div>
        <div class="sidebar-stripes" aria-hidden="true" />
      </div>
    </aside>
  );
}

function SessionPicker({
  sessions,
  choice,
  onChoose,
  onRename,
}: {
  sessions: SessionRow[];
  choice: SessionChoice;
  onChoose: (c: SessionChoice) => void;
  onRename: (id: number, title: string) => Promise<boolean>;
}) {
  const [renameText, setRenameText] = useState<string | null>(null);
  const input = useRef<HTMLInputElement>(null);
  const single = typeof choice === 'number' ? sessions.find((s) => s.id === choice) : undefined;

  useEffect(() => {
    if (renameText !== null) input.current?.focus();
  }, [renameText !== null]);
  // A session that changes under the open form ends the rename.
  useEffect(() => setRenameText(null), [choice]);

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
        <button type="button" class="btn" title="Abbrechen (Esc)" onClick={() => setRenameText(null)}>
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

/** Stand-in frame of the settings dialog; its categories come with the dialog itself. */
function SettingsDialog({ category, onClose }: { category: string; onClose: () => void }) {
  return (
    <div class="dialog-backdrop" onClick={(e) => e.target === e.currentTarget && onClose()}>
      <div class="dialog" role="dialog" aria-modal="true" aria-label="Einstellungen" data-category={category}>
        <div class="dialog-head">
          <h2>Einstellungen</h2>
          <button type="button" class="bar-close" aria-label="Schließen" onClick={onClose}>
            ✕
          </button>
        </div>
      </div>
    </div>
  );
}

export function App() {
  const [view, setView] = useState<ViewId>('live');
  const [settingsOpen, setSettingsOpen] = useState(false);
  const [settingsCategory, setSettingsCategory] = useState('ebay');
  const [wizard, setWizard] = useState<boolean | null>(null);
  const [sessions, setSessions] = useState<SessionRow[]>([]);
  const [choice, setChoiceState] = useState<SessionChoice>(null);
  const [search, setSearch] = useState('');
  const [orders, setOrders] = useState<OrderRow[]>([]);
  const [groups, setGroups] = useState<CustomerGroup[]>([]);
  const [shipments, setShipments] = useState<ShipmentRow[]>([]);
  const [analytics, setAnalytics] = useState<SessionAnalytics | null>(null);
  const [channels, setChannels] = useState<Channel[]>([]);
  const [queue, setQueue] = useState<QueueStats | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const [fullScreen, setFullScreen] = useState(false);

  // The choice lives in a ref as well, so that a reload started from an
  // event handler reads the current one.
  const choiceRef = useRef<SessionChoice>(null);
  // Reloads may overlap; only the newest one may store its answers.
  const reloadGen = useRef(0);

  const showError = useCallback((text: string | null) => {
    setError(text);
    if (text) void invoke('log_frontend', { level: 'error', message: text });
  }, []);

  // A notice replaces whatever error was shown before it.
  const showNotice = useCallback((text: string) => {
    setError(null);
    setNotice(text);
  }, []);

  const loadChannels = useCallback(() => {
    invoke<'list_channels', Channel[]>('list_channels').then(
      (list) => setChannels(Array.isArray(list) ? list : []),
      () => {},
    );
  }, []);

  const reload = useCallback(async (): Promise<void> => {
    const gen = ++reloadGen.current;
    const current = () => gen === reloadGen.current;
    setError(null);
    invoke<'list_channels', Channel[]>('list_channels').then(
      (list) => current() && setChannels(Array.isArray(list) ? list : []),
      () => {},
    );
    invoke<'print_queue_stats', QueueStats>('print_queue_stats').then(
      (stats) => current() && setQueue(stats),
      () => {},
    );
    try {
      const list = await invoke<'list_sessions', SessionRow[]>('list_sessions');
      if (!current()) return;
      setSessions(list);
      const fixed = fixChoice(choiceRef.current, list);
      if (fixed !== choiceRef.current) {
        choiceRef.current = fixed;
        setChoiceState(fixed);
        return reload();
      }
      const sessionId: SessionArg = typeof fixed === 'number' ? fixed : null;
      const [o, g, s, a] = await Promise.all([
        invoke<'list_orders', OrderRow[]>('list_orders', { sessionId }),
        invoke<'list_customer_groups', CustomerGroup[]>('list_customer_groups', { sessionId }),
        invoke<'list_shipments', ShipmentRow[]>('list_shipments', { sessionId }),
        invoke<'session_analytics', SessionAnalytics>('session_analytics', { sessionId }),
      ]);
      if (!current()) return;
      setOrders(o);
      setGroups(g);
      setShipments(s);
      setAnalytics(a);
    } catch (err) {
      if (current()) showError(errorText(err));
    }
  }, [showError]);

  const choose = useCallback(
    (c: SessionChoice) => {
      choiceRef.current = c;
      setChoiceState(c);
      void reload();
    },
    [reload],
  );

  // Actions asked by a view: clear the error bar, run, show the returned text
  // as notice or the failure as error.
  const run: RunAction = useCallback(
    async (action) => {
      setError(null);
      try {
        const text = await action();
        if (text) setNotice(text);
      } catch (err) {
        showError(errorText(err));
      }
    },
    [showError],
  );

  const toggleSettings = useCallback(() => {
    setSettingsOpen((open) => {
      if (!open) setSettingsCategory('ebay');
      return !open;
    });
  }, []);

  // Start: onboarding state, first reload, events, timers.
  useEffect(() => {
    invoke<'setup_status', { onboarding_done?: boolean }>('setup_status').then(
      (s) => setWizard(s?.onboarding_done === false),
      () => setWizard(false),
    );
    void reload();

    const subscriptions: Promise<Unlisten | null>[] = [
      listen('orders-updated', () => void reload()),
      listen<QueueStats>('print-status', (e) => {
        if (e.payload) setQueue(e.payload);
        void reload();
      }),
      listen('sync-status', loadChannels),
      listen('push-status', loadChannels),
      listen('open-onboarding', () => setWizard(true)),
    ].map((p) => p.catch(() => null));

    const channelTimer = setInterval(loadChannels, 60_000);
    const updateTimer = setTimeout(() => {
      invoke<{ version?: string } | null>('plugin:updater|check', { timeout: 15000 }).then(
        (update) => {
          if (update && update.version) setNotice(`Update ${update.version} verfügbar — Einstellungen → Updates.`);
        },
        () => {},
      );
    }, 20_000);

    return () => {
      clearInterval(channelTimer);
      clearTimeout(updateTimer);
      for (const p of subscriptions) void p.then((stop) => stop?.());
    };
  }, [reload, loadChannels]);

  // Keyboard: Escape leaves full screen and closes the dialog; Ctrl/Meta +
  // 1…7 switch the view or open/close the settings.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') {
        setFullScreen(false);
        setSettingsOpen(false);
        return;
      }
      if (!(e.ctrlKey || e.metaKey) || e.altKey) return;
      const digit = /^Digit([1-7])$/.exec(e.code)?.[1] ?? (/^[1-7]$/.test(e.key) ? e.key : null);
      if (!digit) return;
      e.preventDefault();
      const target = SHORTCUTS[Number(digit) - 1];
      if (target === null) toggleSettings();
      else setView(target);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [toggleSettings]);

  const sessionArg: SessionArg = typeof choice === 'number' ? choice : null;
  const single = typeof choice === 'number' ? sessions.find((s) => s.id === choice) : undefined;
  const current = VIEWS.find((v) => v.id === view) ?? VIEWS[0];
  const hideFrame = view === 'packing' && fullScreen;

  // A wizard state of true replaces the page by the onboarding wizard, which
  // is not part of the page yet: until it is, the main layout stays. The
  // shipping view, which reads the shipments, follows as well.
  void wizard;
  void shipments;

  const rename = async (id: number, title: string): Promise<boolean> => {
    setError(null);
    try {
      await invoke('rename_session', { sessionId: id, title });
    } catch (err) {
      showError(errorText(err));
      return false;
    }
    void reload();
    return true;
  };

  /** An action of the live view: run it, then reload. */
  const runAndReload = (action: () => Promise<unknown>) =>
    run(async () => {
      await action();
      void reload();
    });

  let content: ComponentChildren;
  switch (view) {
    case 'live':
      content = (
        <LiveView
          orders={orders}
          search={search}
          queue={queue}
          onPrintAll={() => runAndReload(() => invoke('print_all_unprinted'))}
          onPrintItem={(itemId) => runAndReload(() => invoke('reprint_item_label', { itemId }))}
          onSeedDemo={() => runAndReload(() => invoke('seed_demo_data'))}
        />
      );
      break;
    case 'customers':
      content = <CustomersView groups={groups} search={search} sessionId={sessionArg} run={run} />;
      break;
    case 'packing':
      content = (
        <PackingView
          groups={groups}
          sessionId={sessionArg}
          fullScreen={fullScreen}
          onToggleFullScreen={() => setFullScreen((f) => !f)}
          onChange={reload}
        />
      );
      break;
    case 'analytics':
      content = <AnalyticsView analytics={analytics} />;
      break;
    case 'documents':
      content = <DocumentsView sessionId={sessionArg} onNotice={showNotice} onError={showError} />;
      break;
    default:
      // Shipping: its content follows.
      content = <div class="view" data-view={view} />;
  }

  return (
    <div class={hideFrame ? 'shell is-full' : 'shell'}>
      {!hideFrame && (
        <Sidebar view={view} onView={setView} settingsOpen={settingsOpen} onSettings={toggleSettings} channels={channels} />
      )}
      <main class="main">
        {!hideFrame && (
          <header class="header">
            <h1 class="header-title">{current.label}</h1>
            {view === 'live' && <LiveClock />}
            <div class="header-right">
              {(view === 'live' || view === 'customers') && (
                <input
                  type="search"
                  class="field search-field"
                  placeholder="Suche: Käufer, Artikel, #Laufnummer"
                  aria-label="Suche"
                  value={search}
                  onInput={(e) => setSearch(e.currentTarget.value)}
                />
              )}
              {single && (
                <span class="session-summary">
                  <span class="nowrap">{single.order_count} Bestellungen</span> · <span class="nowrap">{formatMoney(single.revenue, single.currency)}</span>
                </span>
              )}
              <SessionPicker sessions={sessions} choice={choice} onChoose={choose} onRename={rename} />
            </div>
          </header>
        )}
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
          {content}
        </div>
      </main>
      {settingsOpen && <SettingsDialog category={settingsCategory} onClose={() => setSettingsOpen(false)} />}
    </div>
  );
}
