#!/usr/bin/env python3
"""Resolves the page's permission grant against the plugins' manifests and writes
the C++ that builds `ManifestMap` and `PagePermissionTable`.

A manifest file lists a plugin's commands, its default set in stored order, and
only those permissions that do not follow from the rule "allow-X"/"deny-X" for
every command X. The manifest key is the file name without ".json", with a
leading "core-" read as "core:" (core-window.json is "core:window").

The grant names permissions and sets as "MANIFEST:IDENTIFIER", split at the last
":" because manifest keys contain ":" themselves.
"""

import argparse
import json
import re
import sys

from cpp_emit import cpp_string, write_atomically
from pathlib import Path

COMMAND_NAME = re.compile(r"^[a-z][a-z0-9_]*$")
MANIFEST_KEYS = {"commands", "default", "permissions"}
PERMISSION_KEYS = {"allowed_commands", "denied_commands", "allowed_scope", "denied_scope"}
GRANT_KEYS = {"identifier", "description", "windows", "webviews", "permissions"}


class GrantError(Exception):
    pass


def byte_order(texts):
    return sorted(texts, key=lambda t: t.encode("utf-8"))


def manifest_key(path):
    stem = path.stem
    return "core:" + stem[len("core-"):] if stem.startswith("core-") else stem


def plugin_name(key):
    return key[len("core:"):] if key.startswith("core:") else key


def string_list(value, where):
    if not isinstance(value, list) or not all(isinstance(v, str) for v in value):
        raise GrantError(f"{where}: expected a list of texts")
    return list(value)


def load_manifest(path):
    where = str(path)
    try:
        data = json.loads(path.read_text(encoding="utf-8"))
    except (OSError, ValueError) as e:
        raise GrantError(f"{where}: cannot read manifest: {e}")
    if not isinstance(data, dict):
        raise GrantError(f"{where}: a manifest is a JSON object")
    unknown = set(data) - MANIFEST_KEYS
    if unknown:
        raise GrantError(f"{where}: unknown fields {sorted(unknown)}")

    commands = string_list(data.get("commands", []), f"{where}: commands")
    for c in commands:
        if not COMMAND_NAME.match(c):
            raise GrantError(f"{where}: malformed command name {c!r}")
    if len(set(commands)) != len(commands):
        raise GrantError(f"{where}: a command is listed twice")

    permissions = {}
    for c in commands:
        suffix = c.replace("_", "-")
        permissions["allow-" + suffix] = {"allowed_commands": [c], "denied_commands": []}
        permissions["deny-" + suffix] = {"allowed_commands": [], "denied_commands": [c]}

    extra = data.get("permissions", {})
    if not isinstance(extra, dict):
        raise GrantError(f"{where}: permissions must be an object")
    for ident, body in extra.items():
        if ident in permissions:
            raise GrantError(f"{where}: {ident!r} follows from the rule and must not be listed")
        if not isinstance(body, dict) or set(body) - PERMISSION_KEYS:
            raise GrantError(f"{where}: permission {ident!r} has unknown fields")
        perm = {
            "allowed_commands": string_list(body.get("allowed_commands", []), f"{where}: {ident}"),
            "denied_commands": string_list(body.get("denied_commands", []), f"{where}: {ident}"),
        }
        for side in ("allowed_scope", "denied_scope"):
            if side in body:
                if not isinstance(body[side], list):
                    raise GrantError(f"{where}: {ident}.{side} must be a list")
                perm[side] = body[side]
        for c in perm["allowed_commands"] + perm["denied_commands"]:
            if c not in commands:
                raise GrantError(f"{where}: permission {ident!r} names unknown command {c!r}")
        permissions[ident] = perm

    members = string_list(data.get("default", []), f"{where}: default")
    return {"commands": commands, "permissions": permissions, "default": members}


def load_manifests(folder):
    files = sorted(Path(folder).glob("*.json"))
    if not files:
        raise GrantError(f"{folder}: no manifests found")
    manifests = {}
    for f in files:
        manifests[manifest_key(f)] = load_manifest(f)
    # Every set member must name something that exists, so the grant cannot
    # resolve to less than it says.
    for key, m in manifests.items():
        for member in m["default"]:
            if ":" in member:
                ref_key, ident = split_reference(member)
                if ref_key not in manifests or lookup(manifests[ref_key], ident) is None:
                    raise GrantError(f"manifest {key!r}: default set member {member!r} names "
                                     "no permission or set")
            elif member not in m["permissions"]:
                raise GrantError(f"manifest {key!r}: default set member {member!r} names "
                                 "no permission of this manifest")
    return manifests


