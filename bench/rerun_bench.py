"""A second `scripts/run.sh` with nothing changed, from the command to the
window shown, beside starting the built program directly in the same run
(goal: at most 1.5 times the direct start)."""

import os
import signal
import statistics
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "e2e" / "native"))
from app import App, BINARY, ROOT, Xvfb  # noqa: E402

ROUNDS = 5
GOAL = 1.5


def to_window_shown(cmd, display):
    """Seconds from starting `cmd` to the window's map event (the program's
    own CLOCK_MONOTONIC marker, which Python's monotonic clock shares)."""
    app = App(display, env={"OSKEL_BENCH_MARKERS": "1"})
    try:
        t0 = time.monotonic_ns()
        proc = subprocess.Popen(cmd, cwd=str(ROOT), env=app.env, stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE, text=True, start_new_session=True)
        shown = None
        for line in proc.stderr:
            if line.startswith("MARK window-shown "):
                shown = int(line.split()[2])
                break
        os.killpg(proc.pid, signal.SIGTERM)
        try:
            proc.wait(15)
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.wait()
        if shown is None:
            raise RuntimeError(f"{cmd[0]} ended before showing its window (status {proc.returncode})")
        return (shown - t0) / 1e9
    finally:
        app.cleanup()


def main():
    run_sh = [str(ROOT / "scripts" / "run.sh")]
    direct = [str(BINARY)]
    with Xvfb() as x:
        # Brings the build up to date, so every measured run has nothing to do.
        to_window_shown(run_sh, x.display)
        rerun, start = [], []
        for _ in range(ROUNDS):
            start.append(to_window_shown(direct, x.display))
            rerun.append(to_window_shown(run_sh, x.display))
    a, b = statistics.median(rerun), statistics.median(start)
    print(f"scripts/run.sh again, nothing changed, to window shown: median {a:.3f} s "
          f"(min {min(rerun):.3f}, max {max(rerun):.3f})")
    print(f"  reference, the built program started directly: median {b:.3f} s "
          f"(min {min(start):.3f}, max {max(start):.3f})")
    print(f"  ratio {a / b:.2f} (goal <= {GOAL}) over {ROUNDS} rounds")


if __name__ == "__main__":
    main()
