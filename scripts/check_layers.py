#!/usr/bin/env python3
"""Fails when a source file includes a header of a layer it may not see.

Each folder of core/ and src/ is a layer; a program's folder inside one may
be a layer of its own, above it. LAYERS below is the one table of the
allowed directions: a layer may include its own headers and the public
headers of the layers it names, and of theirs in turn. A header under
core/<folder>/src/ is private to that folder (and to the core's tests).
pybind11 may be included only by the layers marked so; a layer marked with
a list of files allows it in those files alone, and its other files may not
name pybind11 either.

A core folder's public headers sit under include/vexa/<folder>/, and its
code in namespace vexa::<folder> (PUBLISHED_NAMESPACES lists the exceptions).

Usage: scripts/check_layers.py [root]   (exit status 1 on a wrong include)
"""

import pathlib
import re
import sys

# layer: (the layers it builds on, may use pybind11: True, False or the files
# that may)
LAYERS = {
    "core/plexo": ((), False),
    "core/base": (("core/plexo",), False),
    "core/records": (("core/base",), False),
    "core/store": (("core/records",), False),
    "core/commands": (("core/store",), False),
    "core/engine": (("core/commands",), False),
    "core/market": (("core/base",), False),
    "core/history": (("core/records",), False),
    "core/simulator": (("core/market", "core/records", "core/history"), False),
    "core/identity": (("core/base",), False),
    "core/net": (("core/base",), False),
    "core/status_feed": (("core/net", "core/market", "core/records"), False),
    "core/exchange": (("core/engine", "core/market"), False),
    "core/backtest": (("core/engine", "core/market"), False),
    "core/trading": (("core/simulator", "core/backtest"), False),
    "core/agents": (("core/engine", "core/market"), False),
    "core/remote": (("core/engine", "core/net"), False),
    "core/trade_server": (("core/remote", "core/trading", "core/identity"), False),
    "core/units": (("core/engine", "core/market"), False),
    "core/mdlink": (("core/backtest", "core/exchange", "core/net"), False),
    "core/monitor": (("core/engine",), False),
    "core/services": (
        ("core/engine", "core/exchange", "core/backtest", "core/trading", "core/history",
         "core/identity", "core/agents", "core/net", "core/remote", "core/trade_server",
         "core/units", "core/status_feed", "core/mdlink"), False),
    # The reference trade server's program: an engine with the built-in
    # services and the trade server's desk.
    "core/trade_server/program": (("core/services",), False),
    "src/common": (("core/services",), False),
    "src/account": (("src/common",), False),
    "src/backtest": (("src/common",), False),
    "src/task": (("src/common",), False),
    "src/web_gui": (("src/common", "core/monitor"), False),
    "src/api": (("src/account", "src/backtest", "src/task", "src/web_gui"), False),
    "src/binding": (("src/api",), True),
    # Tests and benchmarks: the core's tests see the core's private parts.
    "core/tests": (("core/services",), False),
    "bench": (("core/services",), False),
    "tests/cpp": (("src/binding",), False),
    "tests/testing": (("src/binding",), True),
}

# Layers that may reach the private src/ parts of every core folder.
SEES_PRIVATE = {"core/tests"}

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.M)
NAMES_PYBIND = re.compile(r'\bpybind11\b|\bpy::')
SOURCES = ("*.h", "*.hpp", "*.cpp")


def layer_of(root, path):
    rel = path.relative_to(root).as_posix()
    for layer in sorted(LAYERS, key=len, reverse=True):
        if rel.startswith(layer + "/"):
            return layer
    return None


def reachable(layer):
    seen, todo = set(), [layer]
    while todo:
        current = todo.pop()
        if current in seen:
            continue
        seen.add(current)
        todo.extend(LAYERS[current][0])
    return seen


def owners(root, including, name):
    """The (layer, private) pairs that provide the header `name`."""
    found = []
    if (including.parent / name).is_file():
        return [(layer_of(root, including), False)]
    for folder in (root / "core").iterdir():
        for part, private in (("include", False), ("src", True)):
            if (folder / part / name).is_file():
                found.append((f"core/{folder.name}", private))
    top = name.split("/", 1)[0]
    if (root / "src" / name).is_file():
        found.append((f"src/{top}", False))
    return found


