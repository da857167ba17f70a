import os
import threading
import time
import unittest

from standin import Engine


class FsServiceTest(unittest.TestCase):
    def setUp(self):
        self.e = Engine().start()
        self.addCleanup(self.e.stop)
        self.root = os.path.join(self.e.tmp, "Paper One")
        self.outside = os.path.join(self.e.tmp, "outside")
        os.makedirs(os.path.join(self.root, "sections"))
        os.makedirs(self.outside)
        with open(os.path.join(self.outside, "secret.txt"), "w") as f:
            f.write("secret")
        self.write_file("main.tex", "\\documentclass{article}\nHello World, hello world.\n")
        self.write_file("sections/intro.tex", "Intro: the word helloworld is not hello.\n")
        with open(os.path.join(self.root, "figure.pdf"), "wb") as f:
            f.write(b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n\x00\x01")
        os.symlink(self.outside, os.path.join(self.root, "escape-dir"))
        os.symlink(os.path.join(self.outside, "secret.txt"), os.path.join(self.root, "escape.txt"))
        self.opened = self.fs("authorize", root=self.root)

    def write_file(self, rel, text):
        with open(os.path.join(self.root, rel), "w", encoding="utf-8") as f:
            f.write(text)

    def fs(self, op, expect=200, **body):
        status, reply, _ = self.e.request("POST", f"/v1/fs/{op}", body, fs=True)
        self.assertEqual(status, expect, reply)
        return reply

    def test_authorize_describes_the_project(self):
        self.assertEqual(self.opened["root"], os.path.realpath(self.root))
        self.assertEqual(self.opened["name"], "Paper One")
        tree = self.opened["tree"]
        self.assertEqual([(n["path"], n["type"]) for n in tree],
                         [("sections", "dir"), ("figure.pdf", "file"), ("main.tex", "file")])
        self.assertEqual(tree[0]["children"][0], {"name": "intro.tex", "path": "sections/intro.tex",
                                                 "type": "file", "editable": True})
        self.assertFalse(tree[1]["editable"])
        self.assertEqual(self.fs("tree", root=self.root)["nodes"], tree)

        for root, expect in ((os.path.join(self.e.tmp, "missing"), 404), ("relative/path", 422),
                             (os.path.join(self.root, "main.tex"), 404)):
            with self.subTest(root=root):
                self.assertIsInstance(self.fs("authorize", expect, root=root)["detail"], str)

    def test_paths_are_confined_to_authorised_roots(self):
        cases = [
            ("../outside/secret.txt", 403),
            ("sections/../../outside/secret.txt", 403),
            (os.path.join(self.outside, "secret.txt"), 403),
            ("escape.txt", 403),  # a link inside the root that points outside it
            ("escape-dir/secret.txt", 403),
            ("missing.tex", 404),
            ("sections", 422),
            ("", 422),
        ]
        for rel, expect in cases:
            with self.subTest(rel=rel):
                reply = self.fs("read", expect, root=self.root, rel_path=rel)
                self.assertIsInstance(reply["detail"], str)
        for rel in ("escape-dir/new.txt", "../new.txt"):
            with self.subTest(write=rel):
                self.fs("write", 403, root=self.root, rel_path=rel, content="x")
        self.assertEqual(sorted(os.listdir(self.outside)), ["secret.txt"])
        self.assertEqual(self.fs("tree", 403, root=self.outside)["detail"], f"folder is not authorised: {self.outside}")
        # A folder inside an authorised root is served.
        self.assertEqual(self.fs("read", root=os.path.join(self.root, "sections"), rel_path="intro.tex")["content"],
                         "Intro: the word helloworld is not hello.\n")
        # Paths in the tree never lead out through links.
        paths = [n["path"] for n in self.fs("tree", root=self.root)["nodes"]]
        self.assertNotIn("escape.txt", paths)
        self.assertNotIn("escape-dir", paths)

    def test_hostile_paths_and_bodies_touch_nothing_outside(self):
        os.makedirs(os.path.join(self.e.tmp, "Paper One2"))
        os.symlink("loop-b", os.path.join(self.root, "loop-a"))
        os.symlink("loop-a", os.path.join(self.root, "loop-b"))
        os.symlink(os.path.join(self.outside, "nothing"), os.path.join(self.root, "dangling-out"))
        at_limit = "a/" * 2047 + "b.tex"  # 4099 bytes
        # (rel_path, status of a read, status of a write or materialize)
        cases = [
            ("../Paper One2/x.tex", 403, 403),
            ("x" * 4096, 404, 422),  # the longest path accepted, but too long a name for the disk
            ("x" * 4097, 422, 422),
            (at_limit, 422, 422),
            ("main\x00.tex", 422, 422),
            ("loop-a", 404, 403),  # nothing to read; never written through
            ("loop-a/x.tex", 404, 403),
            ("dangling-out", 403, 403),
            ("escape-dir/../escape-dir/secret.txt", 403, 403),
        ]
        for op in ("read", "write", "materialize"):
            for rel, read_status, write_status in cases:
                with self.subTest(op=op, rel=rel[:40]):
                    status, reply, _ = self.e.request("POST", f"/v1/fs/{op}",
                                                      {"root": self.root, "rel_path": rel, "content": "x"}, fs=True)
                    self.assertEqual(status, read_status if op == "read" else write_status, reply)
                    self.assertIsInstance(reply["detail"], str)
        for body in ({"root": self.root, "rel_path": 5, "content": "x"},
                     {"root": self.root, "rel_path": ["main.tex"], "content": "x"},
                     {"root": self.root, "rel_path": "main.tex", "content": None},
                     {"root": self.root, "rel_path": "main.tex", "content": {"text": "x"}},
                     {"root": 1, "rel_path": "main.tex", "content": "x"},
                     ["not", "an", "object"]):
            with self.subTest(body=body):
                status, reply, _ = self.e.request("POST", "/v1/fs/write", body, fs=True)
                self.assertEqual(status, 422, reply)
                self.assertIsInstance(reply["detail"], str)
        self.assertEqual(sorted(os.listdir(self.outside)), ["secret.txt"])
        self.assertEqual(os.listdir(os.path.join(self.e.tmp, "Paper One2")), [])
        with open(os.path.join(self.root, "main.tex"), encoding="utf-8") as f:
            self.assertNotEqual(f.read(), "x")

    def test_writes_never_go_through_a_link(self):
        os.symlink("main.tex", os.path.join(self.root, "alias.tex"))
        os.symlink("nowhere.tex", os.path.join(self.root, "dangling.tex"))
        os.symlink("loop.tex", os.path.join(self.root, "loop.tex"))
        os.symlink("sections", os.path.join(self.root, "linked-sections"))
        main = os.path.join(self.root, "main.tex")
        with open(main, encoding="utf-8") as f:
            before = f.read()
        for op in ("write", "materialize"):
            for rel in ("alias.tex", "dangling.tex", "loop.tex"):
                with self.subTest(op=op, rel=rel):
                    reply = self.fs(op, 403, root=self.root, rel_path=rel, content="changed")
                    self.assertIsInstance(reply["detail"], str)
        with open(main, encoding="utf-8") as f:
            self.assertEqual(f.read(), before)
        self.assertFalse(os.path.lexists(os.path.join(self.root, "nowhere.tex")))
        self.assertTrue(os.path.islink(os.path.join(self.root, "alias.tex")))
        # A folder link that stays inside the root leads to the real folder.
        self.fs("write", root=self.root, rel_path="linked-sections/more.tex", content="more")
        with open(os.path.join(self.root, "sections", "more.tex"), encoding="utf-8") as f:
            self.assertEqual(f.read(), "more")
        self.assertTrue(os.path.islink(os.path.join(self.root, "linked-sections")))
        # No temporary file is left behind by a refused or finished write.
        self.assertEqual([n for n in os.listdir(self.root) if n.startswith(".oskel-write-")], [])

    def test_a_folder_swapped_for_a_link_never_leads_outside(self):
        # A folder inside the root flips between itself and a link to an
        # outside folder holding files of the same names, while reads,
        # listings and searches run.
        os.makedirs(os.path.join(self.root, "zz"))
        with open(os.path.join(self.root, "zz", "inner.tex"), "w") as f:
            f.write("inside needle\n")
        with open(os.path.join(self.outside, "inner.tex"), "w") as f:
            f.write("OUTSIDE needle\n")
        zz = os.path.join(self.root, "zz")
        saved = os.path.join(self.root, "zz-saved")
        stop = threading.Event()

        def flip():
            while not stop.is_set():
                os.rename(zz, saved)
                os.symlink(self.outside, zz)
                time.sleep(0.0005)
                os.unlink(zz)
                os.rename(saved, zz)
                time.sleep(0.0005)

        flipper = threading.Thread(target=flip)
        flipper.start()
        seen = {"ok": 0}
        bad = []
        try:
            for _ in range(150):
                for op, body in (
                    ("read", {"rel_path": "zz/inner.tex"}),
                    ("search", {"query": "needle", "case_sensitive": False, "whole_word": False, "use_regex": False}),
                    ("tree", {}),
                ):
                    status, reply, _ = self.e.request("POST", f"/v1/fs/{op}", dict(body, root=self.root), fs=True)
                    text = str(reply)
                    if "OUTSIDE" in text or "secret" in text:
                        bad.append((op, status, text))
                    elif status == 200:
                        seen["ok"] += 1
                    elif status not in (403, 404) or "internal" in reply.get("detail", "") or "Errno" in text:
                        bad.append((op, status, text))
        finally:
            stop.set()
            flipper.join()
        self.assertEqual(bad, [])
        self.assertGreater(seen["ok"], 0)

    def test_write_materialize_and_read_round_trip(self):
        text = "\\section{Résumé}\nnouvelle ligne ✓\n"
        self.fs("write", root=self.root, rel_path="main.tex", content=text)
        self.assertEqual(self.fs("read", root=self.root, rel_path="main.tex")["content"], text)
        with open(os.path.join(self.root, "main.tex"), encoding="utf-8") as f:
            self.assertEqual(f.read(), text)
        self.fs("materialize", root=self.root, rel_path="chapters/new/part.tex", content="")
        self.assertEqual(self.fs("read", root=self.root, rel_path="chapters/new/part.tex")["content"], "")
        self.assertEqual(self.fs("read", 422, root=self.root, rel_path="figure.pdf")["detail"],
                         "file is not UTF-8 text: figure.pdf")

    def test_search_options(self):
        def search(query, cs=False, ww=False, rx=False):
            return self.fs("search", root=self.root, query=query, case_sensitive=cs, whole_word=ww, use_regex=rx)

        def spots(reply):
            return [(f["path"], m["line"], m["column"], m["end_column"]) for f in reply["files"] for m in f["matches"]]

        cases = [
            (("hello",), [("main.tex", 2, 0, 5), ("main.tex", 2, 13, 18), ("sections/intro.tex", 1, 16, 21),
                          ("sections/intro.tex", 1, 34, 39)]),
            (("hello", True), [("main.tex", 2, 13, 18), ("sections/intro.tex", 1, 16, 21),
                               ("sections/intro.tex", 1, 34, 39)]),
            (("hello", False, True), [("main.tex", 2, 0, 5), ("main.tex", 2, 13, 18),
                                      ("sections/intro.tex", 1, 34, 39)]),
            ((r"w\w+d", True, False, True), [("main.tex", 2, 19, 24), ("sections/intro.tex", 1, 11, 15),
                                             ("sections/intro.tex", 1, 21, 26)]),
            (("w.rld", True, False, False), []),
        ]
        for args, expected in cases:
            with self.subTest(args=args):
                reply = search(*args)
                self.assertEqual(spots(reply), expected)
                self.assertEqual(reply["total_matches"], len(expected))
                self.assertFalse(reply["truncated"])
                self.assertNotIn("error", reply)
        first = search("hello")["files"][0]["matches"][0]
        self.assertEqual(first["preview"], "Hello World, hello world.")

        bad = search("(unclosed", rx=True)
        self.assertEqual((bad["files"], bad["total_matches"]), ([], 0))
        self.assertTrue(bad["error"].startswith("invalid regular expression"))

        self.write_file("many.txt", "x\n" * 2500)
        many = search("x", cs=True)
        self.assertTrue(many["truncated"])
        self.assertEqual(many["total_matches"], sum(len(f["matches"]) for f in many["files"]))

    def test_names_that_are_not_utf8_are_listed_and_usable(self):
        raw_root = os.fsencode(self.root)
        with open(os.path.join(raw_root, b"caf\xe9.tex"), "wb") as f:
            f.write(b"latin-1 name")
        os.makedirs(os.path.join(raw_root, b"d\xffir"))
        with open(os.path.join(raw_root, b"d\xffir", b"inner.tex"), "wb") as f:
            f.write(b"inner hello")
        tree = self.fs("tree", root=self.root)["nodes"]
        by_path = {n["path"]: n for n in tree}
        self.assertEqual(by_path["caf\ufffd.tex"]["name"], "caf\ufffd.tex")
        self.assertEqual(by_path["d\ufffdir"]["children"][0]["path"], "d\ufffdir/inner.tex")
        self.assertEqual(self.fs("authorize", root=self.root)["tree"], tree)
        # The listed name reaches the real file, for reading, writing and search.
        self.assertEqual(self.fs("read", root=self.root, rel_path="caf\ufffd.tex")["content"], "latin-1 name")
        self.fs("write", root=self.root, rel_path="d\ufffdir/inner.tex", content="changed hello")
        with open(os.path.join(raw_root, b"d\xffir", b"inner.tex"), "rb") as f:
            self.assertEqual(f.read(), b"changed hello")
        self.assertFalse(os.path.exists(os.path.join(self.root, "d\ufffdir")))
        found = self.fs("search", root=self.root, query="changed", case_sensitive=False, whole_word=False,
                        use_regex=False)
        self.assertEqual([f["path"] for f in found["files"]], ["d\ufffdir/inner.tex"])
        # Two names listed alike are refused rather than guessed between.
        with open(os.path.join(raw_root, b"caf\xe8.tex"), "wb") as f:
            f.write(b"other")
        self.assertIsInstance(self.fs("read", 409, root=self.root, rel_path="caf\ufffd.tex")["detail"], str)
        # A root whose own name is not UTF-8 reaches the engine only as display text: refused.
        odd_root = os.path.join(os.fsencode(self.e.tmp), b"Paper \xff")
        os.makedirs(odd_root)
        self.fs("authorize", 404, root=os.fsdecode(odd_root).encode("utf-8", "surrogateescape").decode("utf-8", "replace"))

    def test_the_users_repository_folder_is_never_written(self):
        os.makedirs(os.path.join(self.root, ".git", "hooks"))
        with open(os.path.join(self.root, ".git", "config"), "w") as f:
            f.write("[core]\n")
        os.makedirs(os.path.join(self.root, "sub", ".GIT"))
        os.symlink(".git", os.path.join(self.root, "repo-link"))
        for op in ("write", "materialize"):
            for rel in (".git/config", ".git/hooks/pre-commit", "sub/.GIT/config", "repo-link/config", ".git",
                        "./.git/./config"):
                with self.subTest(op=op, rel=rel):
                    self.assertEqual(self.fs(op, 403, root=self.root, rel_path=rel, content="x")["detail"],
                                     "files inside a .git folder cannot be changed")
        with open(os.path.join(self.root, ".git", "config")) as f:
            self.assertEqual(f.read(), "[core]\n")
        self.assertEqual(os.listdir(os.path.join(self.root, ".git", "hooks")), [])
        # Reading stays possible, and a name that merely starts so is ordinary.
        self.assertEqual(self.fs("read", root=self.root, rel_path=".git/config")["content"], "[core]\n")
        self.fs("write", root=self.root, rel_path=".gitignore", content="*.aux\n")

    def test_authorised_roots_survive_a_restart(self):
        data_dir = self.e.data_dir
        self.e.stop(remove=False)
        again = Engine(data_dir=data_dir).start()
        self.addCleanup(again.stop)
        status, reply, _ = again.request("POST", "/v1/fs/read", {"root": self.root, "rel_path": "main.tex"}, fs=True)
        self.assertEqual(status, 200, reply)


if __name__ == "__main__":
    unittest.main()
