// The window's own drag strip and close button over the dialogs: drawn above
// every dialog, which lies above every page layer, and the close button answers
// the topmost dialog as its cancel or "later" would before it closes anything else.

import { act, cleanup, fireEvent, render, screen } from '@testing-library/preact';
import { signal } from '@preact/signals';
import type { ComponentChildren } from 'preact';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { PageRoot } from '../../src/free/components/PageRoot';
import { dawSetupOpen, fxPanelOpen, menuOpen } from '../../src/free/components/pageLayers';
import { SavePrompt } from '../../src/free/components/SavePrompt';
import { RecordingSavedDialog } from '../../src/free/components/TakeNotices';
import { DawGuideView } from '../../src/free/dawGuide/DawGuideView';
import { UpdateDialog } from '../../src/free/update/UpdateDialog';
import { UpdateFlow, type PageUpdater } from '../../src/free/update/updateFlow';
import { installMockShell } from '../mock/mockShell.js';

/** An update flow whose check offers 1.4.0 and whose install never ends. */
async function offeredUpdate(installing: boolean): Promise<UpdateFlow> {
  const updater: PageUpdater = {
    check: () => Promise.resolve({ version: '1.4.0' }),
    downloadAndInstall: () => new Promise(() => undefined),
    relaunch: () => Promise.reject(new Error('no')),
  };
  const flow = new UpdateFlow({
    updater: () => updater,
    now: () => 0,
    setTimer: () => 0,
    clearTimer: () => undefined,
    takeActive: () => false,
    lastNoteAt: () => 0,
  });
  await flow.checkForUpdate();
  if (installing) void flow.installUpdate();
  return flow;
}

interface Row {
  name: string;
  /** The dialog, and what its cancel or "later" did so far. */
  make: () => Promise<{ dialog: ComponentChildren; declined: () => boolean }>;
  /** The close button leaves the dialog up and closes the window at once. */
  noWayOut?: boolean;
}

const ROWS: Row[] = [
  {
    name: 'the update offer ("skip till next restart")',
    make: async () => {
      const flow = await offeredUpdate(false);
      return { dialog: <UpdateDialog flow={flow} takeActive={() => false} />, declined: () => flow.status.value.phase === 'skipped' };
    },
  },
  {
    name: 'the update while it installs (no way out)',
    make: async () => {
      const flow = await offeredUpdate(true);
      return { dialog: <UpdateDialog flow={flow} takeActive={() => false} />, declined: () => flow.status.value.phase !== 'installing' };
    },
    noWayOut: true,
  },
  {
    name: "the take's save prompt (discard)",
    make: async () => {
      const answered = signal(0);
      const Prompt = () => (answered.value ? null : <SavePrompt defaultName="take 1" onSave={() => undefined} onDiscard={() => (answered.value += 1)} />);
      return { dialog: <Prompt />, declined: () => answered.value === 1 };
    },
  },
  {
    name: 'the recording-saved dialog (ok)',
    make: async () => {
      const answered = signal(0);
      const Saved = () => (answered.value ? null : <RecordingSavedDialog path="/x/take.wav" onOk={() => (answered.value += 1)} onReveal={() => undefined} />);
      return { dialog: <Saved />, declined: () => answered.value === 1 };
    },
  },
];

const zOf = (element: Element | null): number => Number((element as HTMLElement | null)?.style.zIndex || NaN);

describe('the window controls over a dialog', () => {
  let shell: ReturnType<typeof installMockShell>;
  beforeEach(() => {
    shell = installMockShell(globalThis);
    menuOpen.value = false;
    fxPanelOpen.value = false;
    dawSetupOpen.value = false;
  });
  afterEach(() => {
    act(() => cleanup());
    delete (globalThis as Record<string, unknown>).__QUIRAVO__;
    menuOpen.value = false;
    dawSetupOpen.value = false;
  });

  const windowClosed = () => shell.calls.filter((c: { command: string }) => c.command === 'plugin:window|close').length;

  it.each(ROWS.flatMap((row) => [{ ...row, overLayer: false }, { ...row, overLayer: true }]))(
    '$name, over a page layer: $overLayer',
    async ({ make, noWayOut, overLayer }) => {
      const { dialog, declined } = await make();
      dawSetupOpen.value = overLayer;
      await act(async () => {
        render(
          <PageRoot
            overlays={
              <>
                <DawGuideView />
                {dialog}
              </>
            }
          />,
        );
      });
      const veil = screen.getByRole('dialog').closest('.modal-layer, .update-veil');
      const strip = screen.getByTestId('window-drag-region');
      const close = screen.getByLabelText('Close window');
      // the dialog lies above the page layer, the window's controls above the dialog
      if (overLayer) expect(zOf(veil)).toBeGreaterThan(zOf(screen.getByTestId('daw-guide-layer')));
      expect([zOf(strip), zOf(close)].every((z) => z > zOf(veil))).toBe(true);

      await act(async () => void fireEvent.click(close));
      if (noWayOut) {
        expect([declined(), windowClosed()]).toEqual([false, 1]);
        return;
      }
      expect([declined(), windowClosed(), dawSetupOpen.value]).toEqual([true, 0, overLayer]);
      if (overLayer) {
        await act(async () => void fireEvent.click(close));
        expect([dawSetupOpen.value, windowClosed()]).toEqual([false, 0]);
      }
    },
  );
});

describe('dialogs of one level', () => {
  afterEach(() => act(() => cleanup()));

  it('draw the later one on top, and the close button answers that one first', async () => {
    installMockShell(globalThis);
    try {
      const first = vi.fn();
      const second = vi.fn();
      const view = render(<PageRoot overlays={<SavePrompt defaultName="a" onSave={() => undefined} onDiscard={first} />} />);
      await act(async () => {
        view.rerender(
          <PageRoot
            overlays={
              <>
                <SavePrompt defaultName="a" onSave={() => undefined} onDiscard={first} />
                <RecordingSavedDialog path="/x/take.wav" onOk={second} onReveal={() => undefined} />
              </>
            }
          />,
        );
      });
      const [older, newer] = screen.getAllByRole('dialog');
      expect(zOf(newer)).toBeGreaterThan(zOf(older));
      fireEvent.click(screen.getByLabelText('Close window'));
      expect([first.mock.calls.length, second.mock.calls.length]).toEqual([0, 1]);
    } finally {
      delete (globalThis as Record<string, unknown>).__QUIRAVO__;
    }
  });
});
