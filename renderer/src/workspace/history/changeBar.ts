/** Squares of a five-square change bar: success, error, neutral; null when nothing changed. */
export function changeBarSquares(added: number, removed: number): { added: number; removed: number; neutral: number } | null {
  const total = added + removed;
  if (total <= 0) return null;
  const share = (n: number) => (n === 0 ? 0 : Math.max(1, Math.floor((5 * n) / total + 0.5)));
  let a = share(added);
  let r = share(removed);
  while (a + r > 5) {
    if (a >= r && a > 1) a--;
    else if (r > 1) r--;
    else break;
  }
  return { added: a, removed: r, neutral: 5 - a - r };
}
