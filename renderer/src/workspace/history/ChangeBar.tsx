import { changeBarSquares } from './changeBar';

export function ChangeBar({ added, removed }: { added: number; removed: number }) {
  const squares = changeBarSquares(added, removed);
  if (!squares) return null;
  const cells = [
    ...Array<string>(squares.added).fill('added'),
    ...Array<string>(squares.removed).fill('removed'),
    ...Array<string>(squares.neutral).fill('neutral'),
  ];
  return (
    <span className="vh-change-bar" aria-hidden="true">
      {cells.map((kind, i) => (
        <span key={i} className={`vh-square vh-square-${kind}`} />
      ))}
    </span>
  );
}
