"""Writes a synthetic Python repository where every file defines and calls the same few names.

    python scripts/synthetic_calls.py OUT_DIR FILES [--measure]

Each module defines run, get, process and a class Worker with the same method names;
even modules also define a top-level helper, odd ones nest a helper inside process, and
every module imports three others. Calls between them exercise every resolution rule
(imported files, the calling file, the name alone) with names shared by all files.

With --measure, analyses the repository in a fresh interpreter and prints the files,
calls and the calls phase's time (from the document's metadata).
"""

import argparse
import json
import subprocess
import sys
from pathlib import Path

EVEN = '''\
from pkg{a}.mod{a_i} import run as run_{a_i}
from pkg{b}.mod{b_i} import get
import pkg{c}.mod{c_i}


def helper(value):
    return process(value)


def run():
    get()
    process(1)
    helper(2)
    return Worker().run()


def get():
    return process(3)


def process(value=None):
    def inner():
        run()
        get()
    inner()
    return run_{a_i}()


class Worker:
    def __init__(self, store=None):
        self.store = store

    def run(self):
        self.get()
        return self.process()

    def get(self):
        return self.process()

    def process(self):
        run()
        helper(4)
        return get()


run()
'''

ODD = '''\
from pkg{a}.mod{a_i} import process
from pkg{b}.mod{b_i} import Worker
import pkg{c}.mod{c_i}


def run():
    get()
    process(1)
    return Worker().run()


def get():
    return process(3)


def process(value=None):
    def helper():
        run()
        get()
        inner_missing()
    def inner():
        helper()
    inner()
    return helper()


class Worker:
    def run(self):
        self.get()
        return self.process()

    def get(self):
        helper()
        return self.process()

    def process(self):
        run()
        return get()


process()
'''

PER_PACKAGE = 100


def write(out: Path, files: int) -> None:
    for i in range(files):
        package, index = divmod(i, PER_PACKAGE)
        folder = out / f"pkg{package}"
        folder.mkdir(parents=True, exist_ok=True)
        if index == 0:
            (folder / "__init__.py").write_text("")
        def target(step: int) -> tuple[int, int]:
            j = (i + step) % files
            return j // PER_PACKAGE, j
        (a, a_i), (b, b_i), (c, c_i) = target(1), target(7), target(31)
        template = EVEN if i % 2 == 0 else ODD
        text = template.format(a=a, a_i=a_i, b=b, b_i=b_i, c=c, c_i=c_i)
        (folder / f"mod{i}.py").write_text(text)


MEASURE = r"""
import json, sys, tessaron
doc = tessaron.analyze(sys.argv[1])
print(json.dumps({"files": doc["stats"]["files"], "calls": len(doc["calls"]),
                  "phases": doc["metadata"]["phase_timings"]}))
"""


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("out")
    parser.add_argument("files", type=int)
    parser.add_argument("--measure", action="store_true")
    args = parser.parse_args()
    out = Path(args.out)
    if not out.exists():
        write(out, args.files)
    if args.measure:
        result = subprocess.run([sys.executable, "-c", MEASURE, str(out)], check=True, capture_output=True, text=True)
        data = json.loads(result.stdout)
        print(f"{args.files} files: {data['files']} files analysed, {data['calls']} calls, "
              f"calls phase {data['phases']['calls']:.3f}s, parsing {data['phases']['parsing']:.3f}s")


if __name__ == "__main__":
    main()
