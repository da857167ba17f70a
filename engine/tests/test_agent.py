"""The stand-in's agent as a test double: framing of the stream, permission waits and decisions,
interrupts of the right turn, deterministic answers, and workspace tools that never leave
their root."""

import http.client
import json
import os
import queue
import shutil
import tempfile
import threading
import time
import unittest

from standin import Engine


class Stream:
    """One agent turn read as it arrives: raw bytes and the parsed records, on a thread."""

    def __init__(self, engine, cid, body):
        self.raw = b""
        self.seen = []  # every record read so far, skipped ones included
        self.records = queue.Queue()
        self.done = threading.Event()
        self.conn = http.client.HTTPConnection("127.0.0.1", engine.port, timeout=30)
        self.conn.request("POST", f"/v1/agent/sessions/{cid}/messages", body=json.dumps(body).encode(),
                          headers={"Authorization": "Bearer " + engine.token, "Content-Type": "application/json",
                                   "Accept": "text/event-stream"})
        self.resp = self.conn.getresponse()
        self.status = self.resp.status
        threading.Thread(target=self._pump, daemon=True).start()

    def _pump(self):
        buffer = b""
        try:
            while True:
                chunk = self.resp.read1(65536)
                if not chunk:
                    break
                self.raw += chunk
                buffer += chunk
                while b"\n\n" in buffer:
                    record, buffer = buffer.split(b"\n\n", 1)
                    data = [l[5:].lstrip() for l in record.split(b"\n") if l.startswith(b"data:")]
                    if data:
                        try:
                            self.records.put(json.loads(b"\n".join(data)))
                        except ValueError:
                            self.records.put({"unparsed": b"\n".join(data).decode("utf-8", "replace")})
        except OSError:
            pass
        finally:
            self.done.set()
            self.records.put(None)

    def next_event(self, kind=None, timeout=10):
        """The next record (of `kind`, skipping others); None at the end of the stream."""
        deadline = time.monotonic() + timeout
        while True:
            record = self.records.get(timeout=max(0.01, deadline - time.monotonic()))
            if record is None:
                return None
            self.seen.append(record)
            if kind is None or record.get("event", {}).get("kind") == kind:
                return record

    def rest(self, timeout=10):
        """Every remaining record until the stream ends."""
        out = []
        while True:
            record = self.next_event(timeout=timeout)
            if record is None:
                return out
            out.append(record)

    def close(self):
        self.conn.close()


def kinds(records):
    return [r["event"]["kind"] for r in records if "event" in r]


