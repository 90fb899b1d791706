// A condition that counts only once it has held for a while: a sale's label
// is printed within a second or two, so "unprinted" that lasts a moment is
// no news, and a bar that came and went with every sale would only make the
// page restless.
import { useEffect, useState } from 'preact/hooks';

/** True once `on` has been true without a break for `ms` milliseconds; false as soon as it is not. */
export function useHeldFor(on: boolean, ms: number): boolean {
  const [held, setHeld] = useState(false);
  useEffect(() => {
    if (!on) {
      setHeld(false);
      return;
    }
    const timer = setTimeout(() => setHeld(true), ms);
    return () => clearTimeout(timer);
  }, [on, ms]);
  return on && held;
}
