"""Checks that the engine's documents stay byte-identical across a change: records a digest of every
document (both call modes, 1 and 4 threads, metadata left out) for each repository under a folder,
then checks a later build against that record.

    .venv/bin/python scripts/same_documents.py record CORPORA RECORD.json
    .venv/bin/python scripts/same_documents.py check CORPORA RECORD.json [--modes name] [--only curl,tokio]

CORPORA is a folder whose sub-folders are repositories (such as the shared corpora, unpacked).
`check` prints each difference and exits 1 when there is any; documents made with 1 and with 4
threads must also be equal to each other."""

from __future__ import annotations

import argparse
import hashlib
import json
import sys
from pathlib import Path

import tessaron

MODES = ("name", "typed")
THREADS = (1, 4)


def digest(repo: Path, mode: str, threads: int) -> str:
    config = tessaron.PyAnalysisConfig(repo_path=str(repo), call_resolution=mode)
    document = tessaron.analyze(str(repo), config, threads=threads)
    document.pop("metadata", None)
    return hashlib.sha256(json.dumps(document, sort_keys=False).encode()).hexdigest()


def digests(corpora: Path, modes: tuple[str, ...], only: set[str]) -> dict[str, str]:
    result: dict[str, str] = {}
    for repo in sorted(p for p in corpora.iterdir() if p.is_dir() and (not only or p.name in only)):
        for mode in modes:
            seen = {digest(repo, mode, threads) for threads in THREADS}
            if len(seen) != 1:
                print(f"{repo.name} {mode}: 1 and 4 threads differ", file=sys.stderr)
            result[f"{repo.name}/{mode}"] = " ".join(sorted(seen))
            print(f"{repo.name}/{mode} {result[f'{repo.name}/{mode}'][:16]}", file=sys.stderr)
    return result


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("action", choices=("record", "check"))
    parser.add_argument("corpora", type=Path)
    parser.add_argument("record", type=Path)
    parser.add_argument("--modes", default=",".join(MODES), help="call modes to digest (default: both)")
    parser.add_argument("--only", default="", help="comma-separated repositories (default: all)")
    args = parser.parse_args()
    modes = tuple(m for m in args.modes.split(",") if m)
    only = {name for name in args.only.split(",") if name}
    now = digests(args.corpora, modes, only)
    if args.action == "record":
        args.record.write_text(json.dumps(now, indent=1) + "\n")
        return 0
    before = {
        key: value
        for key, value in json.loads(args.record.read_text()).items()
        if key.split("/")[1] in modes and (not only or key.split("/")[0] in only)
    }
    different = [key for key in sorted(set(before) | set(now)) if before.get(key) != now.get(key)]
    for key in different:
        print(f"differs: {key}", file=sys.stderr)
    print(f"{len(now) - len(different)} of {len(now)} documents identical", file=sys.stderr)
    return 1 if different else 0


if __name__ == "__main__":
    sys.exit(main())
