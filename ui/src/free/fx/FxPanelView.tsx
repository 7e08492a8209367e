// The output FX panel on screen: a full-window layer holding the zoomed panel
// with its three rows of strips, the preset picker and BYPASS ALL, and the
// circular "close fx" button. Built at the first opening, only hidden afterwards.

import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { useEscapeCloser } from '../components/escapeCloser';
import { fxPanelOpen, LAYER_Z } from '../components/pageLayers';
import type { FxPanel } from './fxPanel';
import { crossoverDisplay, cutoffDisplay, DELAY_NOTES, isCleanModel, panelZoom, signedDbDisplay, type AssetKind } from './fxMath';
import { FxPresetPicker } from './FxPresetPicker';
import { FxStrip } from './FxStrip';
import { Knob } from './Knob';
import { Meter } from './Meter';
import { NumberBox } from './NumberBox';
import './fxPanel.css';

const FILTER_OFF_COLOUR = '#555';

function useWindowZoom(): { zoom: number; width: number; height: number } {
  const measure = () => {
    const w = window.innerWidth;
    const h = window.innerHeight;
    const zoom = panelZoom(w, h);
    return { zoom, width: w > 0 ? (w - 80) / zoom : 0, height: h > 0 ? (h - 16) / zoom : 0 };
  };
  const [size, setSize] = useState(measure);
  useEffect(() => {
    const onResize = () => setSize(measure());
    window.addEventListener('resize', onResize);
    return () => window.removeEventListener('resize', onResize);
  }, []);
  return size;
}

export function FxPanelView(props: { panel: FxPanel }) {
  const { panel } = props;
  const open = fxPanelOpen.value;
  const close = () => (fxPanelOpen.value = false);

  useEffect(() => {
    if (open) void panel.openPanel();
    else panel.closePanel();
  }, [open]);
  useEscapeCloser(open, close);
  const size = useWindowZoom();
  const panelBox = useRef<HTMLDivElement>(null);
  // WebKitGTK keeps the widths its strips measured at the previous zoom, and
  // their controls then stick out of them; laying the panel out afresh makes
  // it measure them again (the strips stay, with their state)
  useLayoutEffect(() => {
    const box = panelBox.current;
    if (!box) return;
    box.style.display = 'none';
    void box.offsetHeight;
    box.style.display = '';
  }, [size.zoom]);

  if (!panel.drawn.value) return null;
  const contentStyle = {
    zoom: String(size.zoom),
    ...(size.width > 0 ? { maxWidth: `${size.width}px`, maxHeight: `${size.height}px` } : {}),
  };
  return (
    <div
      class="fx-layer"
      data-testid="fx-panel-layer"
      style={{ zIndex: LAYER_Z.fx, display: open ? undefined : 'none' }}
      onPointerDown={(e) => e.target === e.currentTarget && close()}
    >
      <button type="button" class="layer-close fx-close" aria-label="close fx" data-testid="fx-close" onClick={close}>
        ✓
      </button>
      <div class={`fx-panel${size.zoom < 1 ? ' floored-text' : ''}`} style={contentStyle} ref={panelBox}>
        <div class="fx-row">
          <div class="fx-preset-box">
            <FxPresetPicker panel={panel}>
              <button
                type="button"
                class={`fx-bypass-all${panel.bypassAllActive.value ? ' active' : ''}`}
                data-testid="fx-bypass-all"
                onClick={() => void panel.pressBypassAll()}
              >
                BYPASS ALL
              </button>
            </FxPresetPicker>
          </div>
          <InputStrip panel={panel} />
          <ToneStrip panel={panel} />
        </div>
        <div class="fx-row">
          {panel.value('namPostFx') === true ? (
            <>
              <DelayStrip panel={panel} />
              <ReverbStrip panel={panel} />
              <AmpStrip panel={panel} />
            </>
          ) : (
            <>
              <AmpStrip panel={panel} />
              <DelayStrip panel={panel} />
              <ReverbStrip panel={panel} />
            </>
          )}
        </div>
        <div class="fx-row">
          <SquashStrip panel={panel} />
          <LimitStrip panel={panel} />
        </div>
      </div>
    </div>
  );
}

type Panel = { panel: FxPanel };

/** The props that tie a knob or number box to a named value of a strip's stage. */
function bind(panel: FxPanel, name: string, stage: number | null) {
  return {
    value: Number(panel.value(name)),
    onChange: (v: number) => panel.setValue(name, v),
    onCreate: () => panel.pushing(() => panel.setValue(name, panel.value(name))),
    onCommandClick: stage === null ? undefined : () => panel.setBypass(stage, true),
    testId: `fx-${name}`,
  };
}

