// The one page: holds what the views share (chosen session, search text,
// open dialog), draws sidebar and header, turns the program's events into
// reloads of the shown view, runs the timers, maps the keyboard shortcuts and
// shows the error and notice bars and the lost-connection notice. Each view
// loads its own data (data/use-command.ts).
import type { ComponentChildren } from 'preact';
import { useCallback, useEffect, useRef, useState } from 'preact/hooks';
import { ConfirmHost, questionOpen, useQuestionOpen } from '../components';
import { store, useCommand } from '../data/use-command';
import { errorText, invoke, listen, onConnection, programSilent, type ConnectionState, type Unlisten } from '../ipc';
import { checkForUpdate } from '../ipc/updater';
import type { QueueStats, RunAction, SessionArg } from '../records';
import { AnalyticsView } from '../views/analytics/AnalyticsView';
import { CustomersView } from '../views/customers/CustomersView';
import { DocumentsView } from '../views/documents/DocumentsView';
import { LiveView } from '../views/live/LiveView';
import { PackingView } from '../views/packing/PackingView';
import { playSound } from '../views/packing/sounds';
import { SettingsDialog } from '../settings/SettingsDialog';
import { Wizard } from '../wizard/Wizard';
import { ShippingView } from '../views/shipping/ShippingView';
import { BusyBar } from './BusyBar';
import { Header } from './Header';
import { Sidebar } from './Sidebar';
import { CONNECTION_LOST_TEXT, fixChoice, isOwnRequest, SHORTCUTS, VIEWS, type SessionChoice, type ViewId } from './shell-logic';
import './shell.css';

const NO_ARGS = {};
/** When the one update check after start runs. */
const UPDATE_CHECK_DELAY_MS = 20_000;

