// The page root: theme classes, the window's own drag region and close button,
// and the layers drawn over the playing layout, in drawing order.

import type { ComponentChildren } from 'preact';
import { useEffect } from 'preact/hooks';
import { insideShell } from '../../ipc/bridge';
import { LAYOUT_WIDTH, pageScale } from '../theme/windowScale';
import { applyThemeToBody, currentTheme, isGlassTheme, themeById, THEMES } from '../theme/themes';
import { PadOutlineFilter } from './PadOutlineFilter';
import { closeFromWindowButton, startWindowDrag, topLayer, windowControlsZ } from './pageLayers';
import { InstrumentDialogs, InstrumentPicker } from './InstrumentPicker';
import { PlayingSurface } from './PlayingSurface';
import { TakeDialogs } from './TakeNotices';
import { takeState } from '../play/playing';

export interface PageRootProps {
  /** Overlays above the playing layout (dialogs, panels), in drawing order. */
  overlays?: ComponentChildren;
}

export function PageRoot(props: PageRootProps) {
  const theme = themeById(currentTheme.value) ?? THEMES[0];
  const shell = insideShell();

  useEffect(() => applyThemeToBody(document.body, theme.id), [theme.id]);

  const rootStyle = isGlassTheme(theme.id)
    ? { backgroundImage: theme.pageBackground }
    : { background: theme.pageBackground };
  const iconVars = { '--window-icon': theme.iconColour, '--window-icon-hover': theme.iconHoverColour } as Record<string, string>;

  // Over a full-window layer or a dialog the window's own controls stay on top,
  // so the window can still be dragged and closed while it is open.
  const controlsLayer = topLayer.value ? ` over-${topLayer.value}` : '';
  const controlsZ = windowControlsZ.value;
  const controlsStyle = controlsZ === null ? undefined : { zIndex: controlsZ };

  return (
    <div class={['page-root', ...theme.classes].join(' ')} data-theme={theme.id} style={{ ...rootStyle, ...iconVars }}>
      <PadOutlineFilter />
      {shell && (
        <>
          <div
            class={`window-drag-region${controlsLayer}`}
            data-testid="window-drag-region"
            style={controlsStyle}
            onPointerDown={(e) => e.button === 0 && startWindowDrag()}
          />
          <button
            type="button"
            class={`window-close${controlsLayer}`}
            aria-label="Close window"
            style={controlsStyle}
            onClick={() => closeFromWindowButton()}
          >
            ×
          </button>
        </>
      )}
      <div class="playing-layout" style={{ width: `${LAYOUT_WIDTH}px`, transform: `translateX(-50%) scale(${pageScale.value})` }}>
        <PlayingSurface instrumentPicker={<InstrumentPicker />} />
      </div>
      <InstrumentDialogs />
      <TakeDialogs take={takeState} />
      {props.overlays}
    </div>
  );
}
