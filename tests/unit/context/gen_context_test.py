#!/usr/bin/env python3
"""The configuration compiler refuses settings the shell would have to act on and cannot."""

import copy
import json
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

TOOL = Path(sys.argv.pop(1))
CONFIG = json.loads(Path(sys.argv.pop(1)).read_text(encoding="utf-8"))


def run(cfg):
    with tempfile.TemporaryDirectory() as tmp:
        config_path = Path(tmp) / "app.json"
        config_path.write_text(json.dumps(cfg), encoding="utf-8")
        out = Path(tmp) / "out.cpp"
        p = subprocess.run([sys.executable, str(TOOL), "--config", str(config_path),
                            "--out", str(out)], capture_output=True, text=True)
        return p.returncode, p.stderr, out.read_text(encoding="utf-8") if out.exists() else None


def changed(path, value):
    """The real configuration with the setting at `path` (keys; 0 is the window) set to `value`."""
    cfg = copy.deepcopy(CONFIG)
    node = cfg
    for key in path[:-1]:
        node = node[key]
    node[path[-1]] = value
    return cfg


WINDOW = ("app", "windows", 0)


class ConfigurationErrors(unittest.TestCase):
    def test_settings_nothing_acts_on_fail_the_build_with_their_name(self):
        cases = [
            (WINDOW + ("transparent",), True,
             "window key 'transparent' is true, but the shell has nothing that acts on it"),
            (WINDOW + ("zoomHotkeysEnabled",), True, "window key 'zoomHotkeysEnabled' is true"),
            (WINDOW + ("maximizable",), 1, "window key 'maximizable' is 1"),
            (WINDOW + ("titleBarStyle",), "overlay", "window key 'titleBarStyle' is \"overlay\""),
            (WINDOW + ("parent",), "other", "window key 'parent' is set"),
            (WINDOW + ("colour",), "red", "unknown window key 'colour'"),
            (("app", "security", "csp"), "default-src 'self'", "app.security.csp is"),
            (("app", "security", "headers"), {"X-Frame-Options": "DENY"},
             "app.security.headers is"),
            (("app", "security", "isolation"), "frame", "app.security.isolation is \"frame\""),
            (("app", "security", "capabilities"), [{"identifier": "inline"}],
             "app.security.capabilities is"),
            (("app", "trayIcon"), {"iconPath": "icons/32x32.png"}, "app.trayIcon is"),
            (("build", "devUrl"), "http://localhost:1420", "build.devUrl is"),
            (("app", "security", "pattern"), {"use": "brownfield"},
             "unknown key 'pattern' in app.security"),
            (("plugins",), {"store": {"autoSave": 5}}, "plugin settings are not supported"),
        ]
        for path, value, message in cases:
            with self.subTest(setting=".".join(map(str, path)), value=value):
                rc, err, written = run(changed(path, value))
                self.assertEqual(rc, 1)
                self.assertIn(message, err)
                self.assertIsNone(written)

    def test_the_real_configuration_and_carried_settings_at_their_own_value_compile(self):
        rc, err, real = run(CONFIG)
        self.assertEqual(rc, 0, err)
        self.assertIn('w.title = std::string("Markdown Viewer");', real)
        cfg = copy.deepcopy(CONFIG)
        cfg["app"]["windows"][0].update(zoomHotkeysEnabled=False, parent=None)
        # The local-file protocol serves whatever the flag holds, so either value is carried.
        cfg["app"]["security"]["assetProtocol"]["enable"] = True
        rc, err, carried = run(cfg)
        self.assertEqual(rc, 0, err)
        self.assertIn("w.zoom_hotkeys_enabled = false;", carried)
        self.assertNotIn("w.parent", carried)
        self.assertIn("c.security.asset_protocol.enable = true;", carried)


if __name__ == "__main__":
    unittest.main()
