"""What a repository provides and requires, read from its manifests: Go module path, Python
distribution and top-level packages, npm package name, .NET assembly and package id, Maven
coordinates and Cargo crate. Rows of the `packages` table: (role, ecosystem, name, requirement, manifest)
with role "provides" or "requires"."""

from __future__ import annotations

import json
import os
import re
import tomllib
import xml.etree.ElementTree as ElementTree

__all__ = ["manifest_rows", "MANIFEST_NAMES"]

MANIFEST_NAMES = ("go.mod", "pyproject.toml", "setup.cfg", "setup.py", "requirements.txt", "package.json",
                  "pom.xml", "Cargo.toml")
_SKIPPED = {"node_modules", "vendor", "third_party", "target", "bin", "obj", "dist", "build", "testdata", "__pycache__"}
_MAX_DEPTH = 3
_MAX_MANIFEST_BYTES = 2_000_000

Row = tuple[str, str, str, str, str]


def _read(path: str) -> str | None:
    try:
        if os.path.getsize(path) > _MAX_MANIFEST_BYTES:
            return None
        with open(path, "rb") as handle:
            return handle.read().decode("utf-8", "replace")
    except OSError:
        return None


def _go_mod(text: str, where: str) -> list[Row]:
    rows: list[Row] = []
    in_require = False
    for raw in text.splitlines():
        line = raw.split("//", 1)[0].strip()
        if line.startswith("module "):
            rows.append(("provides", "go", line.split()[1].strip('"'), "", where))
        elif line.startswith("require ("):
            in_require = True
        elif in_require and line == ")":
            in_require = False
        elif in_require or line.startswith("require "):
            parts = line.removeprefix("require ").split()
            if len(parts) >= 2:
                rows.append(("requires", "go", parts[0].strip('"'), parts[1], where))
    return rows


_REQUIREMENT_NAME = re.compile(r"\s*([A-Za-z0-9][A-Za-z0-9._-]*)\s*(.*)")


def _requirement(text: str, where: str) -> Row | None:
    match = _REQUIREMENT_NAME.match(text.split(";", 1)[0])
    if not match:
        return None
    name = re.sub(r"[-_.]+", "-", match.group(1)).lower()
    requirement = match.group(2).split("#", 1)[0].strip()
    return ("requires", "python", name, requirement, where)


def _python_dist(name: str) -> str:
    return re.sub(r"[-_.]+", "-", name).lower()


def _pyproject(text: str, where: str) -> list[Row]:
    try:
        data = tomllib.loads(text)
    except tomllib.TOMLDecodeError:
        return []
    rows: list[Row] = []
    project = data.get("project")
    if isinstance(project, dict):
        if isinstance(project.get("name"), str):
            rows.append(("provides", "python", _python_dist(project["name"]), "", where))
        for requirement in project.get("dependencies") or []:
            if isinstance(requirement, str) and (row := _requirement(requirement, where)):
                rows.append(row)
    poetry = data.get("tool", {}).get("poetry") if isinstance(data.get("tool"), dict) else None
    if isinstance(poetry, dict) and isinstance(poetry.get("name"), str) and not rows:
        rows.append(("provides", "python", _python_dist(poetry["name"]), "", where))
    return rows


def _setup_cfg(text: str, where: str) -> list[Row]:
    match = re.search(r"^\[metadata\][^\[]*?^name\s*=\s*(\S+)", text, re.M | re.S)
    return [("provides", "python", _python_dist(match.group(1)), "", where)] if match else []


def _setup_py(text: str, where: str) -> list[Row]:
    match = re.search(r"\bname\s*=\s*['\"]([A-Za-z0-9._-]+)['\"]", text)
    return [("provides", "python", _python_dist(match.group(1)), "", where)] if match else []


def _requirements_txt(text: str, where: str) -> list[Row]:
    rows = []
    for line in text.splitlines():
        line = line.strip()
        if line and not line.startswith(("#", "-")) and (row := _requirement(line, where)):
            rows.append(row)
    return rows


def _package_json(text: str, where: str) -> list[Row]:
    try:
        data = json.loads(text)
    except ValueError:
        return []
    if not isinstance(data, dict):
        return []
    rows: list[Row] = []
    if isinstance(data.get("name"), str) and data["name"]:
        rows.append(("provides", "npm", data["name"], "", where))
    for key in ("dependencies", "peerDependencies", "devDependencies", "optionalDependencies"):
        deps = data.get(key)
        if isinstance(deps, dict):
            rows.extend(("requires", "npm", name, str(requirement), where) for name, requirement in deps.items()
                        if isinstance(name, str))
    return rows


