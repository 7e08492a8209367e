import { useEffect, useLayoutEffect, useState } from 'preact/hooks';
import { pushEscapeCloser } from './escapeCloser';
import { dialogZIndex, modalDepth, showDialog, type DialogLevel, type ShownDialog } from './pageLayers';

/** Counts a modal box as open while the component is shown. */
export function useModal(): void {
  useEffect(() => {
    modalDepth.value += 1;
    return () => {
      modalDepth.value -= 1;
    };
  }, []);
}

/**
 * Shows a dialog at its level of the page's stacking order while the component
 * is drawn, and answers the z-index to draw it at. The window's close button
 * and Escape call `dismiss` (the latest given) when this dialog lies on top;
 * null leaves the button to close the window, and Escape to do nothing, since
 * what lies under the dialog is hidden by it. A layout effect, so that neither
 * sees a dialog that is already gone.
 */
export function useDialogLayer(level: DialogLevel, dismiss: (() => void) | null): number {
  const [entry] = useState<ShownDialog>(() => ({ level, dismiss }));
  entry.dismiss = dismiss;
  useLayoutEffect(() => {
    const hide = showDialog(entry);
    const forgetEscape = pushEscapeCloser(
      () => entry.dismiss?.(),
      () => dialogZIndex(entry),
    );
    return () => {
      forgetEscape();
      hide();
    };
  }, [entry]);
  return dialogZIndex(entry);
}

/** Keeps every key press inside a modal box from reaching the page behind it. */
export function keepKeysInside(event: KeyboardEvent): void {
  event.stopPropagation();
}
