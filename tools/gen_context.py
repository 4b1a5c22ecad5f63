#!/usr/bin/env python3
"""Compiles host/config/app.json into the constants of the application context:
the configuration, the package metadata and the default window icon.

    gen_context.py --config app.json --out configuration_data.cpp
"""
import argparse
import json
import sys

from cpp_emit import cpp_string, write_atomically

# Window keys the shell acts on when it creates a window, with the C++ member
# each one maps to.
WINDOW_KEYS = {
    "label": "label", "create": "create", "url": "url", "title": "title",
    "width": "width", "height": "height", "x": "x", "y": "y",
    "minWidth": "min_width", "minHeight": "min_height",
    "maxWidth": "max_width", "maxHeight": "max_height",
    "center": "center", "resizable": "resizable", "closable": "closable",
    "fullscreen": "fullscreen", "maximized": "maximized", "focusable": "focusable",
    "visible": "visible", "decorations": "decorations", "alwaysOnTop": "always_on_top",
    "alwaysOnBottom": "always_on_bottom", "skipTaskbar": "skip_taskbar", "theme": "theme",
    "javascriptDisabled": "javascript_disabled", "devtools": "devtools", "userAgent": "user_agent",
}

# Window keys the shell only carries (CarriedWindowSettings), with their member
# and the one value the shell's windows behave as; None: the key must be absent.
# Any other value would need the shell to act on it, which it cannot.
CARRIED_WINDOW_KEYS = {
    "maximizable": ("maximizable", True), "minimizable": ("minimizable", True),
    "transparent": ("transparent", False), "focus": ("focus", True), "shadow": ("shadow", True),
    "visibleOnAllWorkspaces": ("visible_on_all_workspaces", False),
    "contentProtected": ("content_protected", False),
    "dragDropEnabled": ("drag_drop_enabled", True),
    "titleBarStyle": ("title_bar_style", "visible"), "hiddenTitle": ("hidden_title", False),
    "acceptFirstMouse": ("accept_first_mouse", False), "incognito": ("incognito", False),
    "zoomHotkeysEnabled": ("zoom_hotkeys_enabled", False),
    "browserExtensionsEnabled": ("browser_extensions_enabled", False),
    "useHttpsScheme": ("use_https_scheme", False),
    "disableInputAccessoryView": ("disable_input_accessory_view", False),
    "allowLinkPreview": ("allow_link_preview", True),
    "generalAutofillEnabled": ("general_autofill_enabled", True),
    "scrollBarStyle": ("scroll_bar_style", "default"),
    **{key: (None, None) for key in (
        "windowClassname", "tabbingIdentifier", "additionalBrowserArgs", "parent", "proxyUrl",
        "dataDirectory", "dataStoreIdentifier", "activityName", "createdByActivityName",
        "requestedBySceneIdentifier", "backgroundColor", "backgroundThrottling", "windowEffects",
        "preventOverflow", "trafficLightPosition")},
}

# Configuration settings the shell only carries, with the one value it behaves
# as: a policy, header, isolating frame, inline grant, tray icon or development
# server would all need code that acts on them.
CARRIED_SETTINGS = {
    ("app", "trayIcon"): None,
    ("app", "security", "csp"): None,
    ("app", "security", "devCsp"): None,
    ("app", "security", "headers"): None,
    ("app", "security", "isolation"): "none",
    ("app", "security", "capabilities"): [],
    ("build", "devUrl"): None,
}

# The keys each object of the configuration may hold; any other is refused
# rather than dropped.
KNOWN_KEYS = {
    (): {"productName", "version", "identifier", "authors", "description", "build", "app",
         "bundle", "plugins"},
    ("build",): {"frontendDist", "devUrl"},
    ("app",): {"globalBridge", "trayIcon", "windows", "security"},
    ("app", "security"): {"csp", "devCsp", "headers", "freezePrototype", "isolation",
                          "capabilities", "assetProtocol"},
    ("app", "security", "assetProtocol"): {"enable", "scope"},
    ("bundle",): {"icon"},
}

# A 5x7 capital-letter font for the icon's "MD".
GLYPHS = {
    "M": ["10001", "11011", "10101", "10101", "10001", "10001", "10001"],
    "D": ["11110", "10001", "10001", "10001", "10001", "10001", "11110"],
}


def cpp_value(value):
    """The C++ expression of a JSON scalar: texts become std::string, numbers double."""
    if isinstance(value, bool):
        return "true" if value else "false"
    if isinstance(value, float):
        return repr(value)
    if isinstance(value, int):
        return "%d.0" % value
    if isinstance(value, str):
        return "std::string(%s)" % cpp_string(value)
    raise SystemExit("gen_context: unsupported window value %r" % (value,))


def admits(admitted, value):
    """True when value is the admitted one, of the same JSON type (true is not 1)."""
    return type(value) is type(admitted) and value == admitted


def fail(message):
    raise SystemExit("gen_context: " + message)


def setting(cfg, path):
    node = cfg
    for key in path:
        if not isinstance(node, dict) or key not in node:
            return None
        node = node[key]
    return node


def check_settings(cfg):
    """Refuses keys nothing reads and carried settings set to what the shell cannot do."""
    for path, known in KNOWN_KEYS.items():
        node = setting(cfg, path) if path else cfg
        for key in node or {}:
            if key not in known:
                fail("unknown key %r in %s" % (key, ".".join(path) or "the configuration"))
    for path, admitted in CARRIED_SETTINGS.items():
        value = setting(cfg, path)
        if value is not None and not admits(admitted, value):
            fail("%s is %s, but the shell has nothing that acts on it (only %s is supported)"
                 % (".".join(path), json.dumps(value), json.dumps(admitted)))
    if cfg.get("plugins"):
        fail("plugin settings are not supported")


