// The settings menu: a full-window overlay with the header, the grid of rows
// and the sub-pages. Every row acts at once; its commands run in the
// background.

import type { ComponentChildren } from 'preact';
import { useEffect } from 'preact/hooks';
import type { BugReport } from '../bugReport/bugReport';
import { SUPPORT_ADDRESS } from '../bugReport/supportAddress';
import { Dropdown } from '../components/Dropdown';
import { useEscapeCloser } from '../components/escapeCloser';
import { creditsOpen, dawSetupOpen, fxPanelOpen, LAYER_Z, menuOpen, midiMapEditorOpen } from '../components/pageLayers';
import { CHORD_TRIGGERS, type ChordTrigger, type FreePlayStore, type SustainSetting } from '../store/freePlayStore';
import type { PageStorage } from '../store/pageStorage';
import { chooseTheme, currentTheme, isGlassTheme, themeById, THEMES } from '../theme/themes';
import { pageScale } from '../theme/windowScale';
import { menuExtensions } from './menuExtensions';
import { CHANNEL_OPTIONS, dimmedToggles } from './menuOptions';
import './settingsMenu.css';
import { escapeInMenu, menuZoom, type SettingsMenuModel } from './menuModel';

const TRIGGER_LABELS: Record<ChordTrigger, string> = { off: 'off', bass: 'bass only', on: 'full chord' };

const LED_TOOLTIP = `controller with coloured LEDs on each key? try these modes; if none of them works, write to ${SUPPORT_ADDRESS}`;

export interface SettingsMenuProps {
  model: SettingsMenuModel;
  store: FreePlayStore;
  storage: PageStorage;
  shell: boolean;
  /** The bug-report dialog that the header's button opens. */
  report: Pick<BugReport, 'open' | 'openDialog' | 'close'>;
}

function Row(props: { label?: string; children: ComponentChildren }) {
  return (
    <>
      <div class="menu-label">{props.label ?? ''}</div>
      <div class="menu-controls">{props.children}</div>
    </>
  );
}

function Check(props: { testId: string; label: string; checked: boolean; dimmed?: boolean; disabled?: boolean; onChange: () => void }) {
  return (
    <label class={`menu-check${props.dimmed ? ' dimmed' : ''}`}>
      <input type="checkbox" data-testid={props.testId} checked={props.checked} disabled={props.disabled} onChange={props.onChange} />
      {props.label}
    </label>
  );
}

/** A slider over a short list of values, with the current one's label beside it. */
function Slider(props: { testId: string; count: number; index: number; label: string; onPick: (index: number) => void }) {
  return (
    <>
      <input
        type="range"
        class="menu-slider"
        data-testid={props.testId}
        min={0}
        max={props.count - 1}
        step={1}
        value={props.index}
        onInput={(e) => props.onPick(Number((e.currentTarget as HTMLInputElement).value))}
      />
      <span class="menu-value" data-testid={`${props.testId}-value`}>
        {props.label}
      </span>
    </>
  );
}

function TriggerAndTheme(props: { store: FreePlayStore; storage: PageStorage }) {
  const { store, storage } = props;
  const trigger = store.chordTrigger.value;
  const themeIndex = Math.max(0, THEMES.findIndex((theme) => theme.id === currentTheme.value));
  return (
    <Row label="chord pad trigger">
      <Slider
        testId="free-menu-trigger"
        count={CHORD_TRIGGERS.length}
        index={CHORD_TRIGGERS.indexOf(trigger)}
        label={TRIGGER_LABELS[trigger]}
        onPick={(i) => store.setChordTrigger(CHORD_TRIGGERS[i])}
      />
      <span class="menu-inline-label">ui theme</span>
      <Slider testId="free-menu-theme" count={THEMES.length} index={themeIndex} label={THEMES[themeIndex].label} onPick={(i) => chooseTheme(THEMES[i].id, storage)} />
    </Row>
  );
}

function SustainRows(props: { store: FreePlayStore }) {
  const { store } = props;
  const dim = dimmedToggles({
    auto: store.auto.value,
    autoOverride: store.autoOverride.value,
    chordSustain: store.chordSustain.value,
    melodySustain: store.melodySustain.value,
  });
  const toggle = (name: SustainSetting, testId: string, label: string, flip: () => void) => (
    <Check testId={testId} label={label} checked={store[name].value} dimmed={dim[name]} onChange={flip} />
  );
  return (
    <>
      <Row label="auto-set">
        <Check testId="free-menu-auto" label="auto-set" checked={store.auto.value} onChange={() => store.toggleAuto()} />
      </Row>
      <Row>
        {toggle('chordSustain', 'free-menu-chord-sustain', 'sustain chords', () => store.toggleChordSustain())}
        {toggle('melodySustain', 'free-menu-melody-sustain', 'sustain melody', () => store.toggleMelodySustain())}
        {toggle('melodyMono', 'free-menu-melody-mono', 'mono melody', () => store.toggleMelodyMono())}
        {toggle('holdKillsSustain', 'free-menu-hold-kills-sustain', 'hold kills sustain', () => store.toggleHoldKillsSustain())}
      </Row>
    </>
  );
}

