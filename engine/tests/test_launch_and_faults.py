import hashlib
import http.client
import json
import os
import socket
import stat
import time
import unittest

from standin import PREFIX, Engine


class LaunchTest(unittest.TestCase):
    def test_both_launch_forms_handshake_and_check_tokens(self):
        for executable in (False, True):
            with self.subTest(executable=executable):
                e = Engine(executable=executable).start()
                try:
                    self.assertTrue(1 <= e.port <= 65535)
                    status, body, _ = e.request("GET", "/health", token=False)
                    self.assertEqual((status, body["ready"]), (200, True))
                    for token, expected in ((False, 401), ("wrong", 401), (True, 200)):
                        self.assertEqual(e.request("GET", "/v1/capabilities", token=token)[0], expected)
                    # The fs token guards the file service, the bearer token alone is not enough.
                    for fs, expected in ((False, 403), ("wrong", 403)):
                        status, body, _ = e.request("POST", "/v1/fs/tree", {"root": e.tmp}, fs=fs)
                        self.assertEqual(status, expected)
                        self.assertIsInstance(body["detail"], str)
                finally:
                    e.stop()

    def test_cors_preflight_and_request_log(self):
        e = Engine().start()
        try:
            pre = {"Access-Control-Request-Method": "POST", "Access-Control-Request-Headers": "authorization,content-type"}
            for origin, allowed in (("oskel://localhost", True), ("http://127.0.0.1:5173", True),
                                    ("http://localhost:4000", True), ("https://evil.example", False)):
                status, _, headers = e.request("OPTIONS", "/v1/references", token=False,
                                               headers={"Origin": origin, **pre})
                if allowed:
                    self.assertEqual(status, 200)
                    self.assertEqual(headers["Content-Length"], "0")
                    self.assertEqual(headers["Access-Control-Allow-Origin"], origin)
                    self.assertIn("Authorization", headers["Access-Control-Allow-Headers"])
                    self.assertIn("PATCH", headers["Access-Control-Allow-Methods"])
                else:
                    self.assertEqual(status, 403)
                    self.assertNotIn("Access-Control-Allow-Origin", headers)
            _, _, headers = e.request("GET", "/v1/references", headers={"Origin": "oskel://localhost"})
            self.assertEqual(headers["Access-Control-Allow-Origin"], "oskel://localhost")

            e.request("POST", "/v1/translations/text", {"text": "a", "target_lang": "ko"}, headers={"X-Probe": "1"})
            last = e.logged()[-1]
            self.assertEqual((last["method"], last["path"]), ("POST", "/v1/translations/text"))
            self.assertEqual(json.loads(last["body"]), {"text": "a", "target_lang": "ko"})
            self.assertEqual(last["headers"]["X-Probe"], "1")
            # Tokens are logged as fingerprints only, in a file no one else may read.
            fingerprint = "redacted:sha256:" + hashlib.sha256(e.token.encode()).hexdigest()[:12]
            self.assertEqual(last["headers"]["Authorization"], "Bearer " + fingerprint)
            e.request("POST", "/v1/fs/tree", {"root": "/"}, fs=True)
            logged = e.logged()[-1]["headers"]
            self.assertEqual(logged["X-KIVO-Fs-Token"], "redacted:sha256:" + hashlib.sha256(e.fs_token.encode()).hexdigest()[:12])
            with open(e.request_log, encoding="utf-8") as f:
                text = f.read()
            self.assertNotIn(e.token, text)
            self.assertNotIn(e.fs_token, text)
            self.assertEqual(stat.S_IMODE(os.stat(e.request_log).st_mode), 0o600)

            # A preflight keeps its connection: the request it clears goes over the same one.
            conn = http.client.HTTPConnection("127.0.0.1", e.port, timeout=10)
            try:
                conn.request("OPTIONS", "/v1/reviews/r1/papers", headers={"Origin": "oskel://localhost", **pre})
                reply = conn.getresponse()
                reply.read()
                self.assertEqual((reply.status, reply.getheader("Content-Length"), reply.will_close), (200, "0", False))
                conn.request("GET", "/v1/reviews", headers={"Authorization": "Bearer " + e.token})
                conn.getresponse().read()
            finally:
                conn.close()
            e.request("GET", "/v1/reviews")
            kept, cleared, other = (entry["connection"] for entry in e.logged()[-3:])
            self.assertEqual(kept, cleared)
            self.assertNotEqual(cleared, other)
        finally:
            e.stop()

    def test_unknown_route_and_bad_body_answer_with_detail(self):
        e = Engine().start()
        try:
            cases = [
                ("GET", "/v1/nope", None, None, 404),
                ("DELETE", "/v1/capabilities", None, None, 405),
                ("POST", "/v1/references", None, b"{not json", 400),
                ("POST", "/v1/references", {"authors": []}, None, 422),
                ("POST", "/v1/manuscripts", {"title": "T", "deadline": "next week"}, None, 422),
            ]
            for method, path, body, raw, expected in cases:
                with self.subTest(path=path, expected=expected):
                    status, reply, _ = e.request(method, path, body, raw=raw)
                    self.assertEqual(status, expected)
                    self.assertIsInstance(reply["detail"], str)
        finally:
            e.stop()


