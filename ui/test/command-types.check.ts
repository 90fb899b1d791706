// Compiled, never run (npm run build type-checks it): every call below is
// wrong, and the typed command map must refuse it. An @ts-expect-error that
// no longer sees its error fails the build, so a loosened map shows up here.
import { invoke } from '../src/ipc';

export async function wrongCalls(): Promise<void> {
  // @ts-expect-error a command that does not exist
  await invoke('list_order', { sessionId: 1 });
  // @ts-expect-error a key the command does not take
  await invoke('list_orders', { session: 1 });
  // @ts-expect-error a required argument missing
  await invoke('pack_scan', { sessionId: 1 });
  // @ts-expect-error no arguments at all where some are required
  await invoke('rename_session');
  // @ts-expect-error an argument of the wrong type
  await invoke('reprint_item_label', { itemId: '7' });
  // @ts-expect-error arguments for a command without any
  await invoke('list_sessions', { sessionId: 1 });
  const orders = await invoke('list_orders', { sessionId: null });
  // @ts-expect-error the result is typed: an order has no title of its own
  void orders[0].title;
  const scan = await invoke('pack_scan', { sessionId: null, code: '#7' });
  // @ts-expect-error the scan answer's status is a text
  const wrong: number = scan.status;
  void wrong;
  // @ts-expect-error a trigger mode the program does not know
  await invoke('save_sync_settings', { settings: { trigger_mode: 'sometimes', interval_active_secs: 15, interval_idle_secs: 300 } });
  const report = await invoke('latency_report');
  // @ts-expect-error a push event's delay may be missing
  const delay: number = report.push_samples[0].order_to_app_s;
  void delay;
}

// And these are right: optional arguments may be left out, results read as typed.
export async function rightCalls(): Promise<number> {
  await invoke('list_sessions');
  await invoke('list_orders');
  await invoke('pack_finish', { sessionId: null, buyerId: 3 });
  const confirmation: string = await invoke('push_test');
  void confirmation;
  await invoke('save_sync_settings', { settings: { trigger_mode: 'push', interval_active_secs: 15, interval_idle_secs: 300 } });
  const groups = await invoke('list_customer_groups', { sessionId: 2 });
  return groups[0].items[0].id;
}
