#!/usr/bin/env python3
"""The grant resolver refuses grants and manifests that cannot be meant."""

import json
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

TOOL = Path(sys.argv.pop(1))
MANIFESTS = Path(sys.argv.pop(1))


def run(manifests, grant):
    with tempfile.TemporaryDirectory() as tmp:
        grant_path = Path(tmp) / "grant.json"
        grant_path.write_text(json.dumps(grant))
        out = Path(tmp) / "out.cpp"
        p = subprocess.run([sys.executable, str(TOOL), "--manifests", str(manifests),
                            "--grant", str(grant_path), "--out", str(out)],
                           capture_output=True, text=True)
        return p.returncode, p.stderr, out.exists()


def grant(*permissions):
    return {"identifier": "main", "windows": ["main"], "permissions": list(permissions)}


class GrantErrors(unittest.TestCase):
    def test_unknown_names_fail_with_the_name(self):
        cases = [
            ("store:defualt", "unknown permission or set 'defualt' of manifest 'store'"),
            ("stor:default", "unknown manifest 'stor'"),
            ("core:window:allow-set-titel", "unknown permission or set 'allow-set-titel'"),
            ("default", "is not of the form MANIFEST:IDENTIFIER"),
        ]
        for ref, message in cases:
            with self.subTest(ref=ref):
                rc, err, written = run(MANIFESTS, grant("core:default", ref))
                self.assertEqual(rc, 1)
                self.assertIn(message, err)
                self.assertFalse(written)

    def test_the_real_grant_resolves(self):
        rc, err, written = run(MANIFESTS, grant("core:default", "store:default"))
        self.assertEqual(rc, 0, err)
        self.assertTrue(written)

    def test_a_rule_permission_listed_by_hand_is_refused(self):
        with tempfile.TemporaryDirectory() as tmp:
            (Path(tmp) / "store.json").write_text(json.dumps({
                "commands": ["get"], "default": ["allow-get"],
                "permissions": {"allow-get": {"allowed_commands": ["get"]}}}))
            rc, err, _ = run(Path(tmp), grant("store:default"))
            self.assertEqual(rc, 1)
            self.assertIn("'allow-get' follows from the rule", err)

    def test_a_default_member_that_names_nothing_is_refused(self):
        with tempfile.TemporaryDirectory() as tmp:
            (Path(tmp) / "store.json").write_text(json.dumps({
                "commands": ["get"], "default": ["allow-gte"]}))
            rc, err, _ = run(Path(tmp), grant("store:default"))
            self.assertEqual(rc, 1)
            self.assertIn("'allow-gte' names no permission", err)


if __name__ == "__main__":
    unittest.main()
