#!/usr/bin/env python3
"""labd's HTTP routes on loopback: a route answers the pages of the schemes it names alone, so a
plain-HTTP route is never served on an https page, and a route of both schemes on either.

    labd_test.py LABD
"""

import http.client
import socket
import ssl
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

LABD = None
TIMEOUT = 5  # seconds for each request; labd answers at once


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Routes(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory()
        d = Path(cls.dir.name)
        subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                        "ec_paramgen_curve:P-256", "-nodes", "-keyout", str(d / "k.pem"),
                        "-out", str(d / "c.pem"), "-days", "1", "-subj", "/CN=localhost"],
                       check=True, capture_output=True, timeout=30)
        cls.http, cls.https = free_port(), free_port()
        (d / "labd.conf").write_text("\n".join([
            f"http 127.0.0.1 {cls.http}",
            f"https 127.0.0.1 {cls.https} {d / 'c.pem'} {d / 'k.pem'}",
            "route http * /filtered respond 403 - blocked",
            "route https * /secure respond 200 - secure",
            "route http%2Chttps * /both respond 200 - both",
            ""]))
        cls.log = open(d / "labd.log", "w+b")
        cls.labd = subprocess.Popen([LABD, str(d / "labd.conf")], stdout=subprocess.PIPE,
                                    stderr=cls.log)
        if cls.labd.stdout.readline() != b"ready\n":
            cls.tearDownClass()
            raise RuntimeError("labd did not start: " + (d / "labd.log").read_text())

    @classmethod
    def tearDownClass(cls):
        cls.labd.terminate()
        cls.labd.wait(timeout=TIMEOUT)
        cls.log.close()
        cls.dir.cleanup()

    def get(self, scheme, path):
        if scheme == "https":
            context = ssl.create_default_context(cafile=str(Path(self.dir.name) / "c.pem"))
            context.check_hostname = False
            conn = http.client.HTTPSConnection("127.0.0.1", self.https, timeout=TIMEOUT,
                                               context=context)
        else:
            conn = http.client.HTTPConnection("127.0.0.1", self.http, timeout=TIMEOUT)
        try:
            conn.request("GET", path, headers={"Host": "page.example"})
            r = conn.getresponse()
            return r.status, r.read().decode()
        finally:
            conn.close()

    def test_each_page_is_answered_by_the_routes_of_its_scheme(self):
        # (scheme, path, answer): a route of the other scheme alone leaves labd's 404.
        cases = [("http", "/filtered", (403, "blocked")),
                 ("https", "/filtered", (404, "not found")),
                 ("https", "/secure", (200, "secure")),
                 ("http", "/secure", (404, "not found")),
                 ("http", "/both", (200, "both")),
                 ("https", "/both", (200, "both"))]
        for scheme, path, answer in cases:
            with self.subTest(scheme=scheme, path=path):
                self.assertEqual(self.get(scheme, path), answer)

    def test_the_log_names_each_request_with_its_scheme_and_answer(self):
        self.get("https", "/filtered")
        self.log.flush()
        lines = Path(self.dir.name, "labd.log").read_text().splitlines()
        self.assertIn(f"https 127.0.0.1:{self.https} GET /filtered host page.example: respond 404",
                      lines)


if __name__ == "__main__":
    LABD = sys.argv.pop(1)
    unittest.main()