function PanelButtons() {
  return (
    <>
      <button
        type="button"
        class="menu-button menu-button-fixed"
        data-testid="free-output-fx"
        onClick={() => {
          menuOpen.value = false;
          fxPanelOpen.value = true;
        }}
      >
        output fx
      </button>
      <button
        type="button"
        class="menu-button menu-button-fixed"
        data-testid="free-daw-setup"
        onClick={() => (dawSetupOpen.value = true)}
      >
        daw setup
      </button>
    </>
  );
}

function DeviceRows(props: { model: SettingsMenuModel }) {
  const { model } = props;
  const rows = model.rows.value;
  return (
    <>
      <Row label="audio out">
        <Dropdown testId="free-audio-out" className="menu-dropdown" centred options={rows.audioOut} value={rows.audioOutValue} onChange={(v) => model.chooseAudioOut(v)} />
        <PanelButtons />
        {model.restartToApply.value && (
          <span class="menu-note" data-testid="free-audio-restart">
            restart to apply
          </span>
        )}
      </Row>
      <Row label="midi">
        <Dropdown testId="free-midi-in" className="menu-dropdown" centred options={rows.midiIn} value={rows.midiInValue} onChange={(v) => model.chooseMidiIn(v)} />
        <Dropdown testId="free-midi-out" className="menu-dropdown" centred options={rows.midiOut} value={rows.midiOutValue} onChange={(v) => model.chooseMidiOut(v)} />
        <Dropdown testId="free-midi-out-channel" className="menu-dropdown menu-channel" centred options={CHANNEL_OPTIONS} value={rows.channel} onChange={(v) => model.chooseChannel(v)} />
      </Row>
    </>
  );
}

function ControllerRow() {
  const { ledProtocol, directPlay, midiMapEditor } = menuExtensions.value;
  const ledOptions = (ledProtocol?.options ?? []).map((option) => ({ value: option.id, label: option.label }));
  return (
    <Row label="midi device">
      <button type="button" class="menu-button" data-testid="free-midi-map-edit" disabled={!midiMapEditor} onClick={() => (midiMapEditorOpen.value = true)}>
        edit map
      </button>
      <span class="menu-inline-label" title={LED_TOOLTIP}>
        led protocol
      </span>
      <span title={LED_TOOLTIP}>
        <Dropdown
          testId="free-menu-lights"
          className="menu-dropdown"
          centred
          disabled={!ledProtocol}
          options={ledOptions}
          value={ledProtocol?.current.value ?? null}
          onChange={(id) => ledProtocol?.choose(id)}
        />
      </span>
      <Check testId="free-midi-direct" label="direct play" checked={directPlay?.on.value ?? false} disabled={!directPlay} onChange={() => directPlay?.toggle()} />
    </Row>
  );
}

function MidiMapEditor(props: { background: string }) {
  const Editor = menuExtensions.value.midiMapEditor;
  return midiMapEditorOpen.value && Editor ? <Editor onClose={() => (midiMapEditorOpen.value = false)} background={props.background} /> : null;
}

function OpenMenu(props: SettingsMenuProps) {
  const { model, store, storage, shell } = props;
  const theme = themeById(currentTheme.value) ?? THEMES[0];
  // the dialog goes first even when the menu was opened after it
  useEscapeCloser(true, () => (props.report.open.value ? props.report.close() : escapeInMenu()));
  useEffect(() => void model.readDevices(), []);

  const layerClass = ['settings-menu-layer', theme.id === 6 ? 'settings-highcontrast' : '', isGlassTheme(theme.id) && (theme.id === 4 || theme.id === 5) ? 'settings-light' : '']
    .filter(Boolean)
    .join(' ');
  return (
    <div class={layerClass} data-testid="free-menu" style={{ zIndex: LAYER_Z.menu, background: theme.overlayBackground }}>
      <div class="settings-menu-body" style={{ zoom: String(menuZoom(pageScale.value)) }}>
        <div class="settings-menu-head">
          <span class="settings-menu-title" data-testid="free-menu-title">
            [quiravo:free]
          </span>
          <span class="settings-menu-head-buttons">
            <button type="button" class="menu-button" data-testid="free-menu-bug-report" onClick={() => props.report.openDialog()}>
              report a bug
            </button>
            <button type="button" class="menu-button" data-testid="free-menu-credits" onClick={() => (creditsOpen.value = true)}>
              credits
            </button>
            <button type="button" class="settings-menu-close" data-testid="free-menu-close" aria-label="close menu" onClick={() => (menuOpen.value = false)}>
              ×
            </button>
          </span>
        </div>
        <div class="settings-menu-grid">
          <TriggerAndTheme store={store} storage={storage} />
          <SustainRows store={store} />
          {shell ? (
            <DeviceRows model={model} />
          ) : (
            <Row label="audio/midi">
              <span class="menu-note" data-testid="free-audio-midi-browser">
                not available in the browser
              </span>
              <PanelButtons />
            </Row>
          )}
          <ControllerRow />
        </div>
      </div>
      <MidiMapEditor background={theme.overlayBackground} />
    </div>
  );
}

export function SettingsMenu(props: SettingsMenuProps) {
  return menuOpen.value ? <OpenMenu {...props} /> : null;
}
