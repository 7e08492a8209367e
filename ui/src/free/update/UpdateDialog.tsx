// The update dialog: offered release, download progress, restart, failure.
// Hidden while a take is recorded; an install under way goes on regardless.

import { keepKeysInside, useDialogLayer } from '../components/useModal';
import { dialogShown, updatePercent, type UpdateFlow } from './updateFlow';
import './update.css';

// Space and Enter inside the dialog never press its buttons.
function swallowActivation(event: KeyboardEvent): void {
  keepKeysInside(event);
  if (event.key === ' ' || event.key === 'Enter') event.preventDefault();
}

function Body(props: { flow: UpdateFlow }) {
  const { flow } = props;
  const status = flow.status.value;
  // not a modal box for the keys: playing goes on behind it, and a take
  // started from the keys hides it until the take ends
  if (status.phase === 'failed') {
    return (
      <>
        <div class="update-failed">Update failed.</div>
        {status.message && <div class="update-message">{status.message}</div>}
        <button type="button" class="update-main" id="free-update-retry" onClick={() => void flow.installUpdate()}>
          Retry
        </button>
        <button type="button" class="update-quiet" id="free-update-skip" onClick={() => flow.skipUpdate()}>
          Skip till next restart
        </button>
      </>
    );
  }
  const percent = updatePercent(status);
  return (
    <>
      <div class="update-heading">
        update available{status.total > 0 ? `  (${Math.round(status.total / 1_000_000)} MB)` : ''}
      </div>
      {status.phase === 'available' && (
        <>
          <div class="update-version">quiravo free {status.version}</div>
          <button type="button" class="update-main" id="free-update-install" onClick={() => void flow.installUpdate()}>
            update
          </button>
          <button type="button" class="update-quiet" id="free-update-skip" onClick={() => flow.skipUpdate()}>
            skip till next restart
          </button>
        </>
      )}
      {status.phase === 'installing' && (
        <>
          <div class="update-track" id="free-update-progress" data-percent={String(percent)}>
            <div class="update-fill" style={{ width: `${percent}%` }} />
          </div>
          <div class="update-message">{percent < 100 ? 'downloading…' : 'installing…'}</div>
        </>
      )}
      {status.phase === 'done' && (
        <button type="button" class="update-main" id="free-update-restart" onClick={() => void flow.relaunchAfterUpdate()}>
          restart app to complete update
        </button>
      )}
    </>
  );
}

function UpdateBox(props: { flow: UpdateFlow }) {
  const { flow } = props;
  const { phase } = flow.status.value;
  // The window's close button answers "skip" while that is offered; during the
  // install and before the restart there is no way out, and it closes the window.
  const zIndex = useDialogLayer('update', phase === 'available' || phase === 'failed' ? () => flow.skipUpdate() : null);
  return (
    <div class="update-veil" style={{ zIndex }}>
      <div id="free-update-window" class="update-box" role="dialog" aria-modal="true" aria-label="update available" onKeyDown={swallowActivation}>
        <div class="update-column">
          <Body flow={flow} />
        </div>
      </div>
    </div>
  );
}

export function UpdateDialog(props: { flow: UpdateFlow; takeActive: () => boolean }) {
  if (!dialogShown(props.flow.status.value, props.takeActive())) return null;
  return <UpdateBox flow={props.flow} />;
}
