#!/usr/bin/env python3
"""Checks of the lab's own logic that need no namespaces: how a report is held against the
expected lines and what a failure says, and how a scenario's cases add up to its verdict."""

import json
import sys
import tempfile
import unittest
from pathlib import Path
from unittest import mock

sys.path.insert(0, str(Path(__file__).resolve().parent))
from labkit import checks, netns, report_line, requests, runner, world  # noqa: E402
from labkit.labd_config import labd_config  # noqa: E402
from labkit import expect as matching  # noqa: E402
from labkit.config import Lab  # noqa: E402
from labkit.errors import Failure, LabError  # noqa: E402

SUBST = {**matching.PLACEHOLDERS, "DIR": ".*"}

REPORT = [
    "    0.000 BEGIN (version 1.0.9 2021-02-25)",
    "    0.000 ",
    "    0.100 API CONNECTION: api.lumivane.com",
    "    0.101   servers: 203.0.113.99",
    "    0.102     TCP connect 203.0.113.99:443: [OK]",
    "    0.103 ",
    "    0.200 END",
    "",
    "Press enter to exit",
]


def difference(expect):
    expected = matching.parse_expected("\n".join(expect) + "\n", SUBST)
    actual = [report_line.split(line) for line in REPORT]
    diff = matching.first_difference(expected, actual)
    message = None if diff is None else matching.describe_difference(diff, expected, REPORT)
    return matching.match_lines(expected, actual), message


class Matching(unittest.TestCase):
    def test_a_failure_names_the_expected_line_as_written_and_the_report_line(self):
        # (expected lines, index match_lines gives, lines the message must hold)
        cases = [
            (["...", "@ API CONNECTION: api.lumivane.com", "@   servers: 203.0.113.41", "..."],
             2, ["expected line 3: '@   servers: 203.0.113.41'",
                 "report line 4: '    0.101   servers: 203.0.113.99'"]),
            # A separator is shown as the scenario writes it, not as an empty pattern.
            (["@ BEGIN (version 1.0.9 2021-02-25)", "@", "@", "..."],
             2, ["expected line 3: '@'",
                 "report line 3: '    0.100 API CONNECTION: api.lumivane.com'"]),
            # After "...": the span it was looked for in, and the closest line there.
            (["...", "@     TCP connect 203.0.113.41:443: {ERR}", "..."],
             1, ["expected line 2: '@     TCP connect 203.0.113.41:443: {ERR}'",
                 "no report line from line 1 to the report's end matches it",
                 "closest, report line 5: '    0.102     TCP connect 203.0.113.99:443: [OK]'"]),
            (["...", "Press enter to exit", "Output written to {LOGNAME}"],
             2, ["expected line 3: 'Output written to {LOGNAME}'",
                 "the report ends after line 9"]),
            (["@ BEGIN (version 1.0.9 2021-02-25)", "@", "@ API CONNECTION: api.lumivane.com"],
             3, ["line 4 comes after the last expected line",
                 "report line 4: '    0.101   servers: 203.0.113.99'"]),
            # A plain line never matches a stamped one.
            (["@ BEGIN (version 1.0.9 2021-02-25)", "...", "@ Press enter to exit"],
             2, ["expected line 3: '@ Press enter to exit'"]),
        ]
        for expect, index, parts in cases:
            with self.subTest(expect=expect):
                got_index, message = difference(expect)
                self.assertEqual(got_index, index)
                for part in parts:
                    self.assertIn(part, message)

    def test_a_matching_report_has_no_difference(self):
        for expect in (["...", "@   servers: 203.0.113.99", "@     TCP connect {ANY}: [OK]", "@",
                        "..."],
                       ["@ BEGIN (version 1.0.9 2021-02-25)", "...", "", "Press enter to exit"]):
            with self.subTest(expect=expect):
                self.assertEqual(difference(expect), (None, None))


