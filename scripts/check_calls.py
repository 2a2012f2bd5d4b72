#!/usr/bin/env python3
"""Checks the call graph of analysis documents, and compares them with earlier ones.

    scripts/check_calls.py DOC.json [DOC.json ...] [--before DIR]

For each document it counts
  * edges whose call line lies before the first line of their caller while a symbol
    of the caller's name in the same file starts at or before that line (a call
    credited to a namesake declared further down: wrong where that earlier namesake
    holds the call; where none does, as in a method of an anonymous or local class,
    the caller is rightly the file's symbol of that name: look at the ones listed
    with --show);
  * edges whose caller is not the symbol of that name starting nearest before the
    call line (for information: a call after the end of a nested namesake counts
    here although it is right, the documents holding no end lines);
  * edges joining two languages that cannot call each other by name;
  * flows with the same steps in the same order as another flow.
With --before, the document of the same file name in DIR is compared: the edges
(as a multiset of from, to, reason, line), communities (member sets) and flows
(step lists) found in only one of the two.

Exits 1 when an edge joins languages that cannot call each other or a flow repeats another.
"""

import argparse
import bisect
import json
import os
import sys
from collections import Counter, defaultdict

FAMILIES = {
    "C": "c", "C++": "c",
    "TypeScript": "ecmascript", "JavaScript": "ecmascript",
    "C#": "dotnet", "VB.NET": "dotnet",
}


def family(language):
    return FAMILIES.get(language, language)


def check(doc):
    symbols = {s["id"]: s for s in doc["symbols"]}
    # (file, name) -> sorted start lines of the symbols of that name
    starts = defaultdict(list)
    for s in doc["symbols"]:
        starts[(s["file"], s["name"])].append(s["line"])
    for lines in starts.values():
        lines.sort()
    before_caller = not_nearest = cross = 0
    early = []
    pairs = Counter()
    for c in doc["calls"]:
        a, b = symbols[c["from"]], symbols[c["to"]]
        lines = starts[(a["file"], a["name"])]
        k = bisect.bisect_right(lines, c["line"])
        if k > 0:
            if c["line"] < a["line"]:
                before_caller += 1
                early.append(f'{a["file"]}:{c["line"]} {c["from"]} (line {a["line"]}) -> {c["to"]}')
            if lines[k - 1] != a["line"]:
                not_nearest += 1
        if family(a["language"]) != family(b["language"]):
            cross += 1
            pairs[f"{a['language']}->{b['language']}"] += 1
    flows = Counter(tuple(p["steps"]) for p in doc["processes"])
    duplicate_flows = sum(n - 1 for n in flows.values())
    return {
        "edges": len(doc["calls"]),
        "before_caller": before_caller,
        "not_nearest": not_nearest,
        "cross_language": cross,
        "cross_pairs": dict(pairs.most_common(5)),
        "flows": len(doc["processes"]),
        "duplicate_flows": duplicate_flows,
    }, early


def only_in_one(a, b):
    ca, cb = Counter(a), Counter(b)
    return sum((ca - cb).values()), sum((cb - ca).values())


def compare(before, after):
    def edges(d):
        return [(c["from"], c["to"], c["reason"], c["line"]) for c in d["calls"]]

    def communities(d):
        return [frozenset(c["members"]) for c in d["communities"]]

    def flows(d):
        return [tuple(p["steps"]) for p in d["processes"]]

    return {
        "edges_removed_added": only_in_one(edges(before), edges(after)),
        "communities_before_after": (len(before["communities"]), len(after["communities"])),
        "communities_changed": only_in_one(communities(before), communities(after))[0],
        "flows_changed": only_in_one(flows(before), flows(after))[0],
    }


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("documents", nargs="+")
    parser.add_argument("--before", help="folder of earlier documents with the same file names")
    parser.add_argument("--show", type=int, default=0, metavar="N",
                        help="list the first N edges whose call line lies before their caller")
    args = parser.parse_args(argv)
    failed = False
    for path in args.documents:
        with open(path, encoding="utf-8") as f:
            doc = json.load(f)
        result, early = check(doc)
        failed |= bool(result["cross_language"] or result["duplicate_flows"])
        if args.before:
            with open(os.path.join(args.before, os.path.basename(path)), encoding="utf-8") as f:
                result.update(compare(json.load(f), doc))
        print(os.path.basename(path), json.dumps(result))
        for line in early[:args.show]:
            print("   ", line)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
