// An eBay action that two cards offer: the sync now ("Jetzt synchronisieren",
// and "Jetzt vom Mock abgleichen" of the developer tools).
import { formatCount } from '../format';
import { invoke } from '../ipc';
import type { DialogApi } from './dialog-api';

export function syncNow(api: DialogApi): Promise<boolean> {
  return api.run(
    async () => {
      const r = await invoke('sync_now');
      api.changed();
      void api.refreshEbay();
      return `Abgleich fertig: ${r.new_orders === 1 ? '1 neue Bestellung' : `${formatCount(r.new_orders)} neue Bestellungen`}, ${formatCount(r.updated_orders)} aktualisiert.`;
    },
    { busy: true },
  );
}
