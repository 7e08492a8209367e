// The take's notices and dialogs: the recording error pill, the save prompt of a
// stopped take and the recording-saved dialog.

import { SAVED_DIALOG_IGNORED } from '../play/keyboard';
import { lastPathComponent, type TakeState } from '../play/takeState';
import { SavePrompt } from './SavePrompt';
import { LAYER_Z } from './pageLayers';
import { keepKeysInside, useDialogLayer, useModal } from './useModal';

export function RecordErrorNotice(props: { text: string; onClose: () => void }) {
  return (
    <div class="record-error" style={{ zIndex: LAYER_Z.notice }} id="free-record-error" data-testid="free-record-error">
      <span class="record-error-text">{props.text}</span>
      <button type="button" class="record-error-close" aria-label="close notice" onClick={props.onClose}>
        ×
      </button>
    </div>
  );
}

/** The last component of a path, whichever separator it uses. */
export const fileNameOf = lastPathComponent;

export function fileManagerName(platform: string = globalThis.navigator?.platform ?? ''): string {
  if (/Mac/i.test(platform)) return 'Finder';
  if (/Win/i.test(platform)) return 'Explorer';
  return 'file manager';
}

export function RecordingSavedDialog(props: { path: string; onOk: () => void; onReveal: () => void }) {
  useModal();
  const zIndex = useDialogLayer('dialog', props.onOk);
  // any key closes it, as it does when the focus is elsewhere on the page
  const onKeyDown = (event: KeyboardEvent) => {
    keepKeysInside(event);
    if (event.repeat || SAVED_DIALOG_IGNORED.has(event.key)) return;
    event.preventDefault();
    props.onOk();
  };
  return (
    <div class="modal-layer" style={{ zIndex }} role="dialog" aria-modal="true" aria-label="recording saved" tabIndex={-1} onKeyDown={onKeyDown}>
      <div class="recording-saved panel">
        <div class="recording-saved-title">recording saved</div>
        <div class="recording-saved-name">{fileNameOf(props.path)}</div>
        <button type="button" class="link-button" onClick={props.onReveal}>
          show in {fileManagerName()}
        </button>
        <button type="button" onClick={props.onOk} autoFocus>
          ok (⏎)
        </button>
      </div>
    </div>
  );
}

/** The take's pill and dialogs, drawn from its state. */
export function TakeDialogs({ take }: { take: TakeState }) {
  const path = take.savedPath.value;
  return (
    <>
      {take.errorVisible && <RecordErrorNotice text={take.error.value} onClose={() => take.hideTakeError()} />}
      {take.saveOpen.value && (
        <SavePrompt
          key={take.promptOpenings.value}
          defaultName={take.saveName.value}
          checkboxes={take.saveArtifacts.value.map((a) => ({ key: a.key, label: a.label, checked: a.checked, colour: a.color }))}
          error={take.saveError.value}
          onSave={(name, _overwrite, checks) => void take.saveTake(name, checks)}
          onDiscard={() => take.discardTake()}
        />
      )}
      {take.savedOpen.value && path && <RecordingSavedDialog path={path} onOk={() => take.closeSavedDialog()} onReveal={() => take.revealSavedTake()} />}
    </>
  );
}
