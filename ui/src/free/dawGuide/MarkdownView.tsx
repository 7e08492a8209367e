// Draws parsed markdown as elements. Text is only ever text: nothing from a
// document is set as HTML.

import type { ComponentChildren } from 'preact';
import { isWebLink, parseInline, parseMarkdown, type Block, type Inline, type List } from './markdown';

export type OpenLink = (url: string) => void;

function Inlines(props: { nodes: Inline[]; openLink: OpenLink }): ComponentChildren {
  return props.nodes.map((node) => {
    switch (node.kind) {
      case 'text':
        return node.text;
      case 'code':
        return <code>{node.text}</code>;
      case 'strong':
        return <strong>{Inlines({ nodes: node.children, openLink: props.openLink })}</strong>;
      case 'em':
        return <em>{Inlines({ nodes: node.children, openLink: props.openLink })}</em>;
      case 'link':
        return (
          <a
            href={node.target}
            onClick={(e) => {
              e.preventDefault();
              if (isWebLink(node.target)) props.openLink(node.target);
            }}
          >
            {Inlines({ nodes: node.children, openLink: props.openLink })}
          </a>
        );
    }
  });
}

function text(value: string, openLink: OpenLink) {
  return <Inlines nodes={parseInline(value)} openLink={openLink} />;
}

function ListView(props: { list: List; openLink: OpenLink }) {
  const items = props.list.items.map((item) => (
    <li>
      {text(item.text, props.openLink)}
      {item.lists.map((nested) => (
        <ListView list={nested} openLink={props.openLink} />
      ))}
    </li>
  ));
  return props.list.ordered ? <ol>{items}</ol> : <ul>{items}</ul>;
}

function BlockView(props: { block: Block; openLink: OpenLink }) {
  const { block, openLink } = props;
  switch (block.kind) {
    case 'heading': {
      const Tag = `h${block.level}` as 'h1';
      return <Tag>{text(block.text, openLink)}</Tag>;
    }
    case 'paragraph':
      return <p>{text(block.text, openLink)}</p>;
    case 'list':
      return <ListView list={block} openLink={openLink} />;
    case 'table':
      return (
        <table>
          <thead>
            <tr>
              {block.header.map((cell) => (
                <th>{text(cell, openLink)}</th>
              ))}
            </tr>
          </thead>
          <tbody>
            {block.rows.map((row) => (
              <tr>
                {row.map((cell) => (
                  <td>{text(cell, openLink)}</td>
                ))}
              </tr>
            ))}
          </tbody>
        </table>
      );
  }
}

export function Markdown(props: { source: string; openLink: OpenLink }) {
  return (
    <>
      {parseMarkdown(props.source).map((block) => (
        <BlockView block={block} openLink={props.openLink} />
      ))}
    </>
  );
}