def split_reference(ref):
    key, sep, ident = ref.rpartition(":")
    if not sep or not key or not ident:
        raise GrantError(f"permission reference {ref!r} is not of the form MANIFEST:IDENTIFIER")
    return key, ident


def lookup(manifest, ident):
    if ident == "default":
        return ("set", manifest["default"])
    if ident in manifest["permissions"]:
        return ("permission", manifest["permissions"][ident])
    return None


def expand(manifests, ref, seen_sets, out, trail):
    key, ident = split_reference(ref)
    if key not in manifests:
        raise GrantError(f"{trail}: unknown manifest {key!r} in {ref!r}")
    found = lookup(manifests[key], ident)
    if found is None:
        raise GrantError(f"{trail}: unknown permission or set {ident!r} of manifest {key!r}")
    kind, body = found
    if kind == "permission":
        if (key, ident) not in out:
            out[(key, ident)] = body
        return
    if ref in seen_sets:
        return
    seen_sets.add(ref)
    for member in body:
        expand(manifests, member if ":" in member else f"{key}:{member}", seen_sets, out,
               f"{trail} -> {ref}")


def resolve_grant(manifests, grant_path):
    try:
        grant = json.loads(Path(grant_path).read_text(encoding="utf-8"))
    except (OSError, ValueError) as e:
        raise GrantError(f"{grant_path}: cannot read grant: {e}")
    if not isinstance(grant, dict) or set(grant) - GRANT_KEYS:
        raise GrantError(f"{grant_path}: a grant is an object with the fields {sorted(GRANT_KEYS)}")
    windows = string_list(grant.get("windows", []), f"{grant_path}: windows")
    webviews = string_list(grant.get("webviews", []), f"{grant_path}: webviews")
    if not windows and not webviews:
        raise GrantError(f"{grant_path}: the grant names no window or web view")
    refs = string_list(grant.get("permissions", []), f"{grant_path}: permissions")

    resolved = {}
    seen_sets = set()
    for ref in refs:
        expand(manifests, ref, seen_sets, resolved, f"{grant_path}: {ref!r}")

    granted, refused, global_scopes = set(), set(), {}
    for (key, ident), perm in resolved.items():
        plugin = plugin_name(key)
        has_scope = "allowed_scope" in perm or "denied_scope" in perm
        has_commands = perm["allowed_commands"] or perm["denied_commands"]
        if has_scope and has_commands:
            raise GrantError(f"{grant_path}: {key}:{ident} carries a command scope, "
                             "which this generator does not support")
        for c in perm["allowed_commands"]:
            granted.add(f"plugin:{plugin}|{c}")
        for c in perm["denied_commands"]:
            refused.add(f"plugin:{plugin}|{c}")
        if has_scope:
            scope = global_scopes.setdefault(plugin, {"allow": [], "deny": []})
            scope["allow"].extend(perm.get("allowed_scope", []))
            scope["deny"].extend(perm.get("denied_scope", []))
    return {
        "windows": windows,
        "webviews": webviews,
        "granted": byte_order(granted),
        "refused": byte_order(refused),
        "global_scopes": global_scopes,
    }


def cpp_texts(items):
    return "{" + ", ".join(cpp_string(i) for i in items) + "}"


def cpp_json(v):
    if v is None:
        return "Json(nullptr)"
    if isinstance(v, bool):
        return "Json(true)" if v else "Json(false)"
    if isinstance(v, int):
        return f"Json(std::int64_t{{{v}}})"
    if isinstance(v, float):
        return f"Json({v!r})"
    if isinstance(v, str):
        return f"Json(std::string({cpp_string(v)}))"
    if isinstance(v, list):
        return "Json::array({" + ", ".join(cpp_json(x) for x in v) + "})"
    if isinstance(v, dict):
        sets = "".join(f" o[{cpp_string(k)}] = {cpp_json(v[k])};" for k in byte_order(v))
        return "[] { Json o = Json::object();" + sets + " return o; }()"
    raise GrantError(f"unsupported scope value {v!r}")