def _xml_root(text: str) -> ElementTree.Element | None:
    if "<!DOCTYPE" in text or "<!ENTITY" in text:  # no entity expansion, ever
        return None
    try:
        root = ElementTree.fromstring(text)
    except ElementTree.ParseError:
        return None
    for element in root.iter():  # drop namespaces: <{ns}artifactId> is read as <artifactId>
        if isinstance(element.tag, str) and "}" in element.tag:
            element.tag = element.tag.split("}", 1)[1]
    return root


def _pom(text: str, where: str) -> list[Row]:
    root = _xml_root(text)
    if root is None:
        return []
    rows: list[Row] = []
    group = root.findtext("groupId") or root.findtext("parent/groupId") or ""
    artifact = root.findtext("artifactId") or ""
    if artifact:
        rows.append(("provides", "maven", f"{group.strip()}:{artifact.strip()}", root.findtext("version") or "", where))
    for dependency in root.iterfind(".//dependencies/dependency"):
        d_group, d_artifact = dependency.findtext("groupId"), dependency.findtext("artifactId")
        if d_group and d_artifact:
            rows.append(("requires", "maven", f"{d_group.strip()}:{d_artifact.strip()}",
                         (dependency.findtext("version") or "").strip(), where))
    return rows


def _csproj(text: str, where: str) -> list[Row]:
    root = _xml_root(text)
    if root is None:
        return []
    stem = os.path.splitext(os.path.basename(where))[0]
    assembly = root.findtext(".//AssemblyName") or stem
    rows: list[Row] = [("provides", "dotnet-assembly", assembly.strip(), "", where)]
    package = root.findtext(".//PackageId")
    if package:
        rows.append(("provides", "nuget", package.strip(), root.findtext(".//Version") or "", where))
    for reference in root.iterfind(".//PackageReference"):
        name = reference.get("Include")
        if name:
            rows.append(("requires", "nuget", name, reference.get("Version") or reference.findtext("Version") or "",
                         where))
    return rows


def _cargo(text: str, where: str) -> list[Row]:
    try:
        data = tomllib.loads(text)
    except tomllib.TOMLDecodeError:
        return []
    rows: list[Row] = []
    package = data.get("package")
    if isinstance(package, dict) and isinstance(package.get("name"), str):
        version = package.get("version")
        rows.append(("provides", "cargo", package["name"], version if isinstance(version, str) else "", where))
    for key in ("dependencies", "dev-dependencies", "build-dependencies"):
        deps = data.get(key)
        if isinstance(deps, dict):
            for name, requirement in deps.items():
                text = requirement if isinstance(requirement, str) else (requirement.get("version", "") if isinstance(requirement, dict) else "")
                rows.append(("requires", "cargo", name, str(text), where))
    return rows


_READERS = {"go.mod": _go_mod, "pyproject.toml": _pyproject, "setup.cfg": _setup_cfg, "setup.py": _setup_py,
            "requirements.txt": _requirements_txt, "package.json": _package_json, "pom.xml": _pom,
            "Cargo.toml": _cargo}


def _python_top_packages(root: str) -> list[Row]:
    """Folders with an __init__.py at the top or under src/: the import names a distribution gives."""
    rows: list[Row] = []
    for base in ("", "src"):
        folder = os.path.join(root, base) if base else root
        try:
            entries = sorted(e.name for e in os.scandir(folder) if e.is_dir(follow_symlinks=False))
        except OSError:
            continue
        for name in entries:
            if name.isidentifier() and os.path.isfile(os.path.join(folder, name, "__init__.py")) \
                    and name not in ("tests", "test", "docs", "examples"):
                rows.append(("provides", "python-module", name, "", f"{base}/{name}" if base else name))
    return rows


def manifest_rows(root: str) -> list[Row]:
    """Every (role, ecosystem, name, requirement, manifest path) the repository's manifests state, within
    three folders of its top (dependency and build folders left out), sorted and without repeats."""
    rows: list[Row] = []
    stack: list[tuple[str, int]] = [("", 0)]
    while stack:
        relative, depth = stack.pop()
        folder = os.path.join(root, relative) if relative else root
        try:
            entries = list(os.scandir(folder))
        except OSError:
            continue
        for entry in entries:
            name = entry.name
            where = f"{relative}/{name}" if relative else name
            try:
                if entry.is_dir(follow_symlinks=False):
                    if depth < _MAX_DEPTH and not name.startswith(".") and name not in _SKIPPED:
                        stack.append((where, depth + 1))
                    continue
                if not entry.is_file(follow_symlinks=False):
                    continue
            except OSError:
                continue
            reader = _READERS.get(name)
            if reader is None and name.endswith((".csproj", ".vbproj", ".fsproj")):
                reader = _csproj
            if reader is None:
                continue
            text = _read(entry.path)
            if text is not None:
                rows.extend(reader(text, where))
    rows.extend(_python_top_packages(root))
    return sorted(set(rows))