function InputStrip({ panel }: Panel) {
  const m = panel.meters.value;
  return (
    <FxStrip panel={panel} name="INPUT" testId="fx-strip-input" stage={null} calibrate="input">
      <NumberBox {...bind(panel, 'filterIn', null)} min={-24} max={24} step={0.5} unit="dB" label="input trim" caption="Trim" />
      <Meter level={m?.[0] ?? 0} peakHold={m?.[0] ?? 0} rules={{ clipCount: 1 }} testId="fx-input-meter" />
    </FxStrip>
  );
}

function ToneStrip({ panel }: Panel) {
  const low = Number(panel.value('lowCut'));
  const high = Number(panel.value('highCut'));
  const band = (name: string, label: string) => (
    <Knob {...bind(panel, name, 0)} label={label} min={-6} max={6} centred display={signedDbDisplay} />
  );
  return (
    <FxStrip panel={panel} name="TONE" testId="fx-strip-tone" stage={0} trimStage={0} calibrate="auto" meter={{ clipCount: 10 }}>
      <Knob {...bind(panel, 'lowCut', 0)} label="LoCut" min={0} max={1} display={cutoffDisplay} colour={low <= 0.001 ? FILTER_OFF_COLOUR : undefined} />
      {band('eq3Lo', 'Lo')}
      {band('eq3Mid', 'Mid')}
      {band('eq3Hi', 'Hi')}
      <Knob {...bind(panel, 'highCut', 0)} label="HiCut" min={0} max={1} reversed display={cutoffDisplay} colour={high >= 0.999 ? FILTER_OFF_COLOUR : undefined} />
    </FxStrip>
  );
}

function AssetStepper({ panel, kind, label }: Panel & { kind: AssetKind; label?: string }) {
  const name = panel.shownAssetName(kind);
  // a name too long for its room ends in an ellipsis: hovering shows it whole
  return (
    <div class="fx-asset">
      {label && <span class="fx-asset-label">{label}</span>}
      <button type="button" aria-label={`previous ${kind}`} onClick={() => void panel.stepAsset(kind, -1)}>
        ◂
      </button>
      <span class="fx-asset-name" data-testid={`fx-asset-${kind}`} title={name || undefined}>
        {name}
      </span>
      <button type="button" aria-label={`next ${kind}`} onClick={() => void panel.stepAsset(kind, 1)}>
        ▸
      </button>
    </div>
  );
}

function AmpStrip({ panel }: Panel) {
  const clean = isCleanModel(panel.assets.value.nam?.name ?? null);
  const post = panel.value('namPostFx') === true;
  // under the trim: beside the models it would take the room the reverb's name needs
  const order = (
    <button type="button" class={`fx-toggle${post ? ' lit' : ''}`} data-testid="fx-amp-post" onClick={() => panel.setValue('namPostFx', !post)}>
      {post ? 'POST FX' : 'PRE FX'}
    </button>
  );
  return (
    <FxStrip panel={panel} name="AMP" testId="fx-strip-amp" stage={3} trimStage={4} side={order}>
      {clean ? (
        <Knob key="pedal" {...bind(panel, 'pedalGain', 3)} label="Drive" min={0} max={1} step={0.01} size={22} hideValue />
      ) : (
        <Knob key="drive" {...bind(panel, 'gainKnob', 3)} label="Drive" min={1} max={10} step={0.1} size={22} hideValue />
      )}
      <div class="fx-assets">
        <AssetStepper panel={panel} kind="nam" label="Head:" />
        <AssetStepper panel={panel} kind="cab" label="Cab:" />
      </div>
    </FxStrip>
  );
}

function DelayStrip({ panel }: Panel) {
  const note = String(panel.value('delayNote'));
  const pingPong = panel.value('delayPingPong') === true;
  return (
    <FxStrip panel={panel} name="DEL" testId="fx-strip-delay" stage={6} trimStage={6} calibrate="set">
      <div class="fx-buttons">
        {DELAY_NOTES.map((n) => (
          <button key={n.note} type="button" class={`fx-toggle${n.note === note ? ' lit' : ''}`} onClick={() => panel.setValue('delayNote', n.note)}>
            {n.label}
          </button>
        ))}
        <button type="button" class={`fx-toggle fx-wide${pingPong ? ' lit' : ''}`} data-testid="fx-ping-pong" onClick={() => panel.setValue('delayPingPong', !pingPong)}>
          PingPong
        </button>
      </div>
      <Knob {...bind(panel, 'delayFb', 6)} label="Feedback" min={pingPong ? 0.3 : 0} max={1} />
      <Knob {...bind(panel, 'delayMix', 6)} label="Mix" min={0} max={1} />
    </FxStrip>
  );
}

