"""The headless command harness answers every line it reads, as the window
answers every request: lines that are not one valid JSON object get an error
reply, addressed to their id as far as it can be read."""

import unittest

from test_children import Harness, Sandbox

REFUSAL = "invalid command payload: expected a JSON object"


class HarnessLinesTest(unittest.TestCase):
    def test_every_line_gets_one_reply(self):
        harness = Harness(Sandbox())
        self.addCleanup(harness.cleanup)
        # The engine's first status may come before the harness says it is ready.
        first = harness.read()
        while "event" in first:
            first = harness.read()
        self.assertEqual(first, {"ready": True})
        lines = [
            (b'{"id": 1, "name": "project_default_base_dir", "args": {"x": "\xff"}}', 1),  # invalid UTF-8
            (b'{"id": 2, "name": "project_default_base_dir", "args": {"x": "\xc0\xaf"}}', 2),  # overlong
            (b'{"id": 3, "name": "project_default_base_dir", "args": {"x": "\\ud800"}}', 3),  # lone surrogate
            (b'{"id": 4, "name": "project_default_base_dir"}{"id": 5, "name": "project_default_base_dir"}', 4),
            (b'{"name": "project_default_base_dir", "id": "six", "args": {"x": "\\udc00"}}', "six"),
            (b"[1, 2]", None),
            (b"not json at all", None),
        ]
        for raw, _ in lines:
            harness.proc.stdin.write(raw + b"\n")
        harness.proc.stdin.write(b'{"id": 99, "name": "project_default_base_dir"}\n')
        harness.proc.stdin.flush()
        replies = []
        while True:
            msg = harness.read()
            if "event" in msg:
                continue
            replies.append(msg)
            if msg.get("id") == 99:
                break
        self.assertEqual([r["id"] for r in replies[:-1]], [want for _, want in lines])
        for reply in replies[:-1]:
            self.assertEqual((reply["ok"], reply["error"]), (False, REFUSAL))
        self.assertTrue(replies[-1]["ok"], replies[-1])


if __name__ == "__main__":
    unittest.main()
