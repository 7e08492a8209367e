// The page as built, with handles for the browser test on the open flags of
// the layers the settings menu opens: the output FX panel, the credits and the
// DAW setup guide; and the FX panel's layout as measured in the page.

import '../../src/main';
import { fxPanelOpen } from '../../src/free/components/pageLayers';
import { creditsOpen } from '../../src/free/credits/CreditsView';
import { dawSetupOpen } from '../../src/free/dawGuide/DawGuideView';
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
(window as unknown as { __fxLayout: typeof fxLayout }).__fxLayout = fxLayout;
