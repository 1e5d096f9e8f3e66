#!/usr/bin/env python3
"""Checks of the benchmarks' own logic that need no lab: the plan bench/shell-equivalent.sh runs
holds every probe the tool makes, or the benchmark stops."""

import json
import sys
import tempfile
import unittest
from pathlib import Path
from unittest import mock

sys.path.insert(0, str(Path(__file__).resolve().parent))
import bench  # noqa: E402
from labkit.errors import LabError  # noqa: E402  (on the path through bench)
from labkit.world import Probes  # noqa: E402

PROBES = {
    "timeouts_ms": {"captive_fetch": 3000, "ntp": 10000, "connect": 15000},
    "region_txt_name": "region.test",
    "captive_probes": [{"host": "check.test", "path": "/generate_204",
                        "url": "http://check.test/generate_204", "code": 204, "length": None,
                        "contents": None}],
    "service_sets": [{"name": "global", "txt_answer": "eur",
                      "time_server": "time.test", "brokers": ["mqtt.test"],
                      "api_host": "api.test", "firmware_host": "fw.test"}],
    "probes": [
        {"section": "CAPTIVE PORTAL CHECK", "kind": "http", "host": "check.test", "port": 80,
         "timeout_ms": 3000},
        {"section": "NETWORK TIME SYNCHRONIZATION", "kind": "ntp", "host": "time.test",
         "port": 123, "timeout_ms": 10000},
        {"section": "API CONNECTION", "kind": "tcp", "host": "api.test", "port": 443,
         "timeout_ms": 15000},
        {"section": "API CONNECTION", "kind": "tls", "host": "api.test", "port": 443,
         "timeout_ms": 15000},
    ],
}


class ShellPlan(unittest.TestCase):
    def plan(self, extra):
        data = json.loads(json.dumps(PROBES))
        data["probes"] += extra
        with tempfile.TemporaryDirectory() as d, mock.patch.object(bench, "PROBES", Probes(data)):
            return bench.shell_plan(Path(d, "plan.txt")).read_text()

    def test_every_known_probe_is_in_the_plan(self):
        self.assertEqual(self.plan([]).split("\n"), [
            "timeouts 3 10 15", "captive http://check.test/generate_204 204 -",
            "region region.test eur", "ntp time.test", "tls api.test 443", ""])

    def test_a_probe_the_script_cannot_check_stops_the_plan_by_name(self):
        for probe in [{"section": "API HEALTH", "kind": "https", "host": "api.test",
                       "port": 443, "timeout_ms": 3000},
                      {"section": "API HEALTH", "kind": "http", "host": "api.test",
                       "port": 80, "timeout_ms": 3000}]:
            with self.subTest(kind=probe["kind"]):
                with self.assertRaises(LabError) as e:
                    self.plan([probe])
                self.assertIn(f"{probe['kind']} probe of api.test:{probe['port']} (API HEALTH)",
                              str(e.exception))


if __name__ == "__main__":
    unittest.main()
