// The DAW setup sub-page: the platform's guide as a three-column table for the
// DAW chosen in its drop-down.

import { useMemo, useState } from 'preact/hooks';
import { findBridge } from '../../ipc/bridge';
import { Dropdown } from '../components/Dropdown';
import { useEscapeCloser } from '../components/escapeCloser';
import { dawSetupOpen, LAYER_Z } from '../components/pageLayers';
import '../credits/subPages.css';
import { cellMarkdown, chooseDaw, currentDaw, guideTable, MODES, PLATFORM_NAMES, platformFromUserAgent } from './guide';
import { Markdown } from './MarkdownView';

// the flag lives with the page's other layers: the keys do not play while the
// guide is open, and the menu closes it with itself
export { dawSetupOpen };

/** The settings menu's "daw setup" row. */
export function openDawSetup(): void {
  dawSetupOpen.value = true;
}

export function openGuideLink(url: string, scope: object = globalThis): void {
  const open = findBridge(scope)?.openUrl;
  if (!open) return;
  open(url).catch((err: unknown) => console.warn('[daw guide] could not open link:', err));
}

function Row(props: { cells: string[] }) {
  return (
    <tr>
      {props.cells.map((cell) => (
        <td>
          <Markdown source={cellMarkdown(cell)} openLink={(url) => openGuideLink(url)} />
        </td>
      ))}
    </tr>
  );
}

function TitleRow(props: { title: string }) {
  return (
    <tr class="daw-guide-title">
      <th colSpan={3}>{props.title}</th>
    </tr>
  );
}

export function DawGuideView() {
  const open = dawSetupOpen.value;
  const table = useMemo(() => guideTable(platformFromUserAgent(navigator.userAgent)), []);
  const [daw, setDaw] = useState(() => currentDaw(table));
  const close = () => (dawSetupOpen.value = false);
  useEscapeCloser(open, close);
  if (!open) return null;

  const partOf = (column: (typeof table.columns)[number]) => column.daws.find((d) => d.name === daw)?.body ?? '';
  return (
    <div class="sub-page-layer daw-guide-layer" data-testid="daw-guide-layer" style={{ zIndex: LAYER_Z.subPage }}>
      <button type="button" class="layer-close sub-page-close" aria-label="close" data-testid="daw-guide-close" onClick={close}>
        ✓
      </button>
      <div class="daw-guide-page">
        <header class="daw-guide-header">
          <span class="daw-guide-name">[daw setup]</span>
          <span class="daw-guide-choice">
            DAW:{' '}
            <Dropdown
              testId="daw-guide-choice"
              className="menu-dropdown"
              centred
              ariaLabel="DAW"
              options={table.dawNames.map((name) => ({ value: name, label: name }))}
              value={daw}
              onChange={(name) => {
                chooseDaw(table.platform, name);
                setDaw(name);
              }}
            />
          </span>
        </header>
        <table class="daw-guide">
          <thead>
            <tr>
              {MODES.map((mode) => (
                <th>{mode}</th>
              ))}
            </tr>
          </thead>
          <tbody>
            <TitleRow title={`${PLATFORM_NAMES[table.platform]} setup`} />
            <Row cells={table.columns.map((c) => c.head)} />
            <TitleRow title={`${daw} setup`} />
            <Row cells={table.columns.map(partOf)} />
            <TitleRow title="Troubleshooting" />
            <Row cells={table.columns.map((c) => c.tail)} />
          </tbody>
        </table>
      </div>
    </div>
  );
}