class Cases(unittest.TestCase):
    """run_scenario over a scenario of three cases whose runs give the verdicts asked for."""

    def verdict(self, outcomes):
        with tempfile.TemporaryDirectory() as d:
            Path(d, "s.json").write_text(json.dumps(
                {"expect": ["..."], "cases": [{"name": f"c{k}"} for k in range(len(outcomes))]}))
            ran = []

            def run_case(lab, label, scn, work):
                ran.append(scn["name"])
                outcome = outcomes[len(ran) - 1]
                if outcome == "fail":
                    raise Failure(f"{scn['name']} failed")
                return outcome, f"{scn['name']} {outcome}"

            lab = Lab(binary="nc", labd="labd", probes=None, scenario_dir=Path(d))
            with mock.patch.object(runner, "run_case", run_case):
                try:
                    result = runner.run_scenario(lab, "s", Path(d))
                except Failure as e:
                    result = ("fail", str(e))
            self.assertEqual(ran, [f"c{k}" for k in range(len(outcomes))])
            return result

    def test_a_skipped_case_keeps_the_failures_of_the_others(self):
        verdict, why = self.verdict(["fail", "skip", "pass"])
        self.assertEqual(verdict, "fail")
        self.assertIn("case c0: c0 failed", why)
        self.assertIn("skipped case c1: c1 skip", why)
        verdict, why = self.verdict(["skip", "fail", "pass"])
        self.assertEqual(verdict, "fail")
        self.assertIn("case c1: c1 failed", why)

    def test_a_skip_without_failures_skips_and_all_passes_pass(self):
        self.assertEqual(self.verdict(["pass", "skip", "pass"]), ("skip", "case c1: c1 skip"))
        verdict, why = self.verdict(["pass", "pass", "pass"])
        self.assertEqual(verdict, "pass")
        self.assertIn("--- case c2\nc2 pass", why)


class ClosingLines(unittest.TestCase):
    REPORT = "    0.000 BEGIN (version 1.0.9 2021-02-25)\n    0.001 \n    0.512 END\n"

    def console(self, closing):
        return self.REPORT + "\n" + closing + "\nPress enter to exit\n"

    def test_the_closing_line_must_match_what_the_log_file_holds(self):
        name = "lumivane-network-checker-1217-230102Z.log"
        written = f"Output written to {name}"
        cut = f"Log file incomplete: {name}: file too large; it holds the report up to line " \
              "2 of 3 (stamped 0.001)"
        empty = f"Log file incomplete: {name}: no space left on device; it holds none of the " \
                "report's 3 lines"
        two_lines = self.REPORT[:self.REPORT.index("    0.512")]
        # (closing line, what the file holds of the report, whether the lab accepts it)
        cases = [
            (written, self.REPORT, True),
            (cut, self.REPORT, False),
            (written, two_lines, False),
            (cut, two_lines, True),
            (cut, two_lines + "    0.5", True),  # a line cut in the middle is not whole
            (cut.replace("line 2 of", "line 1 of"), two_lines, False),
            (cut.replace("0.001", "0.000"), two_lines, False),
            (empty, "", True),
            (empty.replace("3 lines", "4 lines"), "", False),
            (cut, "", False),
        ]
        for closing, kept, ok in cases:
            with self.subTest(closing=closing, kept=kept):
                problems = checks.closing_problems(self.console(closing), self.REPORT, kept)
                self.assertEqual(problems == [], ok, problems)


class Failing(unittest.TestCase):
    LINES = [
        "    0.001   http://www.google.com/blank.html [OK]",
        "    0.002   http://www.apple.com/library/test/success.html: error: expected code 200, "
        "got 302",
        "    0.003   Answers: eur",
        "    0.004   time.lumivane.com: error: read udp 1.2.3.4:5->6.7.8.9:123: i/o timeout",
        "    0.005   servers: 203.0.113.41",
        "    0.006     TCP connect 203.0.113.41:443: [OK]",
        "    0.007     SSL connect 203.0.113.41:443 as api.lumivane.com: tls handshake with "
        "203.0.113.41:443: certificate has expired",
        "    0.008   error: DNS A record fetch for 'x': lookup x on 1.2.3.4:53: no such host",
        "no stamp: error: not a report line",
    ]

    def test_every_failed_check_must_be_the_scenarios_fault_and_each_fault_seen(self):
        actual = [report_line.split(line) for line in self.LINES]
        self.assertEqual([m.strip()[:12] for m in checks.failed_outcomes(actual)],
                         ["http://www.a", "time.lumivan", "SSL connect ", "error: DNS A"])
        every = ["expected code", "i/o timeout", "certificate", "no such host"]
        cases = [
            (every, []),
            (every[1:], ["a check failed that the scenario's fault does not explain: "
                         "'  http://www.apple.com/library/test/success.html: error: expected "
                         "code 200, got 302'"]),
            (every + ["refused"], ["no failed check matches 'refused'"]),
            ([], 4),  # a healthy scenario: each failure named
        ]
        for patterns, want in cases:
            with self.subTest(patterns=patterns):
                problems = checks.failing_problems(patterns, actual)
                if isinstance(want, int):
                    self.assertEqual(len(problems), want, problems)
                else:
                    self.assertEqual(problems, want)
        healthy = [report_line.split(line) for line in self.LINES if "[OK]" in line]
        self.assertEqual(checks.failing_problems([], healthy), [])


