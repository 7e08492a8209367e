// The "save as:" box of the FX preset save and the take save.

import { useEffect, useRef, useState } from 'preact/hooks';
import { keepKeysInside, useDialogLayer, useModal } from './useModal';

export interface SaveCheckbox {
  key: string;
  label: string;
  checked: boolean;
  colour?: string;
}

export interface SavePromptProps {
  defaultName: string;
  /** The current item's name; when given, an "overwrite?" box is offered. */
  currentName?: string | null;
  checkboxes?: readonly SaveCheckbox[];
  error?: string | null;
  onSave: (name: string, overwrite: boolean, checks: Record<string, boolean>) => void;
  onDiscard: () => void;
}

const DISALLOWED = /[^A-Za-z0-9 _()-]/g;

/** The name text with every character that a name may not hold removed. */
export function cleanName(text: string): string {
  return text.replace(DISALLOWED, '');
}

/** The name that a save uses. */
export function savedName(typed: string, defaultName: string, overwrite: boolean, currentName?: string | null): string {
  if (overwrite && currentName) return currentName;
  return cleanName(typed).trim() || defaultName;
}

export function nameFieldSize(defaultName: string): number {
  return Math.max(24, defaultName.length + 2);
}

export function SavePrompt(props: SavePromptProps) {
  const [name, setName] = useState(props.defaultName);
  const [overwrite, setOverwrite] = useState(false);
  const [checks, setChecks] = useState<Record<string, boolean>>(() =>
    Object.fromEntries((props.checkboxes ?? []).map((box) => [box.key, box.checked])),
  );
  const field = useRef<HTMLInputElement>(null);
  useModal();
  const zIndex = useDialogLayer('dialog', props.onDiscard);

  useEffect(() => {
    field.current?.focus();
    field.current?.select();
  }, []);

  const save = () => props.onSave(savedName(name, props.defaultName, overwrite, props.currentName), overwrite, checks);

  const onInput = (event: Event) => {
    const input = event.currentTarget as HTMLInputElement;
    const clean = cleanName(input.value);
    if (clean !== input.value) {
      const caret = Math.max(0, (input.selectionStart ?? clean.length) - (input.value.length - clean.length));
      input.value = clean;
      input.setSelectionRange(caret, caret);
    }
    setName(clean);
  };

  const onKeyDown = (event: KeyboardEvent) => {
    keepKeysInside(event);
    if (event.key === 'Enter') {
      event.preventDefault();
      save();
    }
  };

  const boxes = props.checkboxes ?? [];
  const overwriting = overwrite && !!props.currentName;
  return (
    <div class="modal-layer" style={{ zIndex }} role="dialog" aria-modal="true" aria-label="save as" onKeyDown={onKeyDown} onKeyUp={keepKeysInside}>
      <div class="save-prompt panel">
        <div class="save-prompt-title">save as:</div>
        {overwriting ? (
          <input class="save-prompt-name" type="text" value={props.currentName ?? ''} disabled size={nameFieldSize(props.currentName ?? '')} />
        ) : (
          <input
            ref={field}
            class="save-prompt-name"
            data-testid="save-prompt-name"
            type="text"
            value={name}
            size={nameFieldSize(props.defaultName)}
            onInput={onInput}
          />
        )}
        {props.error && (
          <div class="save-prompt-error" id="save-prompt-error">
            {props.error}
          </div>
        )}
        {boxes.length >= 2 && (
          <div class="save-prompt-checks">
            {boxes.map((box) => (
              <label key={box.key} style={box.colour ? { color: box.colour } : undefined}>
                <input
                  type="checkbox"
                  checked={checks[box.key]}
                  onChange={(e) => setChecks({ ...checks, [box.key]: (e.currentTarget as HTMLInputElement).checked })}
                />
                {box.label}
              </label>
            ))}
          </div>
        )}
        {props.currentName && (
          <label class="save-prompt-overwrite">
            <input type="checkbox" checked={overwrite} onChange={(e) => setOverwrite((e.currentTarget as HTMLInputElement).checked)} />
            overwrite?
          </label>
        )}
        <div class="save-prompt-buttons">
          <button type="button" onClick={save}>
            save (⏎)
          </button>
          <button type="button" onClick={props.onDiscard}>
            discard (esc)
          </button>
        </div>
      </div>
    </div>
  );
}
