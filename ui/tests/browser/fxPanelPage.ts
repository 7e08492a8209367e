// The page as built, with handles for the browser test on the open flags of
// the layers the settings menu opens: the output FX panel, the credits and the
// DAW setup guide; whether the FX panel holds itself open (it polls its meters
// only then); the zoom it takes at the window's size; and its layout as
// measured in the page.

import '../../src/main';
import { fxPanelOpen } from '../../src/free/components/pageLayers';
import { creditsOpen } from '../../src/free/credits/CreditsView';
import { dawSetupOpen } from '../../src/free/dawGuide/DawGuideView';
import { panelZoom } from '../../src/free/fx/fxMath';
import { fxPanel } from '../../src/free/fx/panelInstance';
import { fxLayout } from '../support/fxLayout';

(window as unknown as { __setFxPanelOpen: (open: boolean) => void }).__setFxPanelOpen = (open) => {
  fxPanelOpen.value = open;
};

const handles = window as unknown as { __setCreditsOpen: (open: boolean) => void; __setDawSetupOpen: (open: boolean) => void };
handles.__setCreditsOpen = (open) => {
  creditsOpen.value = open;
};
handles.__setDawSetupOpen = (open) => {
  dawSetupOpen.value = open;
};
(window as unknown as { __fxPanelIsOpen: () => boolean }).__fxPanelIsOpen = () => fxPanel.open.value;
(window as unknown as { __fxPanelZoom: () => number }).__fxPanelZoom = () => panelZoom(window.innerWidth, window.innerHeight);
(window as unknown as { __fxLayout: typeof fxLayout }).__fxLayout = fxLayout;
