// Markdown documents built into the page arrive as their text.
declare module '*.md' {
  const text: string;
  export default text;
}