function ReverbStrip({ panel }: Panel) {
  const algo = panel.value('reverbType') === 'algo';
  const full = panel.reverbFull.value;
  const tail = (name: string, label: string) => (
    <Knob {...bind(panel, name, 7)} label={label} min={-6} max={6} step={0.5} size={22} centred hideValue />
  );
  return (
    <FxStrip panel={panel} name="REV" testId="fx-strip-reverb" stage={7} roomy>
      {!algo && (
        <div class="fx-reverb-ir">
          <AssetStepper panel={panel} kind="rev" />
          <div class="fx-tails">
            {tail('reverbTailLo', 'Lo')}
            {tail('reverbTailMid', 'Mid')}
            {tail('reverbTailHi', 'Hi')}
          </div>
        </div>
      )}
      {algo && <Knob {...bind(panel, 'reverbRegen', 7)} label="Regen" min={0} max={0.5} />}
      <Knob {...bind(panel, 'reverbWet', 7)} label="Wet" min={0} max={1} />
      <div class="fx-column">
        {!algo && full > 0 && (
          <NumberBox
            key={`len-${full}`}
            value={panel.reverbLength()}
            min={0.1}
            max={Math.round(full * 100) / 100}
            step={0.1}
            unit="s"
            label="reverb length"
            caption="Length"
            testId="fx-reverb-length"
            onChange={(s) => panel.setReverbLength(s)}
            onCreate={() => panel.pushing(() => panel.setReverbLength(panel.reverbLength()))}
            onCommandClick={() => panel.setBypass(7, true)}
          />
        )}
        <NumberBox {...bind(panel, 'reverbPredelayMs', 7)} min={0} max={150} step={1} unit="ms" label="pre-delay" caption="Pre" />
      </div>
    </FxStrip>
  );
}

function SquashStrip({ panel }: Panel) {
  const m = panel.meters.value;
  const bypassed = panel.bypass.value[9];
  const gain = (name: string, label: string) => <NumberBox {...bind(panel, name, 9)} min={-24} max={24} step={0.5} unit="dB" width={58} label={label} caption={label} />;
  return (
    <FxStrip panel={panel} name="Squash" testId="fx-strip-squash" stage={9} trimStage={9} calibrate="auto" meter={{ clipCount: 10 }}>
      <div class="fx-column">
        <NumberBox {...bind(panel, 'ottCompDown', 9)} min={0} max={100} step={1} unit="%" label="CompDown" caption="Down" />
        <NumberBox {...bind(panel, 'ottCompUp', 9)} min={0} max={100} step={1} unit="%" label="CompUp" caption="Up" />
      </div>
      <div class="fx-column">
        {gain('ottLo', 'Lo')}
        {gain('ottMid', 'Mid')}
        {gain('ottHi', 'Hi')}
      </div>
      <div class="fx-column">
        <NumberBox {...bind(panel, 'ottLowMidFreq', 9)} min={40} max={2000} step={10} display={crossoverDisplay} label="X-Over low" caption="X Lo" />
        <NumberBox {...bind(panel, 'ottMidHighFreq', 9)} min={500} max={10000} step={50} display={crossoverDisplay} label="X-Over high" caption="X Hi" />
      </div>
      {['L', 'M', 'H'].map((label, i) => (
        <Meter
          key={label}
          label={label}
          level={0}
          peakHold={0}
          rules={{ clipCount: 1, clipThreshold: 2 }}
          reduction={bypassed ? 0 : Math.min(panel.heldGr[4 + i], m?.[28 + i] ?? 0)}
          lift={bypassed ? 0 : (m?.[69 + i] ?? 0)}
        />
      ))}
    </FxStrip>
  );
}

function LimitStrip({ panel }: Panel) {
  const tape = panel.value('limiterType') === 'tapehack2';
  return (
    <FxStrip panel={panel} name="Limit" testId="fx-strip-limit" stage={11} trimStage={11} trimMax={0} calibrate="limit" meter={{ clipCount: 5, loudIsGood: true }}>
      <div class="fx-column">
        <button type="button" class={`fx-toggle${tape ? ' lit' : ''}`} onClick={() => !tape && panel.setValue('limiterType', 'tapehack2')}>
          Tape
        </button>
        <button type="button" class={`fx-toggle${tape ? '' : ' lit'}`} onClick={() => tape && panel.setValue('limiterType', 'mastering2')}>
          Modern
        </button>
      </div>
      {tape ? (
        <Knob key="tape" {...bind(panel, 'limiterTapeDrive', 11)} label="Drive" min={0} max={1} />
      ) : (
        <Knob key="modern" {...bind(panel, 'modernDrivePct', 11)} label="Drive" min={0} max={100} step={1} />
      )}
      <Knob {...bind(panel, 'shaperBoost', 11)} label="Boost" min={0} max={1} />
    </FxStrip>
  );
}
