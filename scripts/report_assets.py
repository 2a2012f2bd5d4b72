#!/usr/bin/env python3
"""Builds the script bundle that the HTML report inlines.

    report_assets.py OUT.js

Installs the JavaScript packages pinned in third_party/report/package-lock.json
(npm checks every package against the integrity hash of the lockfile; install
scripts are never run), then writes one file holding the browser builds of the
graph model, the WebGL renderer and the layered layout, and a small CommonJS
wrapper around the force-layout modules. The bundle defines the globals
`graphology`, `Sigma`, `dagre` and `forceAtlas2`. Nothing is fetched when the
lockfile has not changed since the last install.
"""

from __future__ import annotations

import hashlib
import json
import os
import re
import subprocess
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
PACKAGES = ROOT / "third_party" / "report"
MODULES = PACKAGES / "node_modules"

# Browser builds used whole: (package, file inside the package).
BROWSER_BUILDS = [
    ("graphology", "dist/graphology.umd.min.js"),
    ("sigma", "dist/sigma.min.js"),
    # Layered layout of the architecture view: small (about 50 KB with its graph
    # library) and synchronous, which a diagram of a few dozen boxes needs.
    ("@dagrejs/dagre", "dist/dagre.min.js"),
]
# CommonJS modules wrapped into the bundle: global name -> entry module. The
# layout runs on the page in slices, or in a web worker.
LAYOUT_ENTRIES = {
    "forceAtlas2": "graphology-layout-forceatlas2/index.js",
    "FA2Layout": "graphology-layout-forceatlas2/worker.js",
}
LICENSED = ["graphology", "sigma", "graphology-layout-forceatlas2", "graphology-utils", "@dagrejs/dagre",
            "@dagrejs/graphlib"]
# Source-map references point at files the page does not carry.
_SOURCE_MAP = re.compile(r"^//# sourceMappingURL=.*$", re.MULTILINE)


def install() -> None:
    lock = PACKAGES / "package-lock.json"
    stamp = MODULES / ".tessaron-lock.sha256"
    want = hashlib.sha256(lock.read_bytes()).hexdigest()
    if stamp.is_file() and stamp.read_text().strip() == want:
        return
    print("report: installing the pinned script packages", file=sys.stderr)
    subprocess.run(["npm", "ci", "--ignore-scripts", "--no-audit", "--no-fund", "--loglevel=error"],
                   cwd=PACKAGES, check=True, stdout=sys.stderr)
    stamp.write_text(want + "\n")


def version_of(package: str) -> str:
    return json.loads((MODULES / package / "package.json").read_text())["version"]


def license_comment(package: str) -> str:
    for name in ("LICENSE.txt", "LICENSE", "LICENSE.md"):
        path = MODULES / package / name
        if path.is_file():
            text = path.read_text().strip().replace("*/", "* /")
            return f"/*! {package} {version_of(package)}\n{text}\n*/\n"
    raise SystemExit(f"report: no license file in {package}")


_REQUIRE = re.compile(r"""require\(\s*['"]([^'"]+)['"]\s*\)""")


def _resolve(request: str, importer: str) -> str:
    """Module key (package/relative/path.js) that `request` names from `importer`."""
    if request.startswith("."):
        base = os.path.dirname(importer)
        key = os.path.normpath(os.path.join(base, request))
    else:
        key = request
    if not key.endswith(".js"):
        key += ".js"
    if not (MODULES / key).is_file():
        raise SystemExit(f"report: cannot resolve {request!r} from {importer}")
    return key


def wrap_commonjs(entries: dict[str, str]) -> str:
    """The modules reachable from the entries, each wrapped in a function, with
    a minimal require() and each entry's exports assigned to its global."""
    modules: dict[str, str] = {}
    pending = sorted(entries.values())
    while pending:
        key = pending.pop()
        if key in modules:
            continue
        source = (MODULES / key).read_text()
        modules[key] = source
        for request in _REQUIRE.findall(source):
            pending.append(_resolve(request, key))
    parts = ["(function(){var defs={},cache={};"]
    for key in sorted(modules):
        source = modules[key]
        # Requires are rewritten to resolved keys so the loader needs no path logic.
        source = _REQUIRE.sub(lambda m, k=key: "require(" + json.dumps(_resolve(m.group(1), k)) + ")", source)
        parts.append(f"defs[{json.dumps(key)}]=function(module,exports,require){{\n{source}\n}};")
    parts.append(
        "function req(k){if(cache[k])return cache[k].exports;var m={exports:{}};cache[k]=m;"
        "defs[k](m,m.exports,req);return m.exports;}")
    for name, entry in sorted(entries.items()):
        parts.append(f"self[{json.dumps(name)}]=req({json.dumps(entry)});")
    parts.append("})();\n")
    return "\n".join(parts)


def build() -> str:
    out = [license_comment(package) for package in LICENSED]
    for package, file in BROWSER_BUILDS:
        out.append(f"/* {package} {version_of(package)}: {file} */\n")
        out.append(_SOURCE_MAP.sub("", (MODULES / package / file).read_text()).rstrip() + "\n;\n")
    out.append(wrap_commonjs(LAYOUT_ENTRIES))
    text = "".join(out)
    # The bundle is inlined in a script element, which an end tag would close.
    return re.sub(r"</(script)", r"<\\/\1", text, flags=re.IGNORECASE)


def main(argv: list[str]) -> int:
    if len(argv) != 2:
        print("usage: report_assets.py OUT.js", file=sys.stderr)
        return 2
    install()
    target = Path(argv[1])
    target.parent.mkdir(parents=True, exist_ok=True)
    temporary = target.with_name(target.name + ".tmp")
    temporary.write_text(build(), encoding="utf-8")
    os.replace(temporary, target)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
