// The update check and installation as the page runs them, on top of the
// shell's updater: "plugin:updater|check" finds an offer,
// "plugin:updater|download_and_install" fetches, verifies and installs it
// while it reports progress on a callback channel, and the process plugin
// restarts the program afterwards.
import { openChannel } from './channel';
import { errorText } from './error-text';
import { invoke } from './index';

/** An offered update as the updater hands it to the page. */
export interface UpdateOffer {
  /** names this very offer for the installation */
  rid: number;
  currentVersion: string;
  version: string;
  date?: string | null;
  body?: string | null;
  rawJson?: unknown;
}

export interface CheckResult {
  /** the running version */
  current: string;
  /** null: the server offers nothing newer */
  available: UpdateOffer | null;
}

/** How long the check may take before it counts as failed. */
export const CHECK_TIMEOUT_MS = 15000;

/** Asks for the running version, then for an update; a failed check is logged as a warning and handed on. */
export async function checkForUpdate(): Promise<CheckResult> {
  const current = await invoke<string>('plugin:app|version');
  let available: UpdateOffer | null;
  try {
    available = await invoke<UpdateOffer | null>('plugin:updater|check', { timeout: CHECK_TIMEOUT_MS });
  } catch (err) {
    void invoke('log_frontend', { level: 'warn', message: 'Update-Prüfung fehlgeschlagen: ' + errorText(err) });
    throw err;
  }
  return { current, available: available ?? null };
}

/** A progress message of the download. */
export type DownloadEvent =
  | { event: 'Started'; data?: { contentLength?: number | null } }
  | { event: 'Progress'; data: { chunkLength: number } }
  | { event: 'Finished' };

/** A whole percentage from 0 to 100, or 'unknown' while the length is not known. */
export type Percent = number | 'unknown';

/** Turns the download's messages into the percentage to show. */
export class DownloadCount {
  private total = 0;
  private received = 0;

  take(message: DownloadEvent): Percent {
    switch (message.event) {
      case 'Started': {
        const length = message.data?.contentLength;
        this.total = typeof length === 'number' && length > 0 ? length : 0;
        return this.total > 0 ? 0 : 'unknown';
      }
      case 'Progress':
        this.received += message.data?.chunkLength ?? 0;
        return this.total > 0 ? Math.min(100, Math.round((this.received / this.total) * 100)) : 'unknown';
      case 'Finished':
        return 100;
    }
  }
}

/** How long the page waits for the last progress messages after the installation answered. */
const LAST_MESSAGES_MS = 2000;

/**
 * Downloads, verifies and installs `offer`, showing the percentage through
 * `show`, then restarts the program. A failure of the download, the
 * verification, the installation or the restart is handed on; nothing is retried.
 */
export async function installUpdate(offer: UpdateOffer, show: (percent: Percent) => void): Promise<void> {
  const count = new DownloadCount();
  const channel = await openChannel<DownloadEvent>((message) => {
    if (message && typeof message === 'object') show(count.take(message));
  });
  try {
    await invoke('plugin:updater|download_and_install', { rid: offer.rid, onEvent: channel.id });
    // Events and the answer travel apart; let the last messages arrive.
    await Promise.race([channel.ended, new Promise((resolve) => setTimeout(resolve, LAST_MESSAGES_MS))]);
  } finally {
    channel.close();
  }
  await invoke('log_frontend', { level: 'info', message: `Update ${offer.version} installiert — Neustart` });
  await invoke('plugin:process|restart');
}
