import { Button, EmptyState } from '../kit';

/** Asks which .tex file is the manuscript's main file when none is an obvious pick. */
export function MainTexChooser({ projectName, candidates, onChoose }: { projectName: string; candidates: { path: string }[]; onChoose: (path: string) => void }) {
  return (
    <EmptyState
      title={projectName || 'Project'}
      body="Choose the main TeX file for this manuscript."
      action={
        <div className="ws-chooser" data-testid="main-tex-chooser">
          {candidates.map((c) => (
            <Button key={c.path} size="sm" variant="secondary" onClick={() => onChoose(c.path)}>
              {c.path}
            </Button>
          ))}
        </div>
      }
    />
  );
}