class KeptAliveConnectionTest(unittest.TestCase):
    def test_each_reply_arrives_whole_on_one_connection(self):
        # A reply written in two parts with Nagle's algorithm on waits for the
        # peer's delayed acknowledgement before its second part: on a reused
        # connection every request then takes about 40 ms. Whole replies in
        # one piece show they leave in one write without that wait.
        e = Engine().start()
        self.addCleanup(e.stop)
        request = ("GET /v1/capabilities HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                   "Authorization: Bearer " + e.token + "\r\n\r\n").encode()
        with socket.create_connection(("127.0.0.1", e.port), timeout=10) as conn:
            for i in range(20):
                conn.sendall(request)
                data = conn.recv(1 << 20)
                head, _, body = data.partition(b"\r\n\r\n")
                lines = head.decode().split("\r\n")
                self.assertEqual(lines[0], "HTTP/1.1 200 OK", data)
                length = next(int(l.split(":", 1)[1]) for l in lines if l.lower().startswith("content-length:"))
                self.assertGreater(length, 0)
                self.assertEqual(len(body), length, f"reply {i} came in pieces: {data!r}")
                self.assertIsInstance(json.loads(body), dict)


class FaultSwitchTest(unittest.TestCase):
    def start(self, env):
        e = Engine(extra_env=env)
        self.addCleanup(e.stop)
        return e

    def test_handshake_faults(self):
        cases = {
            "bad-port": lambda rest: json.loads(rest)["port"] > 65535,
            "string-port": lambda rest: isinstance(json.loads(rest)["port"], str),
            "fraction-port": lambda rest: '.0' in rest,
            "no-port": lambda rest: json.loads(rest) == {},
            "malformed": lambda rest: _not_json(rest),
        }
        for mode, check in cases.items():
            with self.subTest(mode=mode):
                e = self.start({"OSKEL_STANDIN_HANDSHAKE": mode})
                line = _first_handshake(e)
                self.assertTrue(check(line[len(PREFIX):]), line)

    def test_no_handshake_and_delayed_handshake(self):
        e = self.start({"OSKEL_STANDIN_NO_HANDSHAKE": "1"})
        with self.assertRaises(Exception):
            _first_handshake(e, timeout=1.5)
        self.assertIsNone(e.proc.poll())

        e = self.start({"OSKEL_STANDIN_HANDSHAKE_DELAY": "1.0"})
        began = time.monotonic()
        e.wait_handshake()
        self.assertGreaterEqual(time.monotonic() - began, 1.0)

    def test_exit_at_start(self):
        e = self.start({"OSKEL_STANDIN_EXIT_AT_START": "7"})
        self.assertEqual(e.proc.wait(10), 7)

    def test_health_warming_then_ready_and_failing_health(self):
        e = self.start({"OSKEL_STANDIN_WARMING_SECONDS": "1.5"}).start()
        self.assertEqual(e.request("GET", "/health", token=False)[1]["ready"], False)
        time.sleep(1.6)
        self.assertEqual(e.request("GET", "/health", token=False)[1]["ready"], True)

        e = self.start({"OSKEL_STANDIN_HEALTH": "status:503"}).start()
        self.assertEqual(e.request("GET", "/health", token=False)[0], 503)

        # Ready first, then the connection is dropped without an answer.
        e = self.start({"OSKEL_STANDIN_HEALTH_FAIL_AFTER": "1"}).start()
        self.assertEqual(e.request("GET", "/health", token=False)[0], 200)
        time.sleep(1.1)
        with self.assertRaises(Exception):
            e.request("GET", "/health", token=False, timeout=3)

    def test_capabilities_refuse_token(self):
        e = self.start({"OSKEL_STANDIN_CAPABILITIES_STATUS": "403"}).start()
        self.assertEqual(e.request("GET", "/v1/capabilities")[0], 403)
        self.assertEqual(e.request("GET", "/v1/references")[0], 200)

    def test_crash_after_requests_and_on_route(self):
        e = self.start({"OSKEL_STANDIN_CRASH_AFTER_REQUESTS": "2", "OSKEL_STANDIN_CRASH_STATUS": "5"}).start()
        self.assertEqual(e.request("GET", "/health", token=False)[0], 200)
        self.assertEqual(e.request("GET", "/health", token=False)[0], 200)
        self.assertEqual(e.proc.wait(5), 5)

        e = self.start({"OSKEL_STANDIN_CRASH_ON": "/v1/fs/read"}).start()
        self.assertEqual(e.request("GET", "/v1/references")[0], 200)
        with self.assertRaises(Exception):
            e.request("POST", "/v1/fs/read", {"root": "/", "rel_path": "x"}, fs=True)
        self.assertEqual(e.proc.wait(5), 3)

        # A method narrows the switch: reading a route survives, writing to it ends the engine.
        e = self.start({"OSKEL_STANDIN_CRASH_ON": "POST /v1/papers/*"}).start()
        self.assertEqual(e.request("GET", "/v1/papers/W1/user-annotations")[0], 200)
        with self.assertRaises(Exception):
            e.request("POST", "/v1/papers/W1/user-annotations", {"page_no": 1})
        self.assertEqual(e.proc.wait(5), 3)

    def test_route_errors_and_delay(self):
        e = self.start({
            "OSKEL_STANDIN_ROUTE_ERROR": "POST /v1/fs/read=404:no such thing;/v1/references=422:body:{\"detail\":[1]}"
                                        ";/v1/manuscripts=500;/v1/reviews=200:body:not json;/v1/venues/*=409:",
            "OSKEL_STANDIN_ROUTE_DELAY": "GET /v1/jobs/*=1.0",
        }).start()
        self.assertEqual(e.request("POST", "/v1/fs/read", {}, fs=True)[:2], (404, {"detail": "no such thing"}))
        self.assertEqual(e.request("GET", "/v1/references")[:2], (422, {"detail": [1]}))
        self.assertEqual(e.request("GET", "/v1/manuscripts")[:2], (500, b"stand-in fault"))
        self.assertEqual(e.request("GET", "/v1/reviews")[:2], (200, b"not json"))
        self.assertEqual(e.request("GET", "/v1/venues/facets")[:2], (409, {"detail": ""}))
        # Tokens are still checked before a fault applies.
        self.assertEqual(e.request("GET", "/v1/manuscripts", token=False)[0], 401)
        began = time.monotonic()
        self.assertEqual(e.request("GET", "/v1/jobs/none")[0], 404)
        self.assertGreaterEqual(time.monotonic() - began, 1.0)


def _first_handshake(e, timeout=10):
    deadline = time.monotonic() + timeout
    while True:
        line = e.read_line(max(0.01, deadline - time.monotonic()))
        if line is None:
            raise AssertionError("no handshake")
        if line.startswith(PREFIX):
            return line


def _not_json(text):
    try:
        json.loads(text)
        return False
    except ValueError:
        return True


if __name__ == "__main__":
    unittest.main()