export function App() {
  const [view, setView] = useState<ViewId>('live');
  const [settingsOpen, setSettingsOpen] = useState(false);
  const [settingsCategory, setSettingsCategory] = useState('ebay');
  const [wizard, setWizard] = useState<boolean | null>(null);
  const [chosen, setChosen] = useState<SessionChoice>(null);
  const [search, setSearch] = useState('');
  const [error, setError] = useState<string | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const [noticeWarns, setNoticeWarns] = useState(false);
  const [fullScreen, setFullScreen] = useState(false);
  const [connection, setConnection] = useState<ConnectionState>('connected');
  const lost = useRef(false);
  const asking = useQuestionOpen();

  const sessions = useCommand('list_sessions', NO_ARGS, ['orders', 'change']);
  const channels = useCommand('list_channels', NO_ARGS, ['channels', 'change'], { silent: true });

  // A session that is gone (or none chosen yet) becomes the first one of the list.
  const sessionList = sessions.data;
  const choice = sessionList ? fixChoice(chosen, sessionList) : chosen;
  useEffect(() => {
    if (choice !== chosen) setChosen(choice);
  }, [choice, chosen]);
  const sessionArg: SessionArg = typeof choice === 'number' ? choice : null;

  // The live view's bar counts the chosen show's positions. The queue's
  // event carries the figures of every show: they stand for the bar at once
  // only while all sessions are shown; otherwise the show's are asked for.
  const queue = useCommand('print_queue_stats', { sessionId: sessionArg }, ['orders', 'print', 'change'], { silent: true });
  const queueFromEvent = useRef<((stats: QueueStats) => void) | null>(null);
  queueFromEvent.current = sessionArg === null ? queue.set : null;

  const showError = useCallback((text: string | null) => {
    setError(text);
    if (!text) return;
    // The two bars never contradict: a failure replaces an earlier success.
    setNotice(null);
    void invoke('log_frontend', { level: 'error', message: text });
  }, []);

  // Actions asked by a view: clear the error bar, run, show the returned text
  // as notice or the failure as error.
  const run: RunAction = useCallback(
    async (action) => {
      setError(null);
      try {
        const text = await action();
        if (typeof text === 'string' && text) {
          setNotice(text);
          setNoticeWarns(false);
        } else if (text && typeof text === 'object') {
          setNotice(text.warning);
          setNoticeWarns(true);
        }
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

  // Start: onboarding state, events, timers, the connection.
  useEffect(() => {
    invoke('setup_status').then(
      (s) => setWizard(s?.onboarding_done === false),
      () => setWizard(false),
    );
    // A failed load says why, except while the program cannot be reached at
    // all: the lost-connection notice says that already.
    store.onError((text) => {
      if (!lost.current) showError(text);
    });
    // Every reload caused by a change of the data starts with a clean error
    // bar (the print queue's ticks and the channel list do not reload it).
    const stopClear = store.onBump((topic) => {
      if (topic === 'orders' || topic === 'change') setError(null);
    });

    const subscriptions: Promise<Unlisten | null>[] = [
      listen('orders-updated', () => store.bump('orders')),
      listen<QueueStats>('print-status', (e) => {
        if (e.payload) queueFromEvent.current?.(e.payload);
        store.bump('print');
      }),
      listen('sync-status', () => store.bump('channels')),
      listen('push-status', () => store.bump('channels')),
      listen('open-onboarding', (e) => isOwnRequest(e.payload) && setWizard(true)),
    ].map((p) => p.catch(() => null));

    let before: ConnectionState = 'connected';
    const stopConnection = onConnection((state) => {
      const back = programSilent(before) && !programSilent(state);
      before = state;
      lost.current = state === 'lost';
      setConnection(state);
      // Whatever happened meanwhile: the shown view loads again.
      if (back) store.bump('change');
    });

    const channelTimer = setInterval(() => store.bump('channels'), 60_000);
    // Once, a while after start: a found update is announced; a failed check
    // has been logged and shows nothing.
    const updateTimer = setTimeout(() => {
      checkForUpdate().then(
        (r) => {
          if (!r.available) return;
          setNotice(`Update ${r.available.version} verfügbar — Einstellungen → Updates.`);
          setNoticeWarns(false);
        },
        () => {},
      );
    }, UPDATE_CHECK_DELAY_MS);

    return () => {
      stopClear();
      stopConnection();
      clearInterval(channelTimer);
      clearTimeout(updateTimer);
      for (const p of subscriptions) void p.then((stop) => stop?.());
    };
  }, [showError]);

  // Keyboard: Escape leaves full screen and closes the dialog; Ctrl/Meta +
  // 1…7 switch the view or open/close the settings. The shortcuts are heard
  // on the way down, before any element: a button or field that keeps its
  // keys to itself does not swallow them. An open question hears every key
  // first (ConfirmHost); nothing here acts behind it.
  useEffect(() => {
    const onEscape = (e: KeyboardEvent) => {
      if (wizard || questionOpen() || e.key !== 'Escape') return;
      setFullScreen(false);
      setSettingsOpen(false);
    };
    const onKey = (e: KeyboardEvent) => {
      // The wizard stands in for the whole page: no view or dialog to switch behind it.
      if (wizard || questionOpen()) return;
      if (!(e.ctrlKey || e.metaKey) || e.altKey) return;
      const digit = /^Digit([1-7])$/.exec(e.code)?.[1] ?? (/^[1-7]$/.test(e.key) ? e.key : null);
      if (!digit) return;
      e.preventDefault();
      const target = SHORTCUTS[Number(digit) - 1];
      if (target === null) toggleSettings();
      else setView(target);
    };
    window.addEventListener('keydown', onKey, true);
    window.addEventListener('keydown', onEscape);
    return () => {
      window.removeEventListener('keydown', onKey, true);
      window.removeEventListener('keydown', onEscape);
    };
  }, [toggleSettings, wizard]);

  const current = VIEWS.find((v) => v.id === view) ?? VIEWS[0];
  const hideFrame = view === 'packing' && fullScreen;

  const rename = async (id: number, title: string): Promise<boolean> => {
    setError(null);
    try {
      await invoke('rename_session', { sessionId: id, title });
    } catch (err) {
      showError(errorText(err));
      return false;
    }
    store.bump('change');
    return true;
  };

  const changed = useCallback(() => store.bump('change'), []);

  const dismissLeftOut = async (externalId: string): Promise<void> => {
    setError(null);
    try {
      await invoke('dismiss_left_out_order', { externalId });
    } catch (err) {
      showError(errorText(err));
    }
    store.bump('channels');
  };

  let content: ComponentChildren = null;
  // The views wait for the session list, so that they ask for the right session.
  if (sessionList !== undefined) {
    switch (view) {
      case 'live':
        content = (
          <LiveView sessionId={sessionArg} search={search} queue={queue.data ?? null} run={run} onChanged={changed} />
        );
        break;
      case 'customers':
        content = <CustomersView sessionId={sessionArg} search={search} run={run} />;
        break;
      case 'packing':
        content = (
          <PackingView
            sessionId={sessionArg}
            fullScreen={fullScreen}
            onToggleFullScreen={() => setFullScreen((f) => !f)}
            scannerBlocked={settingsOpen || asking}
            program={connection}
            onChanged={changed}
          />
        );
        break;
      case 'shipping':
        content = <ShippingView sessionId={sessionArg} run={run} onChanged={changed} />;
        break;
      case 'analytics':
        content = <AnalyticsView sessionId={sessionArg} />;
        break;
      case 'documents':
        content = <DocumentsView sessionId={sessionArg} run={run} />;
        break;
      default:
        content = <div class="view" data-view={view} />;
    }
  }

  // The onboarding wizard replaces the whole page while it is shown.
  if (wizard) {
    return (
      <Wizard
        onFinished={() => {
          setWizard(false);
          store.bump('change');
        }}
        onOpenSettings={() => {
          setWizard(false);
          setSettingsCategory('ebay');
          setSettingsOpen(true);
          store.bump('change');
        }}
      />
    );
  }

  return (
    <div class={`shell${hideFrame ? ' is-full' : ''}${programSilent(connection) ? ' is-offline' : ''}`}>
      {!hideFrame && (
        <Sidebar
          view={view}
          onView={setView}
          settingsOpen={settingsOpen}
          onSettings={toggleSettings}
          channels={channels.data ?? []}
          program={connection}
          onDismissLeftOut={(id) => void dismissLeftOut(id)}
        />
      )}
      <main class="main">
        {!hideFrame && (
          <Header
            title={current.label}
            live={view === 'live'}
            connected={!programSilent(connection)}
            search={view === 'live' || view === 'customers' ? search : null}
            onSearch={setSearch}
            sessions={sessionList ?? []}
            choice={choice}
            onChoose={setChosen}
            onRename={rename}
          />
        )}
        <div class="content">
          {connection === 'lost' && (
            <div class="bar bar-error" data-part="connection" role="alert">
              <span class="busy-ring" aria-hidden="true" />
              <span class="bar-text">{CONNECTION_LOST_TEXT}</span>
            </div>
          )}
          <BusyBar />
          {error && (
            <div class="bar bar-error" role="alert">
              <span aria-hidden="true">⚠</span>
              <span class="bar-text">{error}</span>
            </div>
          )}
          {notice && (
            <div class={noticeWarns ? 'bar bar-notice is-warn' : 'bar bar-notice'} role="status">
              {noticeWarns && <span aria-hidden="true">⚠</span>}
              <span class="bar-text">{notice}</span>
              <button type="button" class="bar-close" aria-label="Schließen" onClick={() => setNotice(null)}>
                ✕
              </button>
            </div>
          )}
          {content}
        </div>
      </main>
      {settingsOpen && (
        <SettingsDialog category={settingsCategory} onClose={() => setSettingsOpen(false)} onChanged={changed} />
      )}
      <ConfirmHost onRefusedScan={() => playSound('error')} />
    </div>
  );
}
