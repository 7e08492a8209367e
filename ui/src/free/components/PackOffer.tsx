// The offer of a pack opened with the application ("install <file>?") and the
// outcome of its install, above the surface.

import { packFileName, type PackOffers } from '../instruments/packOffers';
import { LAYER_Z } from './pageLayers';
import { keepKeysInside, useDialogLayer, useModal } from './useModal';

function PackOfferBox(props: { offers: PackOffers; path: string }) {
  const { offers, path } = props;
  useModal();
  const zIndex = useDialogLayer('dialog', () => void offers.answer(false));
  const busy = offers.installing.value;
  return (
    <div class="modal-layer" style={{ zIndex }} onKeyDown={keepKeysInside}>
      <div class="panel pack-offer" role="dialog" aria-label="install instrument pack" data-testid="pack-offer">
        <p>
          install the instrument pack <span class="pack-offer-name">{packFileName(path)}</span>?
        </p>
        <p class="pack-offer-path">{path}</p>
        <div class="panel-buttons">
          <button type="button" disabled={busy} onClick={() => void offers.answer(false)}>
            cancel
          </button>
          <button type="button" disabled={busy} onClick={() => void offers.answer(true)} autoFocus>
            {busy ? 'installing…' : 'install'}
          </button>
        </div>
      </div>
    </div>
  );
}

export function PackOfferDialogs(props: { offers: PackOffers }) {
  const { offers } = props;
  const path = offers.offered;
  const outcome = offers.outcome.value;
  return (
    <>
      {path !== null && <PackOfferBox key={path} offers={offers} path={path} />}
      {outcome && (
        <div class={outcome.failed ? 'pack-outcome failed' : 'pack-outcome'} style={{ zIndex: LAYER_Z.notice }} data-testid="pack-outcome" role="status">
          {outcome.text}
          <button type="button" aria-label="close notice" onClick={() => offers.dismissOutcome()}>
            ×
          </button>
        </div>
      )}
    </>
  );
}
