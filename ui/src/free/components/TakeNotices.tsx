// The take's notices: the recording error pill and the recording-saved dialog.

import { useEscapeCloser } from './escapeCloser';
import { keepKeysInside, useModal } from './useModal';

export function RecordErrorNotice(props: { text: string; onClose: () => void }) {
  return (
    <div class="record-error" id="free-record-error" data-testid="free-record-error">
      <span class="record-error-text">{props.text}</span>
      <button type="button" class="record-error-close" aria-label="close notice" onClick={props.onClose}>
        ×
      </button>
    </div>
  );
}

/** The last component of a path, whichever separator it uses. */
export function fileNameOf(path: string): string {
  const parts = path.split(/[\\/]/).filter((part) => part !== '');
  return parts.length ? parts[parts.length - 1] : path;
}

export function fileManagerName(platform: string = globalThis.navigator?.platform ?? ''): string {
  if (/Mac/i.test(platform)) return 'Finder';
  if (/Win/i.test(platform)) return 'Explorer';
  return 'file manager';
}

export function RecordingSavedDialog(props: { path: string; onOk: () => void; onReveal: () => void }) {
  useModal();
  useEscapeCloser(true, props.onOk);
  const onKeyDown = (event: KeyboardEvent) => {
    keepKeysInside(event);
    if (event.key === 'Enter') {
      event.preventDefault();
      props.onOk();
    }
  };
  return (
    <div class="modal-layer" role="dialog" aria-modal="true" aria-label="recording saved" tabIndex={-1} onKeyDown={onKeyDown}>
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
