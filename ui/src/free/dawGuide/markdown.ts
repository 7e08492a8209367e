// The small markdown subset the DAW guides are written in, parsed into a tree
// that the view draws as elements (never as HTML text): headings, paragraphs,
// nested lists, tables, and inline code, links, strong and emphasis.

export type Inline =
  | { kind: 'text'; text: string }
  | { kind: 'code'; text: string }
  | { kind: 'strong'; children: Inline[] }
  | { kind: 'em'; children: Inline[] }
  | { kind: 'link'; target: string; children: Inline[] };

export interface ListItem {
  text: string;
  lists: List[];
}

export interface List {
  kind: 'list';
  ordered: boolean;
  items: ListItem[];
}

export type Block =
  | { kind: 'heading'; level: number; text: string }
  | { kind: 'paragraph'; text: string }
  | List
  | { kind: 'table'; header: string[]; rows: string[][] };

const HEADING = /^(#{1,6})\s+(.*)$/;
const ITEM = /^(\s*)([-*]|\d+\.)\s+(.*)$/;
const TABLE_RULE = /^\s*\|?\s*:?-{2,}:?\s*(\|\s*:?-{2,}:?\s*)*\|?\s*$/;

export function tableCells(line: string): string[] {
  let inner = line.trim();
  if (inner.startsWith('|')) inner = inner.slice(1);
  if (inner.endsWith('|')) inner = inner.slice(0, -1);
  return inner.split('|').map((cell) => cell.trim());
}

const indentOf = (spaces: string) => spaces.replace(/\t/g, '    ').length;

/** Parses a document into blocks. */
export function parseMarkdown(source: string): Block[] {
  const lines = source.split(/\r\n|\r|\n/);
  const blocks: Block[] = [];
  let paragraph: string[] = [];
  // open lists, outermost first, with the indentation of their items
  let stack: Array<{ indent: number; list: List }> = [];

  const endParagraph = () => {
    if (paragraph.length > 0) blocks.push({ kind: 'paragraph', text: paragraph.join(' ') });
    paragraph = [];
  };
  const endLists = () => {
    stack = [];
  };

  for (let i = 0; i < lines.length; i++) {
    const line = lines[i];
    if (line.trim() === '') {
      endParagraph();
      endLists();
      continue;
    }
    const heading = HEADING.exec(line);
    if (heading) {
      endParagraph();
      endLists();
      blocks.push({ kind: 'heading', level: heading[1].length, text: heading[2].trim() });
      continue;
    }
    if (line.trimStart().startsWith('|') && i + 1 < lines.length && TABLE_RULE.test(lines[i + 1]) && lines[i + 1].includes('-')) {
      endParagraph();
      endLists();
      const header = tableCells(line);
      const rows: string[][] = [];
      i += 2;
      while (i < lines.length && lines[i].trimStart().startsWith('|')) rows.push(tableCells(lines[i++]));
      i -= 1;
      blocks.push({ kind: 'table', header, rows });
      continue;
    }
    const item = ITEM.exec(line);
    if (item) {
      endParagraph();
      const indent = indentOf(item[1]);
      const ordered = /\d/.test(item[2]);
      while (stack.length > 0 && indent < stack[stack.length - 1].indent) stack.pop();
      const top = stack[stack.length - 1];
      if (!top || indent > top.indent) {
        const list: List = { kind: 'list', ordered, items: [] };
        if (top && top.list.items.length > 0) top.list.items[top.list.items.length - 1].lists.push(list);
        else blocks.push(list);
        stack.push({ indent, list });
      }
      stack[stack.length - 1].list.items.push({ text: item[3].trim(), lists: [] });
      continue;
    }
    if (stack.length > 0 && /^\s/.test(line)) {
      const list = stack[stack.length - 1].list;
      const last = list.items[list.items.length - 1];
      last.text = `${last.text} ${line.trim()}`;
      continue;
    }
    endLists();
    paragraph.push(line.trim());
  }
  endParagraph();
  return blocks;
}

interface Found {
  at: number;
  length: number;
  node: Inline;
}

function firstMatch(text: string): Found | null {
  const candidates: Found[] = [];
  const code = /`([^`]+)`/.exec(text);
  if (code) candidates.push({ at: code.index, length: code[0].length, node: { kind: 'code', text: code[1] } });
  const link = /\[([^\]]+)\]\(([^)\s]*)\)/.exec(text);
  if (link) candidates.push({ at: link.index, length: link[0].length, node: { kind: 'link', target: link[2], children: parseInline(link[1]) } });
  const strong = /\*\*(.+?)\*\*/.exec(text);
  if (strong) candidates.push({ at: strong.index, length: strong[0].length, node: { kind: 'strong', children: parseInline(strong[1]) } });
  // emphasis only at word edges: a star inside a word is a star
  const em = /(^|[^\w*])\*([^*\s](?:[^*]*[^*\s])?)\*(?![\w*])/.exec(text);
  if (em) {
    const at = em.index + em[1].length;
    candidates.push({ at, length: em[0].length - em[1].length, node: { kind: 'em', children: parseInline(em[2]) } });
  }
  if (candidates.length === 0) return null;
  // the earliest wins; code first at a tie, so its content stays literal
  return candidates.reduce((best, c) => (c.at < best.at ? c : best));
}

/** Inline markup of one block's text. */
export function parseInline(text: string): Inline[] {
  const out: Inline[] = [];
  let rest = text;
  for (;;) {
    const found = firstMatch(rest);
    if (!found) break;
    if (found.at > 0) out.push({ kind: 'text', text: rest.slice(0, found.at) });
    out.push(found.node);
    rest = rest.slice(found.at + found.length);
  }
  if (rest.length > 0) out.push({ kind: 'text', text: rest });
  return out;
}

/** Only web addresses leave the page; every other target is ignored. */
export function isWebLink(target: string): boolean {
  return /^https?:\/\/[^\s]+$/i.test(target);
}
