// The credits sub-page: a full-window layer over the menu that reads its data
// each time it opens and shows only the notes until the answers arrive.

import { useEffect, useState } from 'preact/hooks';
import { loadedInvoke } from '../../ipc/invoke';
import { useEscapeCloser } from '../components/escapeCloser';
import { creditsOpen, LAYER_Z } from '../components/pageLayers';
import { currentTheme, themeById } from '../theme/themes';
import { authorShown, buildCreditSections, CREDITS_NOTES, loadCreditAnswers, nameParts, openCreditFile, type CreditLine, type CreditsSection } from './credits';
import './subPages.css';

// the flag lives with the page's other layers, so the menu closes the view with itself
export { creditsOpen };

/** The settings menu's "credits" row. */
export function openCredits(): void {
  creditsOpen.value = true;
}

async function readSections(): Promise<CreditsSection[]> {
  const invoke = loadedInvoke();
  return buildCreditSections(invoke ? await loadCreditAnswers(invoke) : null);
}

function Line(props: { section: string; line: CreditLine }) {
  const { section, line } = props;
  const author = authorShown(line);
  const path = line.creditPath;
  // with no program to open it, the musician gets the file's place instead
  const [unopened, setUnopened] = useState(false);
  return (
    <li class="credit-line">
      {nameParts(section, line.name).map((part) => (
        <span class={part.grey ? 'credit-grey' : 'credit-name'}>{part.text}</span>
      ))}
      {line.description && <span class="credit-grey"> — {line.description}</span>}
      {author && <span class="credit-grey"> — {author}</span>}
      {path && (
        <>
          <span class="credit-grey"> — </span>
          <button
            type="button"
            class="credit-info"
            onClick={() => {
              const invoke = loadedInvoke();
              if (invoke) void openCreditFile(invoke, path).then((opened) => setUnopened(!opened));
            }}
          >
            info/licence
          </button>
          {unopened && (
            <span class="credit-unopened" role="status">
              could not be opened: {path}
            </span>
          )}
        </>
      )}
    </li>
  );
}

export function CreditsView() {
  const open = creditsOpen.value;
  const [sections, setSections] = useState<CreditsSection[] | null>(null);
  const close = () => (creditsOpen.value = false);
  useEscapeCloser(open, close);

  useEffect(() => {
    if (!open) return undefined;
    let live = true;
    setSections(null);
    void readSections().then((read) => live && setSections(read));
    return () => {
      live = false;
    };
  }, [open]);

  if (!open) return null;
  const light = themeById(currentTheme.value)?.classes.includes('theme-light') ?? false;
  return (
    <div class="sub-page-layer credits-layer" data-testid="credits-layer" style={{ zIndex: LAYER_Z.subPage, background: themeById(currentTheme.value)?.overlayBackground }}>
      <button type="button" class="layer-close sub-page-close" aria-label="close credits" data-testid="credits-close" onClick={close}>
        ✕
      </button>
      <div class={`credits-panel${light ? ' on-light' : ''}`} style={{ background: `rgba(0, 0, 0, ${light ? 0.55 : 0.4})` }}>
        <h1 class="credits-title">credits</h1>
        {CREDITS_NOTES.map((note) => (
          <p class="credits-note">{note}</p>
        ))}
        {sections?.map((section) => (
          <section class="credits-section" data-section={section.title}>
            <h2>{section.title.toLowerCase()}</h2>
            {section.note && <p class="credits-note">{section.note}</p>}
            <ul>
              {section.lines.map((line) => (
                <Line section={section.title} line={line} />
              ))}
            </ul>
            {section.footer && <p class="credits-footer">{section.footer}</p>}
          </section>
        ))}
      </div>
    </div>
  );
}
