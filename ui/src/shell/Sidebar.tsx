// The sidebar: logo, the six views, the settings button, the channel box.
// It scrolls when the window is too low for all of it.
import { useConfirm } from '../components';
import logoUrl from '../assets/logo_full.svg';
import { formatDateTime, SHORTCUT_PREFIX } from '../format';
import { programSilent, type ConnectionState } from '../ipc';
import type { Channel, LeftOutOrder } from '../records';
import {
  CHANNEL_NAMES,
  CHANNEL_STATES,
  channelTooltip,
  leftOutBuyer,
  leftOutMore,
  leftOutQuestion,
  leftOutWhat,
  SILENT_PROGRAM,
  VIEWS,
  type ViewId,
} from './shell-logic';

// An order a sync had to leave out: who bought what, why it is missing and
// since when, until it arrives or the seller gives up on it (after a
// question: it is voided like a shipment or a pickup). Its question closes
// when the order arrives meanwhile. Where more wait than are listed, the
// list's last line says how the syncs go on with them.
function LeftOutEntry({
  order: o,
  everySync,
  onDismiss,
}: {
  order: LeftOutOrder;
  /** every sync asks for it again (else the list's last line tells) */
  everySync: boolean;
  onDismiss: (id: string) => void;
}) {
  const confirm = useConfirm();
  const who = leftOutBuyer(o);
  const what = leftOutWhat(o);
  return (
    <li class="left-out-order" data-order={o.external_id}>
      <span class="left-out-title">Bestellung {o.external_id} nicht übernommen</span>
      {who && <span class="left-out-who">{who}</span>}
      {what && <span class="left-out-what">{what}</span>}
      <span class="left-out-reason">{o.reason}.</span>
      <span class="left-out-since">
        seit {formatDateTime(o.first_seen_at)}
        {everySync && ' · wird bei jedem Abgleich erneut abgerufen'}
      </span>
      <button
        type="button"
        class="btn btn-small left-out-dismiss"
        title="Diese Bestellung nicht mehr bei eBay abrufen"
        onClick={async () => {
          if (await confirm({ ...leftOutQuestion(o), confirmLabel: 'Verwerfen' })) onDismiss(o.external_id);
        }}
      >
        Verwerfen
      </button>
    </li>
  );
}

function LeftOutList({
  orders,
  waiting,
  onDismiss,
}: {
  orders: readonly LeftOutOrder[];
  waiting: number | undefined;
  onDismiss: (id: string) => void;
}) {
  const more = leftOutMore(waiting, orders.length);
  return (
    <ul class="left-out" aria-label="Nicht übernommene Bestellungen">
      {orders.map((o) => (
        <LeftOutEntry key={o.external_id} order={o} everySync={!more} onDismiss={onDismiss} />
      ))}
      {more && <li class="left-out-more">{more}</li>}
    </ul>
  );
}

// While the program does not answer (or is gone) the box greys, and no
// channel reads "verbunden": that was the program's word, and it is old. A
// busy program still answers, so its word stands (the bar says what it does).
function ChannelBox({
  channels,
  program,
  onDismissLeftOut,
}: {
  channels: readonly Channel[];
  program: ConnectionState;
  onDismissLeftOut: (id: string) => void;
}) {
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
          const [ownText, dotClass] = CHANNEL_STATES[c.state] ?? [c.state, ''];
          // A busy program still answers: what it reported last stands.
          const stateText = programSilent(program) ? SILENT_PROGRAM[program] : ownText;
          return (
            <div key={i}>
              <div class="channel-line" title={channelTooltip(c)}>
                <span class={`dot ${dotClass}`} aria-hidden="true" />
                <span class="channel-names">
                  <span class="channel-name">{CHANNEL_NAMES[c.platform] ?? c.platform}</span>
                  {c.display_name && <span class="channel-account">{c.display_name}</span>}
                </span>
                <span class="channel-state">{stateText}</span>
              </div>
              {/* A sync that went through but has something to say (an error says it in the tooltip). */}
              {c.state === 'ok' && c.message && <div class="channel-note">{c.message}</div>}
              {c.left_out && c.left_out.length > 0 && (
                <LeftOutList orders={c.left_out} waiting={c.left_out_count} onDismiss={onDismissLeftOut} />
              )}
            </div>
          );
        })
      )}
    </section>
  );
}

export function Sidebar({
  view,
  onView,
  settingsOpen,
  onSettings,
  channels,
  program,
  onDismissLeftOut,
}: {
  view: ViewId;
  onView: (v: ViewId) => void;
  settingsOpen: boolean;
  onSettings: () => void;
  channels: readonly Channel[];
  /** whether the program answers; the channel box greys when not */
  program: ConnectionState;
  onDismissLeftOut: (id: string) => void;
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
        <ChannelBox channels={channels} program={program} onDismissLeftOut={onDismissLeftOut} />
        <div class="sidebar-local">Alle Daten bleiben lokal auf diesem Gerät.</div>
        <div class="sidebar-stripes" aria-hidden="true" />
      </div>
    </aside>
  );
}
