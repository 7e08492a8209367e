// The outline that the light mono theme draws around pad faces: copies of the
// glyph shifted around a small circle, merged and filled with translucent black.

export const OUTLINE_COPIES = 32;
export const OUTLINE_RADIUS = 2.5;

export function outlineOffsets(copies = OUTLINE_COPIES, radius = OUTLINE_RADIUS): Array<[number, number]> {
  return Array.from({ length: copies }, (_, i) => {
    const angle = (2 * Math.PI * i) / copies;
    return [Number((radius * Math.cos(angle)).toFixed(3)), Number((radius * Math.sin(angle)).toFixed(3))];
  });
}

export function PadOutlineFilter() {
  const offsets = outlineOffsets();
  return (
    <svg class="pad-outline-filter" width="0" height="0" aria-hidden="true" focusable="false">
      <filter id="pad-outline" x="-20%" y="-20%" width="140%" height="140%">
        {offsets.map(([dx, dy], i) => (
          <feOffset key={i} in="SourceAlpha" dx={dx} dy={dy} result={`o${i}`} />
        ))}
        <feMerge result="spread">
          {offsets.map((_, i) => (
            <feMergeNode key={i} in={`o${i}`} />
          ))}
        </feMerge>
        <feFlood flood-color="#000" flood-opacity="0.6" result="ink" />
        <feComposite in="ink" in2="spread" operator="in" result="outline" />
        <feMerge>
          <feMergeNode in="outline" />
          <feMergeNode in="SourceGraphic" />
        </feMerge>
      </filter>
    </svg>
  );
}
