// The page program: platform check, error capture, then the boot.

import './styles/main.css';
import { render } from 'preact';
import { installCapture } from './errors/capture';
import { checkPlatform, installPolyfills, userAgentText } from './errors/platform';
import { startAudioSide } from './free/audio/audioStart';
import { fadeSplash, frameGuard, startHeartbeat, waitForSplashContent } from './free/boot/freeSplash';
import { loadMusicFont, startPage } from './free/boot/pageStart';
import { BugReportDialog } from './free/bugReport/BugReportDialog';
import { installEscapeCloser } from './free/components/escapeCloser';
import { installFocusRing } from './free/components/focusRing';
import { menuOpen } from './free/components/pageLayers';
import { PageRoot } from './free/components/PageRoot';
import { sendSplashReadyOnce } from './splash/splashReady';
import { CreditsView } from './free/credits/CreditsView';
import { DawGuideView } from './free/dawGuide/DawGuideView';
import { FxPanelView } from './free/fx/FxPanelView';
import { fxPanel } from './free/fx/panelInstance';
import { provideMidiMenu } from './free/midi/midiMenu';
import { ledState, loadMidiSettings, midiMapStore, startLedFeedback, subscribeMidiInput } from './free/midi/midiStart';
import { instrumentLoader, keyboardPlay, packOffers, takeState, updateFlow } from './free/play/playing';
import { listenAppMenu } from './free/settings/appMenu';
import { bugReport, deviceSettings, settingsMenuModel } from './free/settings/pageMenus';
import { SettingsMenu } from './free/settings/SettingsMenu';
import { touchMode } from './free/touch/touchStart';
import { TouchOverlays } from './free/touch/TouchWarning';
import { UpdateDialog } from './free/update/UpdateDialog';
import { pageStorage } from './free/store/pageStorage';
import { freePlayStore } from './free/store/store';
import { readBetaTag } from './free/theme/betaTag';
import { loadTheme } from './free/theme/themes';
import { trackWindowScale } from './free/theme/windowScale';
import { insideShell } from './ipc/bridge';
import { emitEvent, listenEvent } from './ipc/events';
import { obtainInvoke, sendIpc } from './ipc/invoke';

const missingNatives = checkPlatform();
installPolyfills();

if (insideShell()) {
  installCapture({
    target: window,
    console,
    userAgent: userAgentText(navigator.userAgent, missingNatives),
    now: () => Date.now(),
    setTimer: (run, ms) => setTimeout(run, ms),
    send: (lines, session) => {
      const invoke = obtainInvoke();
      return invoke ? invoke('frontend_error_log', { lines, session }) : Promise.resolve(null);
    },
  });
}

// before any other key handler, so Escape reaches the topmost overlay first
installEscapeCloser(window);
installFocusRing(document);

function boot(): void {
  frameGuard(window);

  // The splash script has normally sent it already.
  waitForSplashContent()
    .then(() => sendSplashReadyOnce(document, () => emitEvent('splash-ready')))
    .catch(() => undefined);

  loadTheme(pageStorage());
  freePlayStore.load();
  loadMidiSettings();
  provideMidiMenu(midiMapStore, ledState);
  trackWindowScale(window);
  const mount = document.getElementById('app');
  const shell = insideShell();
  const storage = pageStorage();
  const overlays = (
    <>
      <SettingsMenu model={settingsMenuModel} store={freePlayStore} storage={storage} shell={shell} report={bugReport} />
      <FxPanelView panel={fxPanel} />
      <CreditsView />
      <DawGuideView />
      <UpdateDialog flow={updateFlow} takeActive={() => takeState.active.value} />
      <BugReportDialog report={bugReport} />
      <TouchOverlays touch={touchMode} />
    </>
  );
  if (mount) render(<PageRoot overlays={overlays} />, mount);

  fadeSplash();

  // the computer keyboard's handlers are installed by the playing surface when it is drawn
  let audioStart: Promise<boolean> = Promise.resolve(false);
  startPage({
    loadMusicFont: () => loadMusicFont(),
    restoreDeviceSettings: () => deviceSettings.restore(),
    startAudioSide: () => (audioStart = startAudioSide(freePlayStore, globalThis, () => instrumentLoader.startInstrument())),
    probeSectionKey: () => keyboardPlay.probeSectionKey(),
    startUpdateCheck: () => shell && updateFlow.scheduleUpdateCheck(audioStart),
    listenAppMenu: () =>
      shell &&
      listenAppMenu({
        openSettingsMenu: () => (menuOpen.value = true),
        openBugReport: () => bugReport.openDialog(),
      }),
    listenMidiInput: () => subscribeMidiInput(),
    startLedFeedback: () => startLedFeedback(),
  });

  if (insideShell()) {
    startHeartbeat((command, args) => sendIpc(command, args));
    void fxPanel.pageStart();
    void listenEvent('instrument-ram-confirm', (payload) => void instrumentLoader.confirmByEvent(payload)).catch(() => undefined);
    void listenEvent('recording-interrupted', (payload) => takeState.recordingInterrupted(payload)).catch(() => undefined);
    void listenEvent('instrument-load-failed', (payload) => void instrumentLoader.loadFailed(payload)).catch(() => undefined);
    // Packs opened before the page listened wait in the core until taken.
    void listenEvent('open-quiravo-pack', () => void packOffers.collect())
      .catch(() => undefined)
      .then(() => packOffers.collect());
    void readBetaTag();
  }
}

boot();
