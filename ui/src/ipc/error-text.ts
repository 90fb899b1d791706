/**
 * The text to show for anything a call, a listener or an action threw: the
 * backend's German message as it came, an Error's message, else the value
 * written out. The one place where a caught value becomes words.
 */
export function errorText(err: unknown): string {
  if (typeof err === 'string') return err;
  if (err instanceof Error) return err.message;
  try {
    return JSON.stringify(err) ?? String(err);
  } catch {
    return String(err);
  }
}
