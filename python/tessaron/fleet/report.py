"""`tessaron fleet report`: one self-contained HTML page about a fleet's dataset, in the single
repository report's style: the totals, the languages, every repository version with its size,
and the cross-repository dependency graph (calls from one repository into another, and the
packages one states that another provides). Every name that comes from a repository is escaped."""

from __future__ import annotations

import html
import math
from collections import defaultdict
from typing import Any

from .query import Fleet

__all__ = ["build_fleet_report"]

_PALETTE = ("#0b62c4", "#2da44e", "#bf3989", "#d4a72c", "#8250df", "#cf222e", "#1b7c83", "#bc4c00", "#57606a",
            "#6e7781")


def _e(value: Any) -> str:
    return html.escape("" if value is None else str(value), quote=True)


def _number(value: int) -> str:
    return f"{value:,}"


def fleet_data(fleet: Fleet) -> dict[str, Any]:
    """What the page shows, from the dataset's views."""
    repos = fleet.repos()
    _, languages = fleet.sql("""SELECT coalesce(language, '') AS language, count(*) AS files, sum(lines) AS lines
                                FROM files WHERE language IS NOT NULL GROUP BY language ORDER BY lines DESC, language""")
    _, cross = fleet.sql("""
        SELECT rc.name, x.caller_repo, rt.name, x.callee_repo,
               count(DISTINCT (x.caller_version, x.caller_file, x.line, x.target)) AS calls
        FROM xcalls x JOIN repos rc ON rc.repo = x.caller_repo AND rc.version = x.caller_version
                      JOIN repos rt ON rt.repo = x.callee_repo AND rt.version = x.callee_version
        GROUP BY ALL ORDER BY calls DESC, rc.name, rt.name""")
    _, stated = fleet.sql("""
        SELECT DISTINCT rr.name, q.repo, rp.name, p.repo
        FROM packages q JOIN packages p ON p.role = 'provides' AND q.role = 'requires' AND p.name = q.name
                         AND p.ecosystem = q.ecosystem AND p.repo <> q.repo
        JOIN repos rr ON rr.repo = q.repo AND rr.version = q.version
        JOIN repos rp ON rp.repo = p.repo AND rp.version = p.version
        ORDER BY 1, 3""")
    edges: dict[tuple[str, str], dict[str, Any]] = {}
    names: dict[str, str] = {}
    for caller_name, caller, callee_name, callee, calls in cross:
        names[caller], names[callee] = caller_name, callee_name
        edges.setdefault((caller, callee), {"calls": 0, "stated": False})["calls"] += calls
    for user_name, user, provider_name, provider in stated:
        names[user], names[provider] = user_name, provider_name
        edges.setdefault((user, provider), {"calls": 0, "stated": False})["stated"] = True
    return {"repos": repos, "languages": languages, "edges": edges, "names": names}


def _graph_svg(edges: dict[tuple[str, str], dict[str, Any]], names: dict[str, str]) -> str:
    """The repositories on a circle, an arrow from each user to what it uses (thicker for more
    call sites, dashed when only a manifest states it). Deterministic: nodes in name order."""
    nodes = sorted(names, key=lambda key: (names[key], key))
    if not nodes:
        return '<p class="muted">No repository of the fleet calls into another or states a dependency on one.</p>'
    size, radius = 640, 230
    centre = size / 2
    place = {}
    for index, key in enumerate(nodes):
        angle = 2 * math.pi * index / len(nodes) - math.pi / 2
        place[key] = (centre + radius * math.cos(angle), centre + radius * math.sin(angle))
    most = max((edge["calls"] for edge in edges.values()), default=1) or 1
    parts = [f'<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 {size} {size}" width="{size}" height="{size}" '
             'role="img" aria-label="Cross-repository dependencies">',
             '<defs><marker id="arrow" viewBox="0 0 10 10" refX="10" refY="5" markerWidth="9" markerHeight="9" '
             'markerUnits="userSpaceOnUse" orient="auto-start-reverse"><path d="M 0 0 L 10 5 L 0 10 z" fill="#57606a"/></marker></defs>']
    for (source, target), edge in sorted(edges.items()):
        (x1, y1), (x2, y2) = place[source], place[target]
        dx, dy = x2 - x1, y2 - y1
        length = math.hypot(dx, dy) or 1
        x2, y2 = x2 - dx / length * 14, y2 - dy / length * 14
        x1, y1 = x1 + dx / length * 14, y1 + dy / length * 14
        width = 1 + 4 * edge["calls"] / most if edge["calls"] else 1
        dash = ' stroke-dasharray="5 4"' if not edge["calls"] else ""
        title = f"{names[source]} → {names[target]}: {edge['calls']} calls" + (", stated" if edge["stated"] else "")
        parts.append(f'<line x1="{x1:.1f}" y1="{y1:.1f}" x2="{x2:.1f}" y2="{y2:.1f}" stroke="#8c959f" '
                     f'stroke-width="{width:.2f}"{dash} marker-end="url(#arrow)"><title>{_e(title)}</title></line>')
    for index, key in enumerate(nodes):
        x, y = place[key]
        anchor = "start" if x >= centre else "end"
        offset = 16 if x >= centre else -16
        parts.append(f'<circle cx="{x:.1f}" cy="{y:.1f}" r="11" fill="{_PALETTE[index % len(_PALETTE)]}">'
                     f'<title>{_e(names[key])}</title></circle>'
                     f'<text x="{x + offset:.1f}" y="{y + 4:.1f}" text-anchor="{anchor}" font-size="12">'
                     f'{_e(names[key])}</text>')
    parts.append("</svg>")
    return "".join(parts)


