// Stand-in frame of the settings dialog; its categories come with the dialog itself.
export function SettingsDialog({ category, onClose }: { category: string; onClose: () => void }) {
  return (
    <div class="dialog-backdrop" onClick={(e) => e.target === e.currentTarget && onClose()}>
      <div class="dialog" role="dialog" aria-modal="true" aria-label="Einstellungen" data-category={category}>
        <div class="dialog-head">
          <h2>Einstellungen</h2>
          <button type="button" class="bar-close" aria-label="Schließen" onClick={onClose}>
            ✕
          </button>
        </div>
      </div>
    </div>
  );
}
