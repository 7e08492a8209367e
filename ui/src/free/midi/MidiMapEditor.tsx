// The MIDI map editor: a full-window page over the settings menu with the
// preset choice and one row per MIDI note. A mapped note shows its target and a
// button that clears it; an empty note shows one picker per target group.
// Every change is saved by the store at once.

import { useLayoutEffect, useRef } from 'preact/hooks';
import { Dropdown } from '../components/Dropdown';
import type { MidiMapStore } from './midiMapStore';
import { editorRows, PADS4_START_OPTIONS, presetOptions, TARGET_PICKERS, type EditorRow } from './midiMapEditorModel';
import './midiMapEditor.css';

export interface MidiMapEditorProps {
  store: MidiMapStore;
  onClose: () => void;
  /** The menu's own background, so the page reads as part of it. */
  background?: string;
}

function TargetPickers(props: { row: EditorRow; store: MidiMapStore }) {
  const { row, store } = props;
  return (
    <span class="midi-map-pickers">
      {TARGET_PICKERS.map((picker) => (
        // a picker only chooses: it shows its group's name, and the row
        // redraws with the target chosen
        <Dropdown
          key={picker.group}
          testId={`free-midi-pick-${picker.group}-${row.note}`}
          className="midi-map-picker"
          ariaLabel={`${picker.name} for ${row.name}`}
          centred
          stepping={false}
          placeholder={picker.name}
          options={picker.options}
          value={null}
          onChange={(target: string) => store.setMidiMapEntry(row.note, target)}
        />
      ))}
    </span>
  );
}

function NoteRow(props: { row: EditorRow; store: MidiMapStore }) {
  const { row, store } = props;
  const keyClass = row.sharp ? 'midi-map-key sharp' : 'midi-map-key';
  return (
    <div class="midi-map-row" role="row" data-note={row.note}>
      <span class={keyClass} role="cell">
        {row.name}
      </span>
      <span class={keyClass} role="cell">
        {row.note}
      </span>
      <span class="midi-map-fn" role="cell" data-testid={`free-midi-fn-${row.note}`} style={{ background: row.colour }}>
        {row.target === null ? (
          <TargetPickers row={row} store={store} />
        ) : (
          <>
            <button
              type="button"
              class="midi-map-clear"
              data-testid={`free-midi-clear-${row.note}`}
              aria-label={`clear ${row.name}`}
              onClick={() => store.setMidiMapEntry(row.note, null)}
            >
              ×
            </button>
            <span class="midi-map-label">{row.label}</span>
          </>
        )}
      </span>
    </div>
  );
}

export function MidiMapEditor(props: MidiMapEditorProps) {
  const { store, onClose } = props;
  const preset = store.preset.value;
  const rows = editorRows(store.map.value);
  const layer = useRef<HTMLDivElement>(null);
  const top = useRef<HTMLDivElement>(null);
  // open at the first mapped note rather than at note 127, above which the
  // rows are mostly empty
  useLayoutEffect(() => {
    const first = rows.find((row) => row.target !== null);
    const row = first && layer.current?.querySelector(`.midi-map-row[data-note="${first.note}"]`);
    if (!row || !layer.current || !top.current) return;
    layer.current.scrollTop += row.getBoundingClientRect().top - top.current.getBoundingClientRect().bottom;
  }, []);
  return (
    <div
      ref={layer}
      class="midi-map-layer"
      data-testid="free-midi-map-editor"
      role="dialog"
      aria-label="midi device map"
      style={props.background ? { background: props.background } : undefined}
    >
      <div class="midi-map-page">
        <div class="midi-map-top" ref={top}>
        <div class="midi-map-head">
          <span class="midi-map-title">midi device map</span>
          <Dropdown
            testId="free-midi-map-preset"
            className="menu-dropdown midi-map-preset"
            centred
            options={presetOptions(preset)}
            value={preset}
            onChange={(id) => store.chooseMidiMapPreset(id)}
          />
          {preset === 'pads4' && (
            <Dropdown
              testId="free-midi-map-pads4-start"
              className="menu-dropdown midi-map-pads4-start"
              centred
              wrap={false}
              options={PADS4_START_OPTIONS}
              value={store.pads4Start.value}
              onChange={(n) => store.setPads4Start(n)}
            />
          )}
          <span class="midi-map-head-end">
            <button type="button" class="menu-button" data-testid="free-midi-map-reset" onClick={() => store.resetMidiMap()}>
              reset
            </button>
            <button type="button" class="settings-menu-close" data-testid="free-midi-map-close" aria-label="close midi map" onClick={onClose}>
              ×
            </button>
          </span>
        </div>
        <p class="midi-map-hint">click a function cell to edit. changes save automatically.</p>
        </div>
        <div class="midi-map-grid" role="table">
          <div class="midi-map-row midi-map-columns" role="row">
            <span role="columnheader">note</span>
            <span role="columnheader">midi</span>
            <span role="columnheader">function</span>
          </div>
          {rows.map((row) => (
            <NoteRow key={row.note} row={row} store={store} />
          ))}
        </div>
      </div>
    </div>
  );
}
