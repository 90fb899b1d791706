// The settings dialog as the browser tests drive it: its parts, opening on
// a category, closing, and waiting for the notice or the error it shows.
import { until } from './harness.mjs';

/** `getPage` answers the test's page (set in its before hook). */
export function settingsPage(getPage) {
  const dialog = () => getPage().getByRole('dialog', { name: 'Einstellungen' });
  const card = (title) => dialog().getByRole('region', { name: title, exact: true });
  const notice = () => dialog().locator('.bar-notice .bar-text');
  const error = () => dialog().locator('.bar-error .bar-text');
  const barText = async (bar) => ((await bar.count()) > 0 ? bar.textContent() : null);
  const bars = async () => `notice: ${await barText(notice())}, error: ${await barText(error())}`;
  const matches = (want, text) => text !== null && (want instanceof RegExp ? want.test(text) : text === want);

  return {
    dialog,
    card,
    notice,
    error,
    barText,
    async openSettings(category) {
      if ((await dialog().count()) === 0) await getPage().locator('button[title^="Einstellungen"]').click();
      await dialog().waitFor();
      if (category) await dialog().locator(`.settings_settings-cat[data-category="${category}"]`).click();
    },
    async closeSettings() {
      if ((await dialog().count()) > 0) await dialog().getByRole('button', { name: 'Einstellungen schließen' }).click();
      await until(async () => (await dialog().count()) === 0, 3000, 'dialog closed');
    },
    /** Waits for the notice `want` (a text, or a pattern). */
    async expectNotice(want, ms = 15_000) {
      await until(async () => matches(want, await barText(notice())), ms, `notice ${want}`).catch(async (e) => {
        throw new Error(`${e.message} (${await bars()})`);
      });
    },
    /** Waits for the error `want` (a text, or a pattern). */
    async expectError(want, ms = 15_000) {
      await until(async () => matches(want, await barText(error())), ms, `error ${want}`).catch(async (e) => {
        throw new Error(`${e.message} (${await bars()})`);
      });
    },
  };
}
