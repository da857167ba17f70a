import { cssHex, type NetworkColours } from './colours';

/** The key to the node colours and sizes; it lets the pointer through to the canvas. */
export function NetworkLegend({ colours }: { colours: NetworkColours }) {
  const entries: [string, number][] = [
    [' your papers', colours.accent],
    [' journal', colours.venue.journal],
    [' conference', colours.venue.conference],
    [' preprint', colours.venue.preprint],
    [' other', colours.label],
  ];
  return (
    <div className="cn-legend">
      <div className="cn-legend-row">
        {entries.map(([label, colour]) => (
          <span key={label} className="cn-legend-entry">
            <span className="cn-legend-dot" style={{ background: cssHex(colour) }} />
            {label}
          </span>
        ))}
      </div>
      <div className="cn-legend-note">size = how many of yours cite it</div>
    </div>
  );
}
