#!/usr/bin/env python3
"""The judgement check_copies.py holds the explainer to, on small reports of its own.

    check_copies_test.py PROBES_JSON
"""

import json
import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import check_copies as cc  # noqa: E402

PROBES = None
BEGIN = "BEGIN (version 1.0.9 2021-02-25)"
LOG = "lumivane-network-checker-1215-041632Z.log"


def healthy():
    return cc.healthy_run(PROBES, BEGIN, LOG)


def upto(text, needle, keep=True):
    """`text` up to the end of the line holding `needle` (or to its start)."""
    i = text.index(needle)
    if keep:
        return text[:text.index("\n", i) + 1]
    return text[:text.rindex("\n", 0, i) + 1]


def incomplete(text):
    o = cc.Oracle(PROBES, text)
    return sorted(a for a in cc.AREAS if not o.complete[a])


class OracleTest(unittest.TestCase):
    def test_healthy_run_is_all_there_and_has_no_failure(self):
        headers = [line.message for line in cc.read_lines(healthy()) if line.header]
        self.assertEqual(headers, PROBES["sections"][PROBES["service_sets"][0]["name"]])
        o = cc.Oracle(PROBES, healthy())
        self.assertEqual(incomplete(healthy()), [])
        self.assertEqual({a: v for a, v in o.failures.items() if v}, {})

    def test_killed_during_each_wait_leaves_that_area_and_dns_and_run_incomplete(self):
        t = healthy()
        time_header = "NETWORK TIME SYNCHRONIZATION"
        cut = upto(t, time_header)
        self.assertEqual(incomplete(cut),
                         ["api", "dns", "firmware", "mqtt", "run", "time"])
        self.assertEqual(incomplete(upto(t, "REGION CHECK")),
                         ["api", "dns", "firmware", "mqtt", "region", "run", "time"])
        self.assertIn("local_network", incomplete(upto(t, "NETWORK CHECK")))
        first_page = PROBES["captive_probes"][0]["url"]
        self.assertIn("captive_portal", incomplete(upto(t, first_page)))

    def test_a_service_needs_a_connect_per_address_and_a_tls_handshake_per_name(self):
        t = healthy()
        cut = upto(t, "TCP connect")  # the address line and the first connect only
        o = cc.Oracle(PROBES, cut)
        self.assertFalse(o.complete["mqtt"])
        missing = " ".join(o.missing["mqtt"])
        self.assertIn("TCP connect", missing)
        for q in PROBES["probes"]:
            if q["kind"] == "tls" and q["section"] == "MQTT CONNECTION" and q["host"] in t:
                self.assertIn(f"as {q['host']}", missing)
        # The same lines with every SSL handshake but one: still not all there.
        last_ssl = [line for line in t.split("\n") if "SSL connect" in line and "mqtt" in line][-1]
        self.assertIn("mqtt", incomplete(upto(t, last_ssl, keep=False)))

    def test_a_lookup_error_ends_a_service_section_and_counts_for_dns(self):
        lines = healthy().split("\n")
        i = next(k for k, line in enumerate(lines) if "brokers:" in line)
        j = next(k for k in range(i, len(lines)) if lines[k].strip().endswith(".0")
                 or lines[k][10:] == "")
        lines[i:j] = ["    0.100   error: DNS A record fetch for 'mqtt-a.lumivane.com': lookup "
                      "mqtt-a.lumivane.com on 192.0.2.53:53: i/o timeout"]
        t = "\n".join(lines)
        o = cc.Oracle(PROBES, t)
        self.assertTrue(o.complete["mqtt"])
        self.assertEqual(o.failures["mqtt"], [i + 1])
        self.assertEqual(o.failures["dns"], [i + 1])

    def test_a_failed_region_runs_every_set(self):
        t = healthy()
        answer = next(line for line in t.split("\n") if "Answers:" in line)
        t = t.replace(answer, answer.split("Answers:")[0]
                      + f"error: lookup {PROBES['region_txt_name']} on 192.0.2.53:53: "
                      "no TXT record")
        o = cc.Oracle(PROBES, t)
        self.assertEqual(o.failures["region"], [t.split("\n").index(
            next(line for line in t.split("\n") if "no TXT record" in line)) + 1])
        self.assertEqual(o.failures["dns"], [])  # the region's answer, not the DNS's
        # Only the first set's sections are in this run: the other set's are missing.
        self.assertEqual(incomplete(t), ["api", "dns", "firmware", "mqtt", "time"])

    def test_a_line_cut_short_is_no_outcome_but_an_error_in_it_counts(self):
        t = healthy()
        host = PROBES["service_sets"][0]["time_server"]
        cut = upto(t, f"{host}: [OK]", keep=False) + f"    0.050   {host}: error: looku"
        o = cc.Oracle(PROBES, cut)
        self.assertFalse(o.complete["time"])
        self.assertEqual(len(o.failures["time"]), 1)
        tcp = upto(t, "TCP connect", keep=False) + "    0.060     TCP connect 192.0.2.2"
        self.assertEqual(cc.Oracle(PROBES, tcp).failures["mqtt"], [])  # no outcome yet


class TransformTest(unittest.TestCase):
    def test_word_wrap_keeps_every_word_whole(self):
        line = "    0.003   http://connectivitycheck.gstatic.com/generate_204: error: dial tcp"
        pieces = cc.wrap_line(line, 40)
        self.assertEqual(" ".join(pieces), line)
        self.assertTrue(all(len(p) <= 40 or " " not in p.strip() for p in pieces))
        self.assertGreater(len(pieces), 1)

    def test_hard_cut_breaks_inside_words(self):
        out = cc.hard_cut(10)("abcdefghijklmnopqrstuvwxyz", {})
        self.assertEqual(out.split("\n"), ["abcdefghij", "klmnopqrst", "uvwxyz"])

    def test_echoed_key_lands_after_the_longest_wait(self):
        t = ("    0.000 BEGIN (version 1.0.9 2021-02-25)\n    0.000 \n    0.000 X\n"
             "    5.008   slow: error: timeout\n    5.009   fast\n")
        out = cc.echoed_key(t, {}).split("\n")
        self.assertTrue(out[3].startswith("qq    5.008"))
        self.assertIsNone(cc.echoed_key(t.replace("5.008", "0.001").replace("5.009", "0.002"),
                                        {}))

    def test_older_run_is_healthy_and_logged_a_day_before(self):
        old = cc.older_run(PROBES, f"Output written to {LOG}\n")
        self.assertIn("lumivane-network-checker-1214-041632Z.log", old)
        self.assertEqual(incomplete(old), [])
        self.assertIsNone(cc.older_run(PROBES, "no log file named\n"))


if __name__ == "__main__":
    PROBES = json.loads(Path(sys.argv.pop(1)).read_text())
    unittest.main()