def check(root):
    faults = []
    for layer in LAYERS:
        allowed = reachable(layer)
        binding = LAYERS[layer][1]
        for pattern in SOURCES:
            for path in sorted((root / layer).rglob(pattern)):
                # A folder inside a layer may be a layer of its own.
                if layer_of(root, path) != layer:
                    continue
                text = path.read_text(encoding="utf-8", errors="replace")
                may_bind = binding if isinstance(binding, bool) else path.name in binding
                if not isinstance(binding, bool) and not may_bind and NAMES_PYBIND.search(text):
                    faults.append(f"{path.relative_to(root)}: {layer} may not use pybind11")
                for match in INCLUDE.finditer(text):
                    kind, name = match.groups()
                    where = f"{path.relative_to(root)}: #include {name}"
                    if name.startswith("pybind11/") and not may_bind:
                        faults.append(f"{where}: {layer} may not use pybind11")
                        continue
                    if kind == "<":
                        continue
                    for owner, private in owners(root, path, name):
                        if owner not in allowed:
                            faults.append(f"{where}: {layer} may not include {owner}")
                        elif private and owner != layer and layer not in SEES_PRIVATE:
                            faults.append(f"{where}: private to {owner}")
    return faults


# The namespaces of a core folder: vexa::<folder> and those below it, and
# where the published interface puts a folder's types elsewhere, these.
PUBLISHED_NAMESPACES = {
    "plexo": ("plexo",),
    "base": ("vexa", "tolvo", "rapidjson"),
    "records": ("vexa", "vexa::md", "vexa::future", "vexa::security", "vexa::extension", "Lumak2"),
    "store": ("vexa", "vexa::sdb", "vexa::md", "Lumak2"),
    "commands": ("vexa", "vexa::md", "vexa::future", "vexa::security", "tolvo"),
    "engine": ("vexa", "vexa::md", "vexa::extension"),
    "identity": ("vexa",),
    "agents": ("vexa::extension",),
    "monitor": ("vexa::extension",),
    "backtest": ("vexa::md",),
}
NAMESPACE_OPEN = re.compile(r"^namespace ([\w:]*) ?\{\s*$")
NAMESPACE_CLOSE = re.compile(r"^\}\s*// namespace")
FORWARD_ONLY = re.compile(r"^\s*((class|struct) \w+;|namespace [\w:]+ \{|\}.*|//.*)?\s*$")


def namespace_fits(name, own, allowed, body):
    if name in ("", own) or name.startswith(own + "::") or name in allowed:
        return True
    return all(FORWARD_ONLY.match(line) for line in body)


def check_namespaces(root):
    """Each outermost namespace a core file opens is its folder's (or one the
    published interface fixes); a block of forward declarations may name any."""
    faults = []
    for folder in sorted((root / "core").iterdir()):
        if folder.name in ("tests", "cmake") or not folder.is_dir():
            continue
        own = f"vexa::{folder.name}"
        allowed = PUBLISHED_NAMESPACES.get(folder.name, ())
        for pattern in SOURCES:
            for path in sorted(folder.rglob(pattern)):
                depth, name, body = 0, None, []
                for line in path.read_text(encoding="utf-8", errors="replace").splitlines():
                    opened = NAMESPACE_OPEN.match(line)
                    if opened:
                        if depth == 0:
                            name, body = opened.group(1), []
                        depth += 1
                        continue
                    if NAMESPACE_CLOSE.match(line):
                        depth -= 1
                        if depth == 0 and name is not None:
                            if not namespace_fits(name, own, allowed, body):
                                faults.append(f"{path.relative_to(root)}: namespace {name} "
                                              f"in core/{folder.name} (expected {own})")
                            name = None
                        continue
                    if depth:
                        body.append(line)
    return faults


def check_prefixes(root):
    """Each core folder's public headers sit under include/vexa/<folder>/, so
    an include names the folder it comes from (plexo: include/plexo/)."""
    faults = []
    for folder in sorted((root / "core").iterdir()):
        include = folder / "include"
        if not include.is_dir():
            continue
        prefix = include / ("plexo" if folder.name == "plexo" else f"vexa/{folder.name}")
        for path in sorted(include.rglob("*")):
            if path.is_file() and prefix not in path.parents:
                faults.append(f"{path.relative_to(root)}: outside {prefix.relative_to(root)}/")
    return faults


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".").resolve()
    faults = check(root) + check_prefixes(root) + check_namespaces(root)
    for fault in faults:
        print(fault)
    if faults:
        print(f"layer check: {len(faults)} fault(s)")
        return 1
    print("layer check: every include follows the layer table")
    return 0


if __name__ == "__main__":
    sys.exit(main())