def build_fleet_report(fleet: Fleet, *, title: str | None = None, show_path: bool = False) -> str:
    from ..report import _asset

    data = fleet_data(fleet)
    repos = data["repos"]
    complete = [r for r in repos if r["status"] == "ok"]
    failed = [r for r in repos if r["status"] != "ok"]
    totals = {key: sum(r[key] or 0 for r in complete) for key in ("files", "lines", "symbols", "calls")}
    cross_calls = sum(edge["calls"] for edge in data["edges"].values())
    cards = [("repositories", len({r["path"] for r in repos})), ("versions", len(complete)),
             ("failed", len(failed)), ("files", totals["files"]), ("lines", totals["lines"]),
             ("symbols", totals["symbols"]), ("calls", totals["calls"]), ("cross-repository call sites", cross_calls)]
    page_title = title or "Fleet: Tessaron report"
    out = ['<!DOCTYPE html>\n<html lang="en">\n<head>\n<meta charset="utf-8">\n'
           '<meta name="viewport" content="width=device-width, initial-scale=1">\n'
           f"<title>{_e(page_title)}</title>\n<style>\n{_asset('report.css')}\n"
           "table { border-collapse: collapse; } th, td { text-align: left; padding: 3px 10px; "
           "border-bottom: 1px solid var(--line); } td.n { text-align: right; font-variant-numeric: tabular-nums; }"
           "\n</style>\n</head>\n<body>\n<header><a class=\"brand\" href=\"#\">Tessaron</a>"
           f'<span id="repo">{_e(page_title)}</span></header>\n<main>\n<section id="summary">\n<div class="cards">']
    out += [f"<div class=\"card\"><b>{_number(value)}</b><span>{_e(label)}</span></div>" for label, value in cards]
    out.append("</div>\n")
    total_lines = sum(lines or 0 for _language, _files, lines in data["languages"]) or 1
    out.append('<div class="langbar">')
    legend = []
    for index, (language, files, lines) in enumerate(data["languages"]):
        colour = _PALETTE[index % len(_PALETTE)]
        out.append(f'<span style="width:{100 * (lines or 0) / total_lines:.3f}%;background:{colour}" '
                   f'title="{_e(language)}"></span>')
        legend.append(f'<span><i class="dot" style="background:{colour}"></i>{_e(language)} '
                      f'<span class="muted">{_number(files)} files, {_number(lines or 0)} lines</span></span>')
    out.append('</div>\n<div class="legend">' + "".join(legend) + "</div>\n</section>\n")
    out.append('<section><h2>Cross-repository dependencies <span class="muted">arrows from a repository to one it '
               'calls into (thicker for more call sites); dashed: only stated in a manifest</span></h2>\n')
    out.append(_graph_svg(data["edges"], data["names"]))
    if data["edges"]:
        out.append("<table><tr><th>From</th><th>To</th><th>Call sites</th><th>Stated</th></tr>")
        names = data["names"]
        for (source, target), edge in sorted(data["edges"].items(), key=lambda item: (-item[1]["calls"],
                                                                                       names[item[0][0]],
                                                                                       names[item[0][1]])):
            out.append(f"<tr><td>{_e(names[source])}</td><td>{_e(names[target])}</td>"
                       f"<td class=\"n\">{_number(edge['calls'])}</td><td>{'yes' if edge['stated'] else ''}</td></tr>")
        out.append("</table>")
    out.append("</section>\n<section><h2>Repositories</h2>\n<table><tr><th>Repository</th><th>Version</th>"
               "<th>Languages</th><th>Files</th><th>Lines</th><th>Symbols</th><th>Calls</th><th>Outbound</th>"
               "<th>Status</th></tr>")
    by_repo: dict[str, list[dict[str, Any]]] = defaultdict(list)
    for r in repos:
        by_repo[r["path"]].append(r)
    for path in sorted(by_repo, key=lambda p: (by_repo[p][0]["name"], p)):
        for r in by_repo[path]:
            status = r["status"] if r["status"] == "ok" else f"{r['status']}: {r['error'] or ''}"
            where = f" title=\"{_e(r['path'])}\"" if show_path else ""
            out.append(f"<tr><td{where}>{_e(r['name'])}</td><td><code>{_e(r['version'][:12])}</code>"
                       f"</td><td>{_e(', '.join(r['languages'] or []))}</td><td class=\"n\">{_number(r['files'] or 0)}"
                       f"</td><td class=\"n\">{_number(r['lines'] or 0)}</td><td class=\"n\">"
                       f"{_number(r['symbols'] or 0)}</td><td class=\"n\">{_number(r['calls'] or 0)}</td>"
                       f"<td class=\"n\">{_number(r['outbound'] or 0)}</td><td>{_e(status)}</td></tr>")
    out.append("</table>\n</section>\n</main>\n</body>\n</html>\n")
    return "".join(out)
