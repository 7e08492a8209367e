// The page as built, with one handle for the browser test: the output FX
// panel's open flag, which the settings menu's "output fx" button turns over.

import '../../src/main';
import { fxPanelOpen } from '../../src/free/components/pageLayers';

(window as unknown as { __setFxPanelOpen: (open: boolean) => void }).__setFxPanelOpen = (open) => {
  fxPanelOpen.value = open;
};