class Isolation(unittest.TestCase):
    def test_a_default_route_leads_to_a_lab_gateway_or_a_lab_link(self):
        links = netns.LAB_LINKS
        for line, safe in [("default via 198.51.100.1 dev c0", True),
                           ("default dev c0 scope link", True),
                           ("default dev eth0 scope link", False),
                           ("default", False),
                           ("192.0.2.0/24 via 198.51.100.1 dev c0", True),
                           ("10.0.0.0/8 via 198.51.100.1 dev c0", False)]:
            with self.subTest(line=line):
                check = lambda: netns.Network._check_route("c", line, netns.LAB_NETS, links)
                if safe:
                    check()
                else:
                    self.assertRaises(LabError, check)


class WriteDocs(unittest.TestCase):
    """--write-docs rewrites an example report only where a run changed more than its stamps,
    the log file's name and the client's source ports."""

    def test_a_report_changed_only_in_stamps_is_kept_and_another_rewritten(self):
        doc = "\n".join(REPORT[:3] + ["    0.300 END", "", "Output written to "
                                      "lumivane-network-checker-1217-230000Z.log", ""])
        restamped = doc.replace("    0.100 ", "    0.250 ").replace("1217-230000Z", "1217-231500Z")
        changed = restamped.replace("api.lumivane.com", "api.lumivane.cn")
        with tempfile.TemporaryDirectory() as d:
            lab = Lab(binary="nc", labd="labd", probes=None, docs_dir=Path(d), write_docs=True)
            path = Path(d, "healthy.txt")
            for out, want in [(doc, doc),  # a missing report is written
                              (restamped, doc),  # new stamps alone leave it as it is
                              (changed, changed)]:  # a changed line rewrites it
                self.assertEqual(checks.doc_problems(lab, "healthy", out), [])
                self.assertEqual(path.read_text(), want)


class KilledRunLog(unittest.TestCase):
    """A run stopped by a signal has no END: its log file must be what the console got."""

    def problems(self, opts, console, log):
        with tempfile.TemporaryDirectory() as d:
            f = Path(d, "lumivane-network-checker-1217-230000Z.log")
            f.write_text(log)
            f.chmod(0o664)
            return checks.log_file_problems(opts, console, [f], {}, False)

    def test_the_log_of_a_killed_run_is_the_console_so_far(self):
        cut = "    0.000 BEGIN (version 1.0.9 2021-02-25)\n    0.001 NETWORK CHECK\n"
        self.assertEqual(self.problems({"kill_after": 1}, cut, cut), [])
        self.assertEqual(self.problems({"kill_after": 1}, cut, cut[:20]),
                         ["the log file is not the console's report"])
        self.assertEqual(self.problems({}, cut, cut), ["no END line on the console"])


class StampedLine(unittest.TestCase):
    """The one reader of the stamped report line, on each form of the stamp."""

    def test_each_form_reads_back_as_its_time_and_message(self):
        # (line, milliseconds as the tool writes it, message)
        cases = [("    0.000 BEGIN (version 1.0.9 2021-02-25)", 0,
                  "BEGIN (version 1.0.9 2021-02-25)"),
                 ("    0.512 ", 512, ""),
                 ("   59.999   servers: 203.0.113.41", 59999, "  servers: 203.0.113.41"),
                 (" 1:00.000 END", 60000, "END"),
                 ("59:59.999 END", 3599999, "END"),
                 (" 1:00:00.000 END", 3600000, "END"),
                 ("2d 01:02:03.045 END", 2 * 86400000 + 3723045, "END")]
        for line, ms, message in cases:
            with self.subTest(line=line):
                self.assertEqual(report_line.split(line), (ms, message))
                self.assertTrue(line.startswith(report_line.stamp_text(ms)))
                self.assertEqual(report_line.stamp_of(line),
                                 line[:len(line) - len(message)].strip())
                # A copy may have lost the blanks before the stamp, and a trailing one.
                self.assertEqual(report_line.split_copy(line.lstrip().rstrip()),
                                 (ms, message.rstrip()))

    def test_a_stamp_not_as_the_tool_writes_it_is_no_stamp_but_a_copy_may_have_it(self):
        # (line, whether a copy's reader takes it for stamped)
        cases = [("0.000 BEGIN", True),          # the blanks before it gone
                 ("    0.000", True),            # its trailing blank trimmed
                 ("  0.000 BEGIN", True),        # too few blanks
                 ("   1:00.000 END", True),      # a minute stamp with a seconds stamp's blanks
                 ("    0.00 BEGIN", False),      # two digits of milliseconds
                 ("    0.000BEGIN", False),      # no blank after it
                 ("Press enter to exit", False),
                 ("", False)]
        for line, copy_stamped in cases:
            with self.subTest(line=line):
                self.assertEqual(report_line.split(line), (None, line))
                self.assertEqual(report_line.stamp_of(line), None)
                self.assertEqual(report_line.split_copy(line)[0] is not None, copy_stamped)