def window_lines(window):
    """The assignments of one window's members; refuses what the shell cannot act on."""
    lines = []
    for key, value in window.items():
        if key in WINDOW_KEYS:
            member = WINDOW_KEYS[key]
        elif key in CARRIED_WINDOW_KEYS:
            member, admitted = CARRIED_WINDOW_KEYS[key]
            if value is not None and not admits(admitted, value):
                if admitted is None:
                    fail("window key %r is set, but the shell has nothing that acts on it" % key)
                fail("window key %r is %s, but the shell has nothing that acts on it (only %s is"
                     " supported)" % (key, json.dumps(value), json.dumps(admitted)))
        else:
            fail("unknown window key %r" % key)
        if value is not None:
            lines.append("    w.%s = %s;" % (member, cpp_value(value)))
    return lines


def icon_pixels():
    """32x32 straight RGBA: a rounded square, blue darkening downwards, white MD."""
    size, radius = 32, 6
    top, bottom = (0x4A, 0x90, 0xE2), (0x1A, 0x4F, 0x9C)
    px = []
    mask = [[False] * size for _ in range(size)]
    scale, gap = 2, 2
    width = 2 * 5 * scale + gap
    left, upper = (size - width) // 2, (size - 7 * scale) // 2
    for n, letter in enumerate("MD"):
        x0 = left + n * (5 * scale + gap)
        for row, bits in enumerate(GLYPHS[letter]):
            for col, bit in enumerate(bits):
                if bit == "1":
                    for dy in range(scale):
                        for dx in range(scale):
                            mask[upper + row * scale + dy][x0 + col * scale + dx] = True
    for y in range(size):
        t = y / (size - 1)
        blue = tuple(round(a + (b - a) * t) for a, b in zip(top, bottom))
        for x in range(size):
            # Distance from the nearest corner centre decides the rounded corners.
            cx = min(max(x + 0.5, radius), size - radius)
            cy = min(max(y + 0.5, radius), size - radius)
            inside = (x + 0.5 - cx) ** 2 + (y + 0.5 - cy) ** 2 <= radius * radius
            if not inside:
                px.extend((0, 0, 0, 0))
            elif mask[y][x]:
                px.extend((255, 255, 255, 255))
            else:
                px.extend(blue + (255,))
    assert len(px) == 4096
    return px


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--config", required=True)
    ap.add_argument("--out", required=True)
    args = ap.parse_args()
    with open(args.config, encoding="utf-8") as f:
        cfg = json.load(f)
    check_settings(cfg)

    app = cfg["app"]
    sec = app["security"]
    lines = [
        "// Generated by tools/gen_context.py from host/config/app.json. Do not edit.",
        '#include "app_context.h"',
        "",
        "namespace brivane_host {",
        "namespace {",
        "const unsigned char kIconPixels[4096] = {",
    ]
    px = icon_pixels()
    for i in range(0, len(px), 16):
        lines.append("    " + ", ".join(str(v) for v in px[i:i + 16]) + ",")
    lines += [
        "};",
        "}  // namespace",
        "",
        "shell::EmbeddedConfiguration embedded_configuration() {",
        "  shell::EmbeddedConfiguration c;",
        "  c.product_name = std::string(%s);" % cpp_string(cfg["productName"]),
        "  c.version = std::string(%s);" % cpp_string(cfg["version"]),
        "  c.identifier = std::string(%s);" % cpp_string(cfg["identifier"]),
    ]
    for w in app["windows"]:
        lines.append("  {")
        lines.append("    shell::WindowDefinition w;")
        lines += window_lines(w)
        lines.append("    c.windows.push_back(std::move(w));")
        lines.append("  }")

    # The carried policy settings keep their defaults: check_settings admits no other value.
    lines.append("  c.security.freeze_prototype = %s;" % cpp_value(bool(sec.get("freezePrototype", False))))
    for p in sec["assetProtocol"]["scope"]:
        lines.append("  c.security.asset_protocol.scope.push_back(%s);" % cpp_value(p))
    lines.append("  c.security.asset_protocol.enable = %s;" % cpp_value(bool(sec["assetProtocol"]["enable"])))
    lines.append("  c.global_bridge = %s;" % cpp_value(bool(app["globalBridge"])))
    lines.append("  c.frontend_dist = %s;" % cpp_value(cfg["build"]["frontendDist"]))
    for icon in cfg["bundle"]["icon"]:
        lines.append("  c.bundle_icons.push_back(%s);" % cpp_value(icon))
    lines += [
        "  return c;",
        "}",
        "",
        "shell::PackageMetadata package_metadata() {",
        "  return shell::PackageMetadata{",
        "      std::string(%s)," % cpp_string(cfg["productName"]),
        "      shell::parse_semver(%s)," % cpp_string(cfg["version"]),
        "      std::string_view(%s)," % cpp_string(cfg["authors"]),
        "      std::string_view(%s)," % cpp_string(cfg["description"]),
        "      std::string_view(%s)," % cpp_string(cfg["productName"]),
        "  };",
        "}",
        "",
        "shell::WindowIcon default_window_icon() {",
        "  return shell::WindowIcon{kIconPixels, 32, 32};",
        "}",
        "",
        "}  // namespace brivane_host",
        "",
    ]
    write_atomically(args.out, "\n".join(lines))


if __name__ == "__main__":
    sys.exit(main())
