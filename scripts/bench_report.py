#!/usr/bin/env python3
"""Times the HTML report of a document in headless Chromium.

    .venv/bin/python scripts/bench_report.py DOC.json [--runs N]

Builds the page, opens it N times and prints, per run, the time from
navigation start to the first complete view and to the drawn map (as the page
measures them), then the time a search and each kind of view take. Needs the
chromium and chromium-driver packages and selenium.
"""

from __future__ import annotations

import argparse
import json
import shutil
import statistics
import sys
import tempfile
import time
from pathlib import Path
from urllib.parse import quote

from tessaron.report import build_report, report_data, load_json_document


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("document")
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()

    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.support.ui import WebDriverWait

    started = time.perf_counter()
    document = load_json_document(args.document)
    loaded = time.perf_counter()
    html = build_report(document)
    built = time.perf_counter()
    data = report_data(document)
    print(f"document read in {loaded - started:.2f} s, page built in {built - loaded:.2f} s, "
          f"{len(html.encode()) / 1e6:.1f} MB")

    # The symbol with the most callers and the largest community: the heaviest views.
    calls, counts = data["calls"], {}
    for k in range(0, len(calls), 4):
        counts[calls[k + 1]] = counts.get(calls[k + 1], 0) + 1
    hub = max(counts, key=counts.get) if counts else 0
    # The page's symbols are the document's, in order, each id once.
    symbol_ids = list(dict.fromkeys(record["id"] for record in document.get("symbols") or []
                                    if isinstance(record, dict) and isinstance(record.get("id"), str)))
    members: dict[int, int] = {}
    for community in data["symbols"]["community"]:
        members[community] = members.get(community, 0) + 1
    members.pop(-1, None)
    largest = max(members, key=members.get) if members else 0

    options = webdriver.ChromeOptions()
    options.binary_location = shutil.which("chromium") or "chromium"
    for flag in ("--headless=new", "--no-sandbox", "--disable-dev-shm-usage", "--window-size=1400,1000",
                 "--use-angle=swiftshader", "--enable-unsafe-swiftshader"):
        options.add_argument(flag)
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    driver = webdriver.Chrome(service=Service(executable_path=shutil.which("chromedriver")), options=options)
    with tempfile.TemporaryDirectory() as folder:
        page = Path(folder) / "report.html"
        page.write_text(html, encoding="utf-8")
        try:
            first, drawn = [], []
            for run in range(args.runs):
                driver.get("about:blank")
                driver.get(page.as_uri())
                WebDriverWait(driver, 120).until(lambda d: d.execute_script(
                    "return document.body.dataset.ready === '1' && (document.body.dataset.map === '1'"
                    " || document.getElementById('map-panel').hidden)"))
                marks = driver.execute_script("return window.tessaronReport.marks")
                first.append(marks["firstRender"])
                drawn.append(marks.get("map", marks["firstRender"]))
                print(f"run {run + 1}: first view {marks['firstRender']:.0f} ms, map drawn {drawn[-1]:.0f} ms, "
                      f"data parsed in {marks['parsed'] - marks['start']:.0f} ms")
            print(f"median: first view {statistics.median(first):.0f} ms, map drawn {statistics.median(drawn):.0f} ms")
            # Responsiveness while the layout runs: the longest gap between animation frames.
            driver.set_script_timeout(120)
            gaps = driver.execute_async_script(
                "var done = arguments[arguments.length - 1], last = performance.now(), gaps = [];"
                "function frame() { var now = performance.now(); gaps.push(now - last); last = now;"
                " if (gaps.length < 120) requestAnimationFrame(frame); else done(gaps); }"
                "requestAnimationFrame(frame);")
            print(f"frames during the layout: median gap {statistics.median(gaps):.0f} ms, longest {max(gaps):.0f} ms")
            WebDriverWait(driver, 600).until(lambda d: d.execute_script(
                "return document.body.dataset.layout === 'done' || !document.querySelector('#map canvas')"))
            for query in ["get", "Handler", "main"]:
                ms = driver.execute_script(
                    "var t = performance.now(), s = document.getElementById('search'); s.value = arguments[0];"
                    "s.dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter'})); return performance.now() - t;", query)
                print(f"search {query!r}: {ms:.0f} ms")
            routes = [f"#/symbol/{quote(symbol_ids[hub], safe='')}", "#/communities", "#/processes", "#/"]
            if data["communities"]["id"]:
                routes.insert(1, f"#/community/{quote(data['communities']['id'][largest], safe='')}")
            if data["processes"]["id"]:
                routes.insert(2, f"#/process/{quote(data['processes']['id'][0], safe='')}")
            for route in routes:
                ms = driver.execute_script(
                    "var t = performance.now(); history.replaceState(null, '', arguments[0]);"
                    "window.dispatchEvent(new HashChangeEvent('hashchange')); return performance.now() - t;", route)
                print(f"view {route}: {ms:.0f} ms")
            errors = [entry["message"] for entry in driver.get_log("browser") if entry["level"] == "SEVERE"]
            print("console errors:", json.dumps(errors))
        finally:
            driver.quit()
    return 0


if __name__ == "__main__":
    sys.exit(main())