class Requests(unittest.TestCase):
    """A scenario's "requests" against what labd logged."""

    LOG = "\n".join([
        "dns connectivitycheck.gstatic.com type 1: rcode 0, 1 answers",
        "http 203.0.113.21:80 GET /generate_204 host connectivitycheck.gstatic.com: respond 302",
        "http 203.0.113.80:80 GET /login?from=probe host login.portal.example: respond 200",
        "http 203.0.113.80:80 GET /login?from=probe host login.portal.example: respond 200",
        "https 203.0.113.80:443: handshake ended: tlsv1 alert unknown ca",
        "tcp 203.0.113.51:80: accepted and closed",
        ""])

    def test_requests_received_as_often_as_stated_pass(self):
        self.assertEqual(requests.problems([
            {"get": "http://connectivitycheck.gstatic.com/generate_204"},
            {"get": "http://login.portal.example/login?from=probe", "times": 2},
            {"get": "https://login.portal.example/login?from=probe", "times": 0},
            {"to": "203.0.113.80", "times": 3},
            {"to": "203.0.113.51:80"},
            {"to": "203.0.113.51:443", "times": 0},
            {"to": "203.0.113.53", "times": 0}], self.LOG), [])

    def test_a_failure_names_the_expected_request_and_what_labd_saw(self):
        # (expected request, parts of the message)
        cases = [
            ({"get": "http://www.google.cn/generate_204"},
             ["labd received GET http://www.google.cn/generate_204 never, expected once",
              "\n    http 203.0.113.21:80 GET /generate_204 host connectivitycheck.gstatic.com",
              "\n    http 203.0.113.80:80 GET /login?from=probe"]),
            # The Host header counts, not the address the page came from.
            ({"get": "http://www.google.cn/login?from=probe"},
             ["GET http://www.google.cn/login?from=probe never, expected once"]),
            ({"get": "http://login.portal.example/login?from=probe"},
             ["GET http://login.portal.example/login?from=probe 2 times, expected once"]),
            ({"to": "203.0.113.51", "times": 0},
             ["labd received a request to 203.0.113.51 once, expected never",
              "\n    tcp 203.0.113.51:80: accepted and closed"]),
            ({"get": "http://a.example/", "to": "203.0.113.51"},
             ["names one of \"get\" or \"to\""]),
        ]
        for want, parts in cases:
            with self.subTest(want=want):
                found = requests.problems([want], self.LOG)
                self.assertEqual(len(found), 1, found)
                for part in parts:
                    self.assertIn(part, found[0])
        # What labd saw, when it is about a GET, is its HTTP requests only.
        self.assertNotIn("dns ", requests.problems([cases[0][0]], self.LOG)[0])
        self.assertNotIn("tcp ", requests.problems([cases[0][0]], self.LOG)[0])


class SchemeRoutes(unittest.TestCase):
    """A scenario's routes reach labd with the schemes whose pages they answer."""

    def test_labd_config_keys_each_route_by_its_schemes(self):
        scn_routes = [["*", "*", "respond", "403", "-", "blocked"],
                      ["https", "*", "*", "respond", "200", "-", "ok"],
                      ["http,https", "login.portal.example", "*", "hang"]]
        world_ = {"servers": {"203.0.113.80": ["http 80", "https 443 good"]}, "dns": {},
                  "routes": [world.route(r) for r in scn_routes]}
        lines = labd_config(world_, Path("/certs")).splitlines()
        self.assertEqual(lines, [
            "http 203.0.113.80 80",
            "https 203.0.113.80 443 /certs/good.pem /certs/good.key",
            "route http * * respond 403 - blocked",
            "route https * * respond 200 - ok",
            "route http%2Chttps login.portal.example * hang"])


if __name__ == "__main__":
    unittest.main()