def cpp_scope(scope):
    if scope is None:
        return "std::nullopt"
    return "std::vector<Json>{" + ", ".join(cpp_json(x) for x in scope) + "}"


def generate(manifests, table, sources):
    lines = [
        "// Generated by tools/gen_permissions.py from " + ", ".join(sources) + ". Do not edit.",
        '#include "app_context.h"',
        "",
        "#include <cstdint>",
        "#include <optional>",
        "#include <string>",
        "#include <utility>",
        "#include <vector>",
        "",
        "namespace brivane_host {",
        "namespace {",
        "",
        "using shell::Json;",
        "",
        "shell::Permission permission(const char* identifier, std::vector<std::string> allowed,",
        "                             std::vector<std::string> denied,",
        "                             std::optional<std::vector<Json>> allowed_scope,",
        "                             std::optional<std::vector<Json>> denied_scope) {",
        "  shell::Permission p;",
        "  p.identifier = identifier;",
        "  p.allowed_commands = std::move(allowed);",
        "  p.denied_commands = std::move(denied);",
        "  p.allowed_scope = std::move(allowed_scope);",
        "  p.denied_scope = std::move(denied_scope);",
        "  return p;",
        "}",
        "",
        "shell::PermissionEntry grant_entry() {",
        "  shell::PermissionEntry e;",
    ]
    for w in table["windows"]:
        lines.append(f"  e.window_patterns.emplace_back({cpp_string(w)});")
    for w in table["webviews"]:
        lines.append(f"  e.webview_patterns.emplace_back({cpp_string(w)});")
    lines += [
        "  e.call_context.kind = shell::CallContextKind::Local;",
        "  return e;",
        "}",
        "",
        "}  // namespace",
        "",
        "shell::ManifestMap build_manifest_map() {",
        "  shell::ManifestMap map;",
    ]
    for key in byte_order(manifests):
        m = manifests[key]
        lines.append("  {")
        lines.append("    shell::PermissionManifest m;")
        lines.append(f'    m.default_set = shell::PermissionSet{{"default", "", {cpp_texts(m["default"])}}};')
        for ident in byte_order(m["permissions"]):
            p = m["permissions"][ident]
            lines.append(
                f"    m.permissions.insert_or_assign({cpp_string(ident)}, permission({cpp_string(ident)}, "
                f"{cpp_texts(p['allowed_commands'])}, {cpp_texts(p['denied_commands'])}, "
                f"{cpp_scope(p.get('allowed_scope'))}, {cpp_scope(p.get('denied_scope'))}));")
        lines.append(f"    map.insert_or_assign({cpp_string(key)}, std::move(m));")
        lines.append("  }")
    lines += [
        "  return map;",
        "}",
        "",
        "shell::PagePermissionTable build_page_permission_table() {",
        "  shell::PagePermissionTable t;",
    ]
    for k in table["granted"]:
        lines.append(f"  t.granted_commands[{cpp_string(k)}].push_back(grant_entry());")
    for k in table["refused"]:
        lines.append(f"  t.refused_commands[{cpp_string(k)}].push_back(grant_entry());")
    for plugin in byte_order(table["global_scopes"]):
        s = table["global_scopes"][plugin]
        lines.append(f"  t.global_scopes.insert_or_assign({cpp_string(plugin)}, shell::PermissionScope{{"
                     f"{cpp_scope(s['allow'])}, {cpp_scope(s['deny'])}}});")
    lines += [
        "  t.checks_app_commands = false;",
        "  return t;",
        "}",
        "",
        "}  // namespace brivane_host",
        "",
    ]
    return "\n".join(lines)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--manifests", required=True, help="folder of plugin manifests (*.json)")
    ap.add_argument("--grant", required=True, help="the page's grant (JSON)")
    ap.add_argument("--out", required=True, help="C++ file to write")
    args = ap.parse_args()
    try:
        manifests = load_manifests(args.manifests)
        table = resolve_grant(manifests, args.grant)
    except GrantError as e:
        print(f"gen_permissions: error: {e}", file=sys.stderr)
        return 1
    text = generate(manifests, table,
                    [Path(args.manifests).name + "/", Path(args.grant).name])
    write_atomically(args.out, text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
