// Touch mode's warning before the first start, and the notice shown while the
// mode is on but the core could not take the touchpad.

import { LAYER_Z } from '../components/pageLayers';
import { useDialogLayer, useModal } from '../components/useModal';
import { pagePlatform, touchWarningTexts, warningPlatformText, type PagePlatform, type TouchMode } from './touchMode';
import './touch.css';

export function TouchWarning(props: { touch: TouchMode; platform: PagePlatform }) {
  const { touch } = props;
  useModal();
  // Escape declines; the keyboard does the same when the focus is elsewhere
  const zIndex = useDialogLayer('dialog', () => touch.closeTouchWarning(false));
  const texts = touchWarningTexts(props.platform);
  const platformLine = warningPlatformText(props.platform);
  return (
    <div class="touch-warning-layer" style={{ zIndex }} role="dialog" aria-modal="true" aria-label="touch mode" data-testid="free-touch-warning">
      <div class="touch-warning">
        <div class="touch-warning-text">{texts.intro}</div>
        <div class="touch-warning-escape">{texts.escape}</div>
        {platformLine && <div class="touch-warning-text">{platformLine}</div>}
        <label class="touch-warning-check">
          <input
            type="checkbox"
            data-testid="free-touch-warning-dont-show"
            checked={touch.touchWarning.value.dontShowAgain}
            onChange={(event) => touch.setDontShowAgain((event.currentTarget as HTMLInputElement).checked)}
          />
          don't show this again
        </label>
        <button type="button" class="touch-warning-continue" data-testid="free-touch-warning-continue" onClick={() => touch.closeTouchWarning(true)} autoFocus>
          continue (⏎)
        </button>
      </div>
    </div>
  );
}

export function TouchNotice(props: { text: string; onClose: () => void }) {
  return (
    <div class="instrument-notice touch-notice" style={{ zIndex: LAYER_Z.notice }} data-testid="free-touch-notice" role="status">
      <span>{props.text}</span>
      <button type="button" aria-label="close notice" onClick={props.onClose}>
        ×
      </button>
    </div>
  );
}

/** The warning and the notice, drawn from the touch mode's state. */
export function TouchOverlays(props: { touch: TouchMode; platform?: PagePlatform }) {
  const { touch } = props;
  const notice = touch.notice.value;
  return (
    <>
      {notice && <TouchNotice text={notice} onClose={() => touch.hideNotice()} />}
      {touch.touchWarning.value.open && <TouchWarning touch={touch} platform={props.platform ?? pagePlatform()} />}
    </>
  );
}