class AgentTest(unittest.TestCase):
    script = None

    def setUp(self):
        self.script_dir = tempfile.mkdtemp(prefix="oskel-agent-script-")
        self.addCleanup(shutil.rmtree, self.script_dir, True)
        self.e = Engine({"OSKEL_STANDIN_AGENT_SCRIPT": os.path.join(self.script_dir, "script.json")}).start()
        self.addCleanup(self.e.stop)
        self.root = os.path.join(self.e.tmp, "Paper")
        self.outside = os.path.join(self.e.tmp, "outside")
        os.makedirs(os.path.join(self.root, "sections"))
        os.makedirs(self.outside)
        self.write("main.tex", "\\documentclass{article}\n\\section{Results}\nThe effect is small.\nThe effect is small.\n")
        with open(os.path.join(self.outside, "secret.txt"), "w") as f:
            f.write("secret\n")
        os.symlink(self.outside, os.path.join(self.root, "out-link"))
        self.e.ok("POST", "/v1/fs/authorize", {"root": self.root}, fs=True)
        self.streams = []

    def tearDown(self):
        for s in self.streams:
            s.close()

    def set_script(self, rules):
        with open(os.path.join(self.script_dir, "script.json"), "w") as f:
            json.dump({"rules": rules}, f)

    def write(self, rel, text):
        with open(os.path.join(self.root, rel), "w", encoding="utf-8") as f:
            f.write(text)

    def read(self, rel):
        with open(os.path.join(self.root, rel), encoding="utf-8") as f:
            return f.read()

    def turn(self, cid, prompt, workspace=True, **extra):
        self.e.ok("POST", "/v1/agent/sessions", {"conversationId": cid})
        body = {"provider": "codex", "prompt": prompt, "turnId": f"t-{time.monotonic_ns()}", **extra}
        if workspace:
            body["workingDirectory"] = self.root
        s = Stream(self.e, cid, body)
        s.turn_id = body["turnId"]
        self.streams.append(s)
        self.assertEqual(s.status, 200)
        return s

    def answer(self, cid, request_id, decision):
        return self.e.ok("POST", f"/v1/agent/sessions/{cid}/permissions/{request_id}", {"decision": decision})

    def outside_untouched(self):
        self.assertEqual(sorted(os.listdir(self.outside)), ["secret.txt"])
        with open(os.path.join(self.outside, "secret.txt")) as f:
            self.assertEqual(f.read(), "secret\n")

    # -- framing ---------------------------------------------------------------

    def test_scripted_bytes_go_out_exactly_and_events_are_framed(self):
        self.set_script([{"match": {"prompt_contains": "framing"}, "steps": [
            {"event": {"kind": "stream-message", "text": "é"}},
            {"raw": ": a comment\n\n"},
            {"raw": 'data: {"conversationId": "${conversationId}", "event": {"kind": "stream-'},
            {"sleep": 0.05},
            {"raw": 'message", "text": "split"}}\n\n'},
            {"raw": 'event: x\r\ndata: {"conversationId": "c", "event": {"kind": "done"}}\r\n\n'},
            {"raw": 'data: {"conversationId": "${conversationId}",\ndata:  "event": {"kind": "done"}}\n\n'},
            {"close": True},
        ]}])
        s = self.turn("chat-framing", "framing test", workspace=False)
        s.done.wait(10)
        expected = (
            'data: {"conversationId": "chat-framing", "turnId": "%s", "event": {"kind": "stream-message", "text": "é"}}\n\n'
            ": a comment\n\n"
            'data: {"conversationId": "chat-framing", "event": {"kind": "stream-message", "text": "split"}}\n\n'
            'event: x\r\ndata: {"conversationId": "c", "event": {"kind": "done"}}\r\n\n'
            'data: {"conversationId": "chat-framing",\ndata:  "event": {"kind": "done"}}\n\n' % s.turn_id
        ).encode("utf-8")
        # Closed by the script: the engine adds no "done" of its own.
        self.assertEqual(s.raw, expected)

    def test_invalid_events_are_sent_as_scripted_and_a_script_without_an_end_gets_done(self):
        self.set_script([{"match": {"prompt_contains": "invalid"}, "steps": [
            {"event": {"kind": "stream-message", "text": "a", "node": "extra"}},
            {"envelope": {"conversationId": "${conversationId}", "turnId": None, "event": {"kind": "done"}}},
            {"text": "hello world", "chunks": 3},
        ]}])
        records = self.turn("chat-invalid", "invalid please", workspace=False).rest()
        self.assertEqual(records[0]["event"], {"kind": "stream-message", "text": "a", "node": "extra"})
        self.assertIsNone(records[1]["turnId"])
        self.assertEqual([r["event"].get("text") for r in records[2:5]], ["hell", "o wo", "rld"])
        self.assertEqual(kinds(records[5:]), ["done"])

    # -- permissions -----------------------------------------------------------

    def edit_script(self, old="The effect is small.\n", occurrence=1):
        return [{"match": {"prompt_contains": "edit"}, "steps": [
            {"tool": "apply_workspace_edit", "args": {"rel_path": "main.tex",
                                                      "edits": [{"old_text": old, "new_text": "The effect is large.\n",
                                                                 "occurrence": occurrence}]}},
            {"final": "edited"},
        ]}]

    def test_a_write_waits_for_the_decision_and_follows_it(self):
        before = self.read("main.tex")
        for decision, changed in (("allow", True), ("deny", False)):
            with self.subTest(decision=decision):
                self.write("main.tex", before)
                mtime = os.stat(os.path.join(self.root, "main.tex")).st_mtime_ns
                self.set_script(self.edit_script())
                s = self.turn(f"chat-perm-{decision}", "please edit")
                request = s.next_event("permission-request")["event"]
                self.assertEqual(request["scope"], {"kind": "workspace-file-write", "root": os.path.realpath(self.root), "path": "main.tex"})
                self.assertEqual((request["diff"]["addedLines"], request["diff"]["removedLines"], request["diff"]["truncated"]), (1, 1, False))
                self.assertIn("\n-The effect is small.\n", request["diff"]["unified"])
                self.assertIn("\n+The effect is large.\n", request["diff"]["unified"])
                time.sleep(0.3)  # the turn really waits: nothing written, nothing streamed
                self.assertEqual(os.stat(os.path.join(self.root, "main.tex")).st_mtime_ns, mtime)
                self.assertTrue(s.records.empty())
                self.assertEqual(self.answer(f"chat-perm-{decision}", request["id"], decision)["handled"], True)
                # A second answer finds nothing waiting.
                self.assertEqual(self.answer(f"chat-perm-{decision}", request["id"], "allow")["handled"], False)
                rest = s.rest()
                result = next(r["event"] for r in rest if r["event"]["kind"] == "tool-result")
                write = next(r["event"]["data"] for r in rest if r["event"]["kind"] == "activity")
                self.assertEqual(result["isError"], not changed)
                self.assertEqual(write["result"], "written" if changed else "denied")
                if changed:
                    self.assertEqual(self.read("main.tex"), before.replace("The effect is small.\n", "The effect is large.\n", 1))
                else:
                    self.assertEqual(os.stat(os.path.join(self.root, "main.tex")).st_mtime_ns, mtime)
                self.assertEqual(kinds(rest)[-1], "done")

    def test_always_allow_covers_that_file_in_that_conversation_only(self):
        self.set_script(self.edit_script())
        s = self.turn("chat-always", "edit one")
        request = s.next_event("permission-request")["event"]
        self.answer("chat-always", request["id"], "always-allow")
        s.rest()
        self.write("main.tex", "The effect is small.\n")
        second = self.turn("chat-always", "edit two").rest()
        self.assertNotIn("permission-request", kinds(second))
        self.assertEqual(self.read("main.tex"), "The effect is large.\n")
        self.write("main.tex", "The effect is small.\n")
        other = self.turn("chat-other", "edit three")
        self.assertIsNotNone(other.next_event("permission-request"))
        self.e.ok("POST", "/v1/agent/sessions/chat-other/interrupt", {})
        other.rest()
        self.assertEqual(self.read("main.tex"), "The effect is small.\n")

    def test_a_change_on_disk_while_waiting_is_not_overwritten(self):
        self.set_script(self.edit_script())
        s = self.turn("chat-race", "edit now")
        request = s.next_event("permission-request")["event"]
        self.write("main.tex", "The user saved this meanwhile.\nThe effect is small.\n")
        self.answer("chat-race", request["id"], "allow")
        result = next(r["event"] for r in s.rest() if r["event"]["kind"] == "tool-result")
        self.assertTrue(result["isError"])
        self.assertIn("changed while the edit waited", result["result"]["error"])
        self.assertEqual(self.read("main.tex"), "The user saved this meanwhile.\nThe effect is small.\n")

    # -- interrupts ------------------------------------------------------------

    def test_an_interrupt_stops_the_running_turn_and_never_the_next(self):
        self.set_script([{"match": {"prompt_contains": "slow"}, "steps": [{"text": "a b c d e f", "delay": 0.5}]}])
        s = self.turn("chat-stop", "slow one", workspace=False)
        s.next_event("stream-message")
        self.assertTrue(self.e.ok("POST", "/v1/agent/sessions/chat-stop/interrupt", {})["interrupted"])
        rest = s.rest()
        self.assertEqual(rest[-1]["event"], {"kind": "error", "message": "turn interrupted"})
        # A late interrupt, with no turn running, is a no-op...
        self.assertFalse(self.e.ok("POST", "/v1/agent/sessions/chat-stop/interrupt", {})["interrupted"])
        # ...and the next turn runs to its end.
        self.set_script([{"match": {"prompt_contains": "slow"}, "steps": [{"text": "x y", "delay": 0.2}]}])
        self.assertEqual(kinds(self.turn("chat-stop", "slow two", workspace=False).rest()), ["stream-message", "stream-message", "done"])
        # An interrupt of another conversation leaves this one alone.
        s = self.turn("chat-stop", "slow three", workspace=False)
        self.e.ok("POST", "/v1/agent/sessions/chat-elsewhere/interrupt", {})
        self.assertEqual(kinds(s.rest())[-1], "done")

    def test_an_interrupt_while_a_permission_waits_denies_it(self):
        self.set_script(self.edit_script())
        before = self.read("main.tex")
        s = self.turn("chat-stop-perm", "edit it")
        request = s.next_event("permission-request")["event"]
        self.e.ok("POST", "/v1/agent/sessions/chat-stop-perm/interrupt", {})
        s.rest()
        self.assertEqual(self.answer("chat-stop-perm", request["id"], "allow")["handled"], False)
        self.assertEqual(self.read("main.tex"), before)

    # -- hostile tool calls ----------------------------------------------------

    def test_hostile_tool_calls_fail_and_touch_nothing_outside_the_root(self):
        attachment = os.path.join(self.e.tmp, "figure.png")
        with open(attachment, "wb") as f:
            f.write(b"\x89PNG\r\n")
        long_name = "a" * 5000
        cases = [
            ("read_workspace_file", {"rel_path": "../outside/secret.txt"}, "escapes"),
            ("read_workspace_file", {"rel_path": os.path.join(self.outside, "secret.txt")}, "escapes"),
            ("read_workspace_file", {"rel_path": "out-link/secret.txt"}, "escapes"),
            ("write_workspace_file", {"rel_path": "out-link/new.txt", "content": "x"}, "escapes"),
            ("create_workspace_file", {"rel_path": "out-link/new.txt", "content": "x"}, "escapes"),
            ("create_workspace_file", {"rel_path": "bad\u0000name.tex", "content": "x"}, "NUL"),
            ("create_workspace_file", {"rel_path": long_name, "content": "x"}, "too long"),
            ("create_workspace_file", {"rel_path": "main.tex", "content": "x"}, "already exists"),
            ("apply_workspace_edit", {"rel_path": "main.tex", "expected_sha256": "0" * 64,
                                      "edits": [{"old_text": "small", "new_text": "big", "occurrence": 1}]}, "changed since"),
            ("apply_workspace_edit", {"rel_path": "main.tex", "edits": [{"old_text": "The effect is small.", "new_text": "x"}]}, "occurs 2 times"),
            ("import_workspace_attachment", {"rel_path": "fig.png", "source_path": os.path.join(self.outside, "secret.txt")}, "not an attachment"),
            ("import_workspace_attachment", {"rel_path": "../fig.png", "source_path": attachment}, "escapes"),
            ("read_workspace_file", {"root": self.outside, "rel_path": "secret.txt"}, "not authorised"),
        ]
        before = self.read("main.tex")
        for tool, args, reason in cases:
            with self.subTest(tool=tool, args=args):
                self.set_script([{"match": {"prompt_contains": "hostile"}, "steps": [{"tool": tool, "args": args}]}])
                records = self.turn(f"chat-hostile-{time.monotonic_ns()}", "hostile call", attachments=[attachment]).rest()
                self.assertNotIn("permission-request", kinds(records))
                result = next(r["event"] for r in records if r["event"]["kind"] == "tool-result")
                self.assertTrue(result["isError"])
                self.assertIn(reason, result["result"]["error"])
                self.outside_untouched()
        self.assertEqual(self.read("main.tex"), before)
        self.assertEqual(sorted(os.listdir(self.root)), ["main.tex", "out-link", "sections"])

    def test_create_and_import_write_new_files_only_after_allow(self):
        attachment = os.path.join(self.e.tmp, "figure.png")
        with open(attachment, "wb") as f:
            f.write(b"\x89PNG\r\n\x00binary")
        self.set_script([{"match": {"prompt_contains": "new files"}, "steps": [
            {"tool": "create_workspace_file", "args": {"rel_path": "sections/new.tex", "content": "New section.\n"}},
            {"tool": "import_workspace_attachment", "args": {"rel_path": "figures/figure.png", "source_path": attachment}},
        ]}])
        s = self.turn("chat-new", "new files", attachments=[attachment])
        for expected_kind in ("workspace-file-create", "workspace-file-import"):
            request = s.next_event("permission-request")["event"]
            self.assertEqual(request["scope"]["kind"], expected_kind)
            self.answer("chat-new", request["id"], "allow")
        s.rest()
        writes = [r["event"]["data"]["result"] for r in s.seen if r["event"]["kind"] == "activity"]
        self.assertEqual(writes, ["created", "imported"])
        self.assertEqual(self.read("sections/new.tex"), "New section.\n")
        with open(os.path.join(self.root, "figures", "figure.png"), "rb") as f:
            self.assertEqual(f.read(), b"\x89PNG\r\n\x00binary")

    # -- deterministic answers, crashes ----------------------------------------

    def test_without_a_script_answers_are_deterministic(self):
        title = self.turn("title-1", "Give a SHORT title\n\nUser: how large is the effect size here\n\nAssistant: big", workspace=False).rest()
        self.assertEqual(title[-2]["event"], {"kind": "final-message", "text": "How Large Is The"})

        grounded = ("You are answering a researcher's question using ONLY the numbered evidence passages below,\n"
                    "retrieved from their manuscript's reference PDFs.\n\nRules:\n\nQuestion: what?\n\nEvidence:\n"
                    "[e1] smith2020, p. 3\nEffects were small. More text.\n[e2] Jones paper\nEffects were large.")
        final = [r for r in self.turn("chat-grounded", grounded, workspace=False).rest() if r["event"]["kind"] == "final-message"][0]
        self.assertEqual(final["event"]["text"], "smith2020 reports: Effects were small. [^e1]\n\nJones paper reports: Effects were large. [^e2]")

        records = self.turn("chat-ws", "<workspace_context>\nctx\n</workspace_context>\n\nWhat is this?").rest()
        start = next(r["event"] for r in records if r["event"]["kind"] == "tool-use-start")
        self.assertEqual((start["tool"], start["args"]["rel_path"]), ("read_workspace_file", "main.tex"))
        result = next(r["event"] for r in records if r["event"]["kind"] == "tool-result")
        self.assertEqual((result["result"]["start_line"], result["result"]["end_line"]), (1, 4))
        self.assertIn("[main.tex](oskel://workspace-file/main.tex): 4 lines", records[-2]["event"]["text"])

        transcript = self.e.ok("GET", "/v1/agent/conversations/chat-ws/transcript")["messages"]
        self.assertEqual([m["role"] for m in transcript], ["user", "assistant"])
        self.assertTrue(transcript[0]["text"].startswith("<workspace_context>"))

    def test_renaming_an_older_chat_keeps_its_age_and_place(self):
        for cid in ("chat-older", "chat-newer"):
            self.turn(cid, f"hello from {cid}", workspace=False).rest()
            time.sleep(0.01)
        before = {c["id"]: c for c in self.e.ok("GET", "/v1/agent/conversations")["conversations"]}
        self.assertIn(self.e.request("PUT", "/v1/agent/conversations/chat-older/title", {"title": "My own name", "custom": True})[0], (200, 204))
        after = self.e.ok("GET", "/v1/agent/conversations")["conversations"]
        self.assertEqual([c["id"] for c in after if c["id"] in before], ["chat-newer", "chat-older"])
        older = next(c for c in after if c["id"] == "chat-older")
        self.assertEqual((older["title"], older["titleCustom"], older["updatedAt"]), ("My own name", True, before["chat-older"]["updatedAt"]))
        # An automatic title comes with a turn: it counts as that turn's moment.
        self.assertIn(self.e.request("PUT", "/v1/agent/conversations/chat-older/title", {"title": "Auto", "custom": False})[0], (200, 204))
        self.assertEqual(self.e.ok("GET", "/v1/agent/conversations")["conversations"][0]["id"], "chat-older")

    def test_a_chat_being_answered_is_listed_first_and_as_used_now(self):
        self.set_script([{"match": {"prompt_contains": "slowly"}, "steps": [{"text": "one ", "delay": 0.2}, {"sleep": 2}, {"text": "two"}]}])
        for cid in ("chat-older", "chat-newer"):
            self.turn(cid, f"hello from {cid}", workspace=False).rest()
            time.sleep(0.01)
        before = {c["id"]: c["updatedAt"] for c in self.e.ok("GET", "/v1/agent/conversations")["conversations"]}
        time.sleep(0.01)
        s = self.turn("chat-older", "answer slowly", workspace=False)
        self.assertIsNotNone(s.next_event("stream-message"))
        during = self.e.ok("GET", "/v1/agent/conversations")["conversations"]
        self.assertFalse(s.done.is_set(), "the answer is still coming")
        self.assertEqual([c["id"] for c in during if c["id"] in before], ["chat-older", "chat-newer"])
        self.assertGreater(during[0]["updatedAt"], before["chat-newer"])
        s.rest()

    def test_a_crash_mid_stream_ends_the_stream_without_done(self):
        self.set_script([{"match": {"prompt_contains": "crash"}, "steps": [{"text": "partial answer"}, {"crash": True}]}])
        records = self.turn("chat-crash", "crash now", workspace=False).rest()
        self.assertEqual(kinds(records), ["stream-message", "stream-message"])
        self.e.proc.wait(10)
        self.assertEqual(self.e.proc.returncode, 3)


class ProviderStatusTest(unittest.TestCase):
    """The providers' sign-in state as the front end reads it, with and without the switch."""

    def statuses(self, env):
        e = Engine(env).start()
        try:
            return e.ok("GET", "/v1/agent/providers"), e.ok("POST", "/v1/agent/probe", {"provider": "claude"})
        finally:
            e.stop()

    def test_signed_out_switch(self):
        cases = [
            ({}, True, "ready"),
            ({"OSKEL_STANDIN_AGENT_SIGNED_OUT": "0"}, True, "ready"),
            ({"OSKEL_STANDIN_AGENT_SIGNED_OUT": "1"}, False, "not-authenticated"),
        ]
        for env, authenticated, status in cases:
            with self.subTest(env=env):
                listed, probed = self.statuses(env)
                self.assertEqual([p["id"] for p in listed], ["codex", "claude"])
                self.assertEqual([p["id"] for p in probed], ["claude"])
                for p in listed + probed:
                    self.assertIs(p["installed"], True)
                    self.assertIs(p["authenticated"], authenticated)
                    self.assertEqual(p["status"], status)
                if not authenticated:
                    self.assertNotIn("detail", listed[0])


if __name__ == "__main__":
    unittest.main()
