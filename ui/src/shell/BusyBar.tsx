// The bar that says what the program is busy with and since when. It
// follows the heartbeat on its own: while a command runs, every heartbeat
// brings new seconds, and only this bar draws them anew, not the shell and
// the shown view (the pack station among them).
import { useEffect, useState } from 'preact/hooks';
import { onConnection, type RunningCommand } from '../ipc';
import { busyText } from './program-busy';

export function BusyBar() {
  // Set only while the shown state is "busy".
  const [running, setRunning] = useState<RunningCommand | null>(null);
  useEffect(() => onConnection((_state, busyWith) => setRunning(busyWith)), []);
  if (!running) return null;
  return (
    <div class="bar bar-busy" data-part="busy" data-command={running.command} role="status">
      <span class="busy-ring" aria-hidden="true" />
      <span class="bar-text">{busyText(running)}</span>
    </div>
  );
}
