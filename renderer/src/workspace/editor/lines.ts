// Line arithmetic on plain text: lines are 1-based and end at "\n".

/** The line that holds `offset`: one more than the line breaks before it. */
export function lineOfOffset(text: string, offset: number): number {
  let line = 1;
  const end = Math.min(offset, text.length);
  for (let at = text.indexOf('\n'); at >= 0 && at < end; at = text.indexOf('\n', at + 1)) line++;
  return line;
}

/** Where line `line` starts, or null for a line below 1 or past the end. */
export function lineStartOffset(text: string, line: number): number | null {
  if (line < 1) return null;
  let offset = 0;
  for (let i = 1; i < line; i++) {
    const next = text.indexOf('\n', offset);
    if (next < 0) return null;
    offset = next + 1;
  }
  return offset;
}
