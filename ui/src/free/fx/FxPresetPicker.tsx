// The FX preset picker: a button naming the current preset, ▲ and ▼, drag to
// step, the list (read before each opening) and "save", which asks for a name.

import type { ComponentChildren } from 'preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import { useOutsideClose } from '../components/Dropdown';
import { useDragToStep } from '../components/dragToStep';
import { useEscapeCloser } from '../components/escapeCloser';
import { SavePrompt } from '../components/SavePrompt';
import type { FxPanel, FxPresetEntry } from './fxPanel';

export const NEW_PRESET_NAME = 'my fx';

/** The picker with, beside its second row's own buttons, "save". */
export function FxPresetPicker(props: { panel: FxPanel; children?: ComponentChildren }) {
  const { panel } = props;
  const [open, setOpen] = useState(false);
  const [saving, setSaving] = useState(false);
  const root = useRef<HTMLDivElement>(null);
  const button = useRef<HTMLButtonElement>(null);
  const current = panel.currentPreset.value;
  const close = () => setOpen(false);

  useEffect(() => void panel.refreshPresets(), []);
  useDragToStep(button, { next: () => void panel.stepPreset(1), previous: () => void panel.stepPreset(-1) });
  useEscapeCloser(open, close);
  useOutsideClose(open, root, close);

  const toggle = () => {
    if (open) {
      close();
      return;
    }
    void panel.refreshPresets().then(() => setOpen(true));
  };
  const choose = (entry: FxPresetEntry) => {
    close();
    void panel.loadPreset(entry);
  };

  return (
    <div class="fx-preset-picker" ref={root}>
      <div class="fx-preset-row">
        <button type="button" ref={button} class={`fx-preset-button${current ? ' named' : ''}`} data-testid="fx-preset-button" onClick={toggle}>
          {current ?? 'fx preset'}
        </button>
        <span class="fx-preset-arrows">
          <button type="button" aria-label="previous fx preset" onClick={() => void panel.stepPreset(-1)}>
            ▲
          </button>
          <button type="button" aria-label="next fx preset" onClick={() => void panel.stepPreset(1)}>
            ▼
          </button>
        </span>
      </div>
      <div class="fx-preset-actions">
        {props.children}
        <button type="button" class="fx-preset-save" data-testid="fx-preset-save" onClick={() => setSaving(true)}>
          save
        </button>
      </div>
      {open && (
        <ul class="fx-preset-list" role="listbox" data-testid="fx-preset-list">
          {panel.presets.value.length === 0 && <li class="fx-preset-empty">no presets yet</li>}
          {panel.presets.value.map((entry) => (
            <li
              key={`${entry.is_factory}:${entry.name}`}
              role="option"
              aria-selected={entry.name === current}
              class={`fx-preset-item${entry.name === current ? ' active' : ''}`}
              onClick={() => choose(entry)}
            >
              {entry.name}
            </li>
          ))}
        </ul>
      )}
      {saving && (
        <SavePrompt
          defaultName={current ?? NEW_PRESET_NAME}
          currentName={current}
          onSave={(name) => {
            setSaving(false);
            void panel.savePreset(name);
          }}
          onDiscard={() => setSaving(false)}
        />
      )}
    </div>
  );
}
