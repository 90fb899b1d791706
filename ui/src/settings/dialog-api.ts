// What the settings dialog hands to each of its cards: the loaded data, the
// shared busy flag, the notice and error bars, the reloads.
import type { FieldChecks } from '../forms/NumberField';
import type { EbayStatus, PrinterInfo, PrintSettings, QueueStats } from '../records';
import type { DocumentSettings } from '../views/documents/document-records';
import type { PackageSize } from '../views/shipping/shipping-records';
import type { SenderAddress, SendcloudStatus, SyncSettings } from './settings-records';

/** The data the dialog loads when it opens; a field stays undefined until its answer came. */
export interface DialogData {
  ebay?: EbayStatus;
  sync?: SyncSettings;
  sendcloud?: SendcloudStatus;
  sender?: SenderAddress;
  documents?: DocumentSettings;
  cartons?: PackageSize[];
  printers?: string[];
  printerInfos?: PrinterInfo[];
  print?: PrintSettings;
  queue?: QueueStats;
  version?: string;
}

export interface RunOptions {
  /** sets the dialog's busy flag while the operation runs */
  busy?: boolean;
}

export interface DialogApi {
  data: DialogData;
  /** replaces one part of the loaded data */
  put<K extends keyof DialogData>(key: K, value: DialogData[K]): void;
  busy: boolean;
  /**
   * Runs an operation of a card: a returned text becomes the notice, a
   * failure the error. Resolves true when it succeeded.
   */
  run(op: () => Promise<string | void | null | undefined>, options?: RunOptions): Promise<boolean>;
  notify(text: string): void;
  fail(text: string): void;
  /**
   * Whether the number fields of a card's form are usable; if not, their
   * messages show under them and the bars are cleared (an earlier save's
   * notice must not stand beside a save that did not happen).
   */
  confirmFields(checks: FieldChecks): boolean;
  /** the shell's reload, after changes that concern the main views */
  changed(): void;
  /** loads the eBay status again (refills the eBay and mock fields) */
  refreshEbay(): Promise<void>;
  /** counts the sign-ins that finished elsewhere ("ebay-connected") while the dialog is open */
  ebayConnected: number;
}

export interface CardProps {
  api: DialogApi;
}
