// The sidebar: logo, the six views, the settings button, the channel box.
import logoUrl from '../assets/logo_full.svg';
import type { Channel } from '../records';
import { CHANNEL_NAMES, CHANNEL_STATES, channelTooltip, SHORTCUT_PREFIX, VIEWS, type ViewId } from './shell-logic';

function ChannelBox({ channels }: { channels: readonly Channel[] }) {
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

export function Sidebar({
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
  channels: readonly Channel[];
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
