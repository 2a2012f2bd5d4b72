"""The HTML report: the data digest, the page, the `report` subcommand, and the
page itself in headless Chromium (skipped when Chromium, its driver or
selenium is missing)."""

import argparse
import json
import os
import re
import shutil
from pathlib import Path

import pytest

import tessaron
from tessaron import report_cli
from tessaron.report import ReportError, build_report, report_data

ROOT = Path(__file__).resolve().parents[2]
ARTIFACTS = Path(os.environ.get("TESSARON_TEST_ARTIFACTS", ROOT / "build" / "test-artifacts"))

# Two packages that call inside themselves, an entry point that calls both.
FIXTURE = {
    "billing/invoice.py": (
        "from billing.tax import compute_tax, round_money\n\n"
        "def create_invoice(order):\n    total = compute_tax(order)\n    return round_money(total)\n\n"
        "def send_invoice(order):\n    invoice = create_invoice(order)\n    return format_invoice(invoice)\n\n"
        "def format_invoice(invoice):\n    return round_money(invoice)\n"),
    "billing/tax.py": (
        "def compute_tax(order):\n    return round_money(order) + tax_rate()\n\n"
        "def tax_rate():\n    return 0.2\n\n"
        "def round_money(value):\n    return value\n"),
    "shipping/route.py": (
        "from shipping.carrier import pick_carrier, book_slot\n\n"
        "def plan_route(order):\n    carrier = pick_carrier(order)\n    return book_slot(carrier)\n\n"
        "def ship_order(order):\n    route = plan_route(order)\n    return confirm_route(route)\n\n"
        "def confirm_route(route):\n    return book_slot(route)\n"),
    "shipping/carrier.py": (
        "def pick_carrier(order):\n    return book_slot(order) or carrier_list()\n\n"
        "def carrier_list():\n    return []\n\n"
        "def book_slot(carrier):\n    return carrier\n"),
    "main.py": (
        "from billing.invoice import send_invoice\nfrom shipping.route import ship_order\n\n"
        "def main():\n    send_invoice(1)\n    ship_order(1)\n"),
}


def symbol(sid, name, file, parent=None, language="Go", line=1):
    return {"id": sid, "name": name, "type": "Function", "file": file, "line": line, "visibility": "public",
            "exported": True, "parent": parent, "language": language}


def call(a, b, tier="A", reason="import-resolved", confidence=0.9, line=5):
    return {"from": a, "to": b, "confidence": confidence, "tier": tier, "reason": reason, "line": line}


# A hand-written document: communities X = {a, b} and Y = {c, d}; e belongs to none.
SMALL = {
    "version": "1.0",
    "metadata": {"repo_name": "small", "repo_path": "/r/small", "analysed_at": "2026-01-02T03:04:05+00:00",
                 "tessaron_version": "0.3.3", "commit_hash": None, "analysis_duration_ms": 1.5, "phase_timings": {}},
    "stats": {"files": 2, "languages": {"Go": 1, "Python": 1}},
    "structure": {"files": [{"path": "x.go", "language": "Go", "size": 9, "lines": 40},
                            {"path": "y.py", "language": "Python", "size": 9, "lines": 12}],
                  "folders": [{"path": "", "file_count": 2}]},
    "symbols": [symbol("x.go:a", "a", "x.go"), symbol("x.go:b", "b", "x.go", parent="pkg.T", line=7),
                symbol("y.py:c", "c", "y.py", language="Python"), symbol("y.py:d", "d", "y.py", language="Python"),
                symbol("y.py:e", "e", "y.py", language=None)],
    "imports": {"file_imports": [{"from": "y.py", "to": "x.go", "statement": "import x"}],
                "project_references": [], "package_references": []},
    "calls": [call("x.go:a", "x.go:b"), call("y.py:c", "y.py:d", "B", "same-file", 0.85),
              call("x.go:a", "y.py:c", "C", "fuzzy-unique", 0.5), call("y.py:d", "x.go:b", "C", "fuzzy-unique", 0.5),
              call("x.go:b", "y.py:e"), call("x.go:a", "gone:z")],
    "communities": [{"id": "community_0", "label": "X", "members": ["x.go:b", "x.go:a"], "cohesion": 1.0,
                     "primary_language": "Go"},
                    {"id": "community_1", "label": "Y", "members": ["y.py:d", "y.py:c", "gone:q"], "cohesion": 1.0,
                     "primary_language": "Python"}],
    "processes": [{"id": "process_0", "entry": "x.go:a", "terminal": "y.py:d",
                   "steps": ["x.go:a", "gone:q", "y.py:d"], "type": "cross_community", "total_confidence": 0.45}],
}


def embedded(html):
    match = re.search(r'<script id="tessaron-data" type="application/json">(.*?)</script>', html, re.S)
    assert match, "no data block"
    return json.loads(match.group(1))


def test_digest_numbers_everything_by_position():
    data = report_data(SMALL)
    assert data["symbols"]["name"] == ["a", "b", "c", "d", "e"]
    assert data["parents"] == ["pkg.T"] and data["symbols"]["parent"] == [-1, 0, -1, -1, -1]
    assert data["languages"] == ["Go", "Python"] and data["files"]["lang"] == [0, 1]
    assert data["symbols"]["file"] == [0, 0, 1, 0, 0]  # differences: x.go, x.go, y.py, y.py, y.py
    assert data["symbols"]["community"] == [0, 0, 1, 1, -1]
    # The call to an unknown symbol is dropped; each call is (caller, callee,
    # kind, line), grouped by caller in document order, the caller written as
    # the difference from the previous call's.
    calls = [tuple(data["calls"][k:k + 4]) for k in range(0, len(data["calls"]), 4)]
    kinds = [tuple(kind) for kind in data["edgeKinds"]]
    caller, decoded = 0, []
    for delta, b, k, line in calls:
        caller += delta
        decoded.append((caller, b, kinds[k], line))
    assert decoded == [
        (0, 1, ("A", "import-resolved", 0.9), 5), (0, 2, ("C", "fuzzy-unique", 0.5), 5),
        (1, 4, ("A", "import-resolved", 0.9), 5), (2, 3, ("B", "same-file", 0.85), 5),
        (3, 1, ("C", "fuzzy-unique", 0.5), 5)]
    # Calls in both directions between X and Y make one link of two (both tier C); calls
    # to e (no community) make none.
    assert data["links"] == [0, 1, 0, 0, 2]
    assert data["communities"]["inside"] == [1, 1]
    assert data["communities"]["label"] == ["X", "Y"]
    assert data["processes"]["steps"] == [[0, -1, 3]] and data["processes"]["cross"] == [1]
    assert data["stats"]["communities"] == 2 and data["stats"]["calls"] == 5 and data["stats"]["imports"] == 1
    assert data["files"]["path"] == ["x.go", "y.py"] and data["files"]["lines"] == [40, 12]


@pytest.mark.parametrize("paths, members, areas, chosen", [
    # The first folder below the ones every file shares; files directly in them are ".".
    (["src/api/a.go", "src/api/b.go", "src/db/c.go", "src/main.go"], [[0, 1, 2], [3]], ["api", "."], [0, 1]),
    (["api/a.go", "db/b.go", "db/c.go", "README.md"], [[0, 1, 2]], ["db"], [0]),
    # One folder holds everything: its own sub-folders are the areas; a tie goes to the smaller name.
    (["x/y/b/1.go", "x/y/a/2.go"], [[0, 1]], ["a"], [0]),
    (["a.go", "b.go"], [[0, 1]], ["."], [0]),
])
def test_community_areas(paths, members, areas, chosen):
    from tessaron.report import _community_areas

    # One symbol per file; community k holds the symbols of the files in members[k].
    symbol_community = [-1] * len(paths)
    for community, files in enumerate(members):
        for f in files:
            symbol_community[f] = community
    assert _community_areas(paths, list(range(len(paths))), symbol_community, len(members)) == (areas, chosen)


def test_page_is_self_contained_and_survives_hostile_names():
    document = json.loads(json.dumps(SMALL))
    document["symbols"][0]["name"] = "</script><script>alert(1)</script>"
    document["communities"][0]["label"] = "<!-- </SCRIPT "
    document["metadata"]["repo_name"] = "a<b>&\"c\""
    html = build_report(document)
    # Each script element ends where it should: nothing inside opens or closes one.
    assert html.lower().count("<script") == html.lower().count("</script>") == 4
    assert not re.search(r"<script[^>]+src=|<link\b|@import|url\(\s*['\"]?(https?:)?//", html, re.I)
    assert "<title>a&lt;b&gt;&amp;&quot;c&quot;: Tessaron report</title>" in html
    data = embedded(html)
    assert data["symbols"]["name"][0] == "</script><script>alert(1)</script>"
    assert data["communities"]["label"][0] == "<!-- </SCRIPT "
    assert build_report(document) == html  # deterministic


def test_digest_keeps_tests_apart_names_overloads_and_hides_the_path():
    document = json.loads(json.dumps(SMALL))
    document["structure"]["files"].append({"path": "tests/test_x.py", "language": "Python", "lines": 3})
    document["symbols"] += [symbol("tests/test_x.py:test_a", "test_a", "tests/test_x.py"),
                            symbol("x.go:pkg.T.b_1", "b", "x.go", parent="pkg.T", line=9)]
    document["communities"].append({"id": "community_2", "label": "tests/T", "members": ["tests/test_x.py:test_a"]})
    data = report_data(document)
    assert data["files"]["test"] == [2] and data["communities"]["test"] == [2]
    # Only ids that are not "file:name" or "file:parent.name" are stored, overloads by number.
    assert data["symbols"]["id"] == {"1": "x.go:b", "6": 1}
    assert data["meta"]["path"] == "" and data["meta"]["testsHidden"] is True
    assert report_data(document, show_path=True, tests_hidden=False)["meta"]["path"] == "/r/small"
    assert "/r/small" not in build_report(document)
    views = data["arch"]["views"]
    auto = next(v for v in views if v["depth"] is None and v["tests"] == 0)
    assert auto["hidden"] == [1, 1] and [box[0] for box in auto["boxes"]] == [""]
    # Run-length box numbers over the page's files: x.go, y.py in the one box, the test file in none.
    assert auto["fileBox"] == [0, 2, -1, 1]


def test_call_site_sources(tmp_path, monkeypatch):
    import sys
    import types

    asked = []

    def read_sources(root, paths):
        asked.append((root, list(paths)))
        return {"x.go": "l1\nl2\nl3\nl4\nl5\nl6\nl7\n", "y.py": b"only\n"}

    monkeypatch.setitem(sys.modules, "tessaron.source", types.SimpleNamespace(read_sources=read_sources))
    document = json.loads(json.dumps(SMALL))
    document["calls"][0]["line"] = 2
    data = embedded(build_report(document, source=str(tmp_path)))
    assert asked == [(str(tmp_path), ["x.go", "y.py"])]  # the files that hold symbols, read once
    # Lines within two of a call site (lines 2 and 5 in x.go; line 5 of y.py does not exist).
    assert data["sources"]["0"] == [[1, "l1"], [2, "l2"], [3, "l3"], [4, "l4"], [5, "l5"], [6, "l6"], [7, "l7"]]
    # Each symbol's own source: a (line 1) up to b (line 7, not its member), b to the file's end
    # (7 lines), and the three symbols of y.py's only line.
    assert data["sources"]["1"] == [[1, "only"]]
    assert data["spans"] == [0, 6, 1, 7, 2, 1, 3, 1, 4, 1]
    assert embedded(build_report(document))["sources"] == {}
    with pytest.raises(ReportError, match="not a directory"):
        build_report(document, source=str(tmp_path / "missing"))


@pytest.mark.parametrize("change", [
    lambda d: d.update(symbols=None, calls="x", communities=[7], processes=[{"steps": None}]),
    lambda d: d.clear(),
    lambda d: d["calls"].append({"from": "x.go:a", "to": "x.go:b", "confidence": float("nan"), "tier": "A",
                                 "reason": "r", "line": -3}),
])
def test_malformed_parts_of_a_document_still_give_a_page(change):
    document = json.loads(json.dumps(SMALL))
    change(document)
    data = embedded(build_report(document))
    assert all(k >= 0 for k in data["calls"][1::2])  # callees and lines (callers are differences)


def run_report(argv):
    parser = argparse.ArgumentParser(prog="tessaron")
    report_cli.register(parser.add_subparsers(dest="command", required=True))
    args = parser.parse_args(argv)
    return args.func(args)


def test_report_subcommand(tmp_path, capsys):
    doc = tmp_path / "doc.json"
    doc.write_text(json.dumps(SMALL))
    out = tmp_path / "report.html"
    assert run_report(["report", str(doc), "-o", str(out)]) == 0
    assert embedded(out.read_text(encoding="utf-8"))["stats"]["communities"] == 2
    assert [p.name for p in tmp_path.iterdir()] != [] and not list(tmp_path.glob("*.tmp*"))

    (tmp_path / "bad.json").write_text("{not json")
    (tmp_path / "list.json").write_text("[1, 2]")
    for source in ["missing.json", "bad.json", "list.json"]:
        assert run_report(["report", str(tmp_path / source), "-o", str(out)]) == 1
        err = capsys.readouterr().err
        assert err.startswith("tessaron: error: ") and err.count("\n") == 1, err
    assert run_report(["report", str(doc), "-o", str(tmp_path / "no" / "dir.html")]) == 1
    assert capsys.readouterr().err.startswith("tessaron: error: cannot write")
    with pytest.raises(SystemExit) as stop:
        run_report(["report", str(doc)])  # -o is required
    assert stop.value.code == 2


def test_report_accepts_path_bytes_and_dict(tmp_path):
    doc = tmp_path / "doc.json"
    doc.write_text(json.dumps(SMALL))
    pages = {build_report(doc), build_report(str(doc)), build_report(doc.read_bytes()), build_report(SMALL)}
    assert len(pages) == 1
    with pytest.raises(ReportError):
        build_report(12)


# ---- in a real browser

def _chromium():
    binary = shutil.which("chromium") or shutil.which("chromium-browser")
    driver = shutil.which("chromedriver")
    if not binary or not driver:
        pytest.skip("headless Chromium is not installed (apt-get install -y chromium chromium-driver)")
    try:
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service
    except ImportError:
        pytest.skip("selenium is not installed (pip install selenium)")
    options = webdriver.ChromeOptions()
    options.binary_location = binary
    for flag in ("--headless=new", "--no-sandbox", "--disable-dev-shm-usage", "--window-size=1400,1000",
                 "--use-angle=swiftshader", "--enable-unsafe-swiftshader", "--disable-gpu-sandbox"):
        options.add_argument(flag)
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    return webdriver.Chrome(service=Service(executable_path=driver), options=options)


@pytest.fixture(scope="module")
def browser():
    driver = _chromium()
    yield driver
    driver.quit()


def open_report(browser, path):
    from selenium.webdriver.support.ui import WebDriverWait

    browser.get(path.as_uri())
    WebDriverWait(browser, 30).until(lambda d: d.execute_script("return document.body.dataset.ready === '1'"))


def console_errors(browser):
    return [entry["message"] for entry in browser.get_log("browser") if entry["level"] == "SEVERE"]


def test_report_in_the_browser(browser, make_repo, tmp_path):
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import WebDriverWait

    document = tessaron.analyze(str(make_repo(FIXTURE)))
    assert document["communities"], "the fixture should form communities"
    page = tmp_path / "fixture.html"
    page.write_text(build_report(document), encoding="utf-8")
    open_report(browser, page)
    assert browser.find_element(By.CSS_SELECTOR, "#stat-communities b").text == str(len(document["communities"]))
    WebDriverWait(browser, 30).until(lambda d: d.execute_script("return document.body.dataset.map === '1'"))
    assert browser.find_element(By.ID, "map").find_elements(By.TAG_NAME, "canvas"), "the map was not drawn"

    # The map is coloured by folder, with a legend; colouring by language drops the legend.
    from selenium.webdriver.support.ui import Select

    assert browser.execute_script("return document.body.dataset.colour") == "area"
    # The fixture forms one community, most of whose members are in billing/.
    assert browser.find_element(By.ID, "map-legend").text.startswith("billing/")
    Select(browser.find_element(By.ID, "colour-by")).select_by_value("language")
    assert browser.execute_script("return document.body.dataset.colour") == "language"
    assert browser.find_element(By.ID, "map-legend").text == ""
    Select(browser.find_element(By.ID, "colour-by")).select_by_value("area")
    assert browser.find_element(By.ID, "map-legend").text.startswith("billing/")

    search = browser.find_element(By.ID, "search")
    search.send_keys("compute_tax")
    first = WebDriverWait(browser, 10).until(
        lambda d: d.find_elements(By.CSS_SELECTOR, "#results a.result[data-kind=symbol]"))[0]
    assert first.text.startswith("compute_tax")
    first.click()
    WebDriverWait(browser, 10).until(lambda d: d.execute_script("return document.body.dataset.view === 'symbol'"))
    assert browser.find_element(By.ID, "symbol-name").text == "compute_tax"
    assert browser.execute_script("return location.hash") == "#/symbol/billing%2Ftax.py%3Acompute_tax"
    assert browser.title == "compute_tax · repo · Tessaron report"
    callers = browser.find_element(By.ID, "callers").text
    assert "create_invoice" in callers and "import-resolved" in callers

    # Every other view opens without errors: a community, a flow, a file, the lists.
    community, process = document["communities"][0]["id"], document["processes"][0]["id"]
    for route in [f"#/community/{community}", f"#/process/{process}", "#/file/main.py", "#/folder/billing",
                  "#/communities", "#/processes", "#/symbol/nothing%3Ahere", "#/symbol/%E0%A4%A", "#/"]:
        browser.execute_script("location.hash = arguments[0]", route)
        WebDriverWait(browser, 10).until(lambda d: d.find_element(By.ID, "view").text.strip())
    assert browser.find_element(By.CSS_SELECTOR, "#stat-communities b").text == str(len(document["communities"]))
    assert console_errors(browser) == []


# A crawling framework in miniature: an engine package, middlewares, pipelines, a
# request class with many callers in deep folders, and tests that call everything.
LONG = "fw/utils/very_long_folder_name_for_wrapping/another_rather_long_segment"
FRAMEWORK = {
    "fw/__init__.py": "",
    "fw/http/__init__.py": "",
    "fw/http/request.py": (
        "class Request:\n    def __init__(self, url):\n        self.url = url\n\n"
        "    def replace(self, url):\n        return Request(url)\n\n"
        "    def replace(self, url, body):\n        return Request(url)\n"),
    "fw/core/__init__.py": "",
    "fw/core/engine.py": (
        "from fw.core.scheduler import Scheduler\nfrom fw.core.scraper import Scraper\n"
        "from fw.http.request import Request\n\n"
        "class ExecutionEngine:\n    def open_spider_async(self, spider):\n        self.scheduler = Scheduler()\n"
        "        self.scraper = Scraper()\n        return Request('start')\n\n"
        "    def close_spider(self, spider):\n        return self.open_spider_async(spider)\n"),
    "fw/core/scheduler.py": (
        "from fw.http.request import Request\n\n"
        "class Scheduler:\n    def next_request(self):\n        return Request('next')\n"),
    "fw/core/scraper.py": (
        "from fw.pipelines.files import FilesPipeline\n\n"
        "class Scraper:\n    def scrape(self, response):\n        return FilesPipeline().process_item(response)\n"),
    "fw/pipelines/__init__.py": "",
    "fw/pipelines/files.py": (
        "from fw.http.request import Request\n\n"
        "class FilesPipeline:\n    def process_item(self, item):\n        return Request(item)\n"),
    "fw/spidermiddlewares/__init__.py": "",
    "fw/spidermiddlewares/depth.py": (
        "from fw.http.request import Request\n\n"
        "class DepthMiddleware:\n    def process_output(self, result):\n        return Request(result)\n"),
    "fw/downloadermiddlewares/__init__.py": "",
    "fw/downloadermiddlewares/retry.py": (
        "from fw.http.request import Request\n\n"
        "class RetryMiddleware:\n    def process_response(self, response):\n        return Request(response)\n"),
    "tests/__init__.py": "",
    "tests/test_engine.py": (
        "from fw.core.engine import ExecutionEngine\n\n"
        "def test_engine_opens():\n    ExecutionEngine().open_spider_async(None)\n\n"
        "class engine_fixture:\n    def engine(self):\n        return ExecutionEngine()\n"),
}
for _k in range(12):
    FRAMEWORK[f"{LONG}/middleware_number_{_k}.py"] = "from fw.http.request import Request\n\n" + "".join(
        f"def retry_request_with_a_long_name_{_j}(url):\n    return Request(url)\n\n" for _j in range(12))


def test_framework_report_in_the_browser(browser, make_repo, tmp_path):
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import WebDriverWait

    document = tessaron.analyze(str(make_repo(FRAMEWORK)))
    page = tmp_path / "framework.html"
    page.write_text(build_report(document), encoding="utf-8")
    browser.set_window_size(1600, 1000)
    open_report(browser, page)

    def boxes():
        return sorted(box.get_attribute("data-path") for box in browser.find_elements(By.CSS_SELECTOR, "#arch g.box"))

    # It opens on the architecture view: the package's folders, no tests while they are hidden.
    assert browser.find_element(By.ID, "arch-panel").is_displayed()
    assert {"fw/core", "fw/downloadermiddlewares", "fw/pipelines", "fw/spidermiddlewares", "fw/http"} <= set(boxes())
    assert not [path for path in boxes() if path.startswith("tests")]
    assert "test files" in browser.find_element(By.ID, "arch-note").text
    assert "Test code hidden: 2 files" in browser.find_element(By.ID, "tests-hidden").text
    browser.find_element(By.ID, "hide-tests").click()
    WebDriverWait(browser, 10).until(lambda d: "tests" in boxes())
    browser.find_element(By.ID, "hide-tests").click()
    WebDriverWait(browser, 10).until(lambda d: "tests" not in boxes())

    # Clicking core opens its folder page with its classes.
    browser.find_element(By.CSS_SELECTOR, '#arch g.box[data-path="fw/core"]').click()
    WebDriverWait(browser, 10).until(lambda d: d.execute_script("return document.body.dataset.view === 'folder'"))
    classes = browser.find_element(By.ID, "folder-classes").text
    assert all(name in classes for name in ("ExecutionEngine", "Scheduler", "Scraper"))
    assert browser.title.startswith("fw/core/")
    # ... and what it depends on: imports and calls per folder.
    depends = browser.execute_script(
        "var h = Array.from(document.querySelectorAll('#view h2')).find(h => h.textContent.startsWith('Depends on'));"
        "return Array.from(h.nextElementSibling.querySelectorAll('tbody tr'),"
        " r => Array.from(r.cells, c => c.textContent.trim()));")
    # (folder, imports, calls of tier A, B, C)
    assert depends == [["fw/http", "2", "2", "0", "0"], ["fw/pipelines", "1", "2", "0", "0"]], depends

    # A community page names the folder and the class most of its members are in.
    engine = next(c["id"] for c in document["communities"] if "fw/core/engine.py:ExecutionEngine" in c["members"])
    browser.execute_script("location.hash = arguments[0]", "#/community/" + engine)
    WebDriverWait(browser, 10).until(lambda d: d.find_elements(By.ID, "community-main"))
    main = browser.find_element(By.ID, "community-main").text
    assert main.startswith("Mainly in fw/core (") and "main class ExecutionEngine (" in main, main

    # Search takes Class.method, file:name and ids, and puts code before tests.
    search = browser.find_element(By.ID, "search")
    for query, first in [("ExecutionEngine.open_spider_async", "ExecutionEngine.open_spider_async"),
                         ("engine.py:close_spider", "ExecutionEngine.close_spider"),
                         ("fw/http/request.py:Request.replace_1", "Request.replace_1"),  # an overload's id
                         ("engine", "ExecutionEngine")]:
        search.clear()
        search.send_keys(query)

        def hits(d):  # read at once: the list is redrawn as the query is typed
            return d.execute_script(
                "return Array.from(document.querySelectorAll('#results a.result'), a => a.textContent)")
        WebDriverWait(browser, 10).until(lambda d: hits(d)[:1] and hits(d)[0].split(" ")[0] == first, message=query)
        texts = hits(browser)
        assert not [text for text in texts if "· test" in text], texts

    # The class page lists its members, overloads told apart; the callers table pages
    # its rows and fits the window.
    request = next(s["id"] for s in document["symbols"] if s["name"] == "Request")
    browser.execute_script("location.hash = arguments[0]", "#/symbol/" + request.replace("/", "%2F"))
    WebDriverWait(browser, 10).until(lambda d: d.find_element(By.ID, "symbol-name").text == "Request")
    members = browser.find_element(By.ID, "members").text
    assert "Request.replace " in members and "Request.replace_1 " in members
    callers = browser.find_element(By.ID, "callers")
    assert "rows 1–100 of" in callers.text
    widths = browser.execute_script(
        "var c = document.getElementById('callers'), t = c.querySelector('table');"
        "return [document.documentElement.scrollWidth, document.documentElement.clientWidth, t.scrollWidth,"
        " c.clientWidth, Array.from(t.querySelectorAll('tbody tr:first-child td'),"
        " function (td) { return td.getBoundingClientRect().width; })]")
    page_width, client_width, table_width, box_width, cells = widths
    assert page_width <= client_width and table_width <= box_width, widths
    assert len(cells) == 5 and min(cells) >= 40, cells
    site = callers.find_element(By.CSS_SELECTOR, "tbody tr:last-child .site")
    assert "middleware_number_" in site.text and site.size["width"] > 150  # wraps by segment, not letter by letter
    callers.find_element(By.CSS_SELECTOR, "button[data-page='1']").click()
    assert "rows 101–" in browser.find_element(By.ID, "callers").text
    assert console_errors(browser) == []


def test_folder_page_counts_a_class_constructed_through_its_constructor(browser, make_repo, tmp_path):
    """Resolution through types links `Scheduler()` to `Scheduler.__init__`: the folder page's
    classes still rank by how often each is constructed, then by their members."""
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import WebDriverWait

    repo = make_repo({
        "fw/__init__.py": "", "fw/core/__init__.py": "",
        "fw/core/engine.py": (
            "from fw.core.scheduler import Scheduler\nfrom fw.core.scraper import Scraper\n\n"
            "class Idle:\n    pass\n\n"
            "class ExecutionEngine:\n    def open(self):\n        self.a = Scheduler()\n        self.b = Scheduler()\n"
            "        self.c = Scraper()\n"),
        "fw/core/scheduler.py": "class Scheduler:\n    def __init__(self):\n        self.queue = []\n",
        "fw/core/scraper.py": "class Scraper:\n    def __init__(self):\n        self.slots = []\n",
    })
    document = tessaron.analyze(str(repo), tessaron.PyAnalysisConfig(repo_path=str(repo), call_resolution="typed"))
    assert {c["to"] for c in document["calls"]} == {"fw/core/scheduler.py:Scheduler.__init__",
                                                    "fw/core/scraper.py:Scraper.__init__"}
    page = tmp_path / "typed.html"
    page.write_text(build_report(document), encoding="utf-8")
    open_report(browser, page)
    browser.execute_script("location.hash = arguments[0]", "#/folder/fw%2Fcore")
    WebDriverWait(browser, 10).until(lambda d: d.find_elements(By.CSS_SELECTOR, "#folder-classes tbody tr"))
    rows = [row.text.split() for row in browser.find_elements(By.CSS_SELECTOR, "#folder-classes tbody tr")]
    # Uncalled classes: the one with members first.
    assert [(row[0], row[-1]) for row in rows] == [("Scheduler", "2"), ("Scraper", "1"), ("ExecutionEngine", "0"),
                                                   ("Idle", "0")]
    assert console_errors(browser) == []


def test_report_marks_what_changed_since_an_older_document(browser, make_repo, tmp_path, capsys):
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import WebDriverWait

    old = tessaron.analyze(str(make_repo(FRAMEWORK, root="old")))
    changed = dict(FRAMEWORK)
    changed["fw/pipelines/files.py"] += "\n\ndef media_to_download(item):\n    return Request(item)\n"
    changed["fw/core/scheduler.py"] = changed["fw/core/scheduler.py"].replace("next_request", "pop_request")
    new = tessaron.analyze(str(make_repo(changed, root="new")))
    (tmp_path / "old.json").write_text(json.dumps(old))
    (tmp_path / "new.json").write_text(json.dumps(new))
    page = tmp_path / "diff.html"
    new_doc, old_doc = str(tmp_path / "new.json"), str(tmp_path / "old.json")
    assert run_report(["report", new_doc, "--diff", old_doc, "-o", str(page)]) == 0

    diff = embedded(page.read_text(encoding="utf-8"))["diff"]
    files = embedded(page.read_text(encoding="utf-8"))["files"]["path"]
    per_file = {files[diff["files"][k]]: diff["files"][k + 1:k + 6] for k in range(0, len(diff["files"]), 6)}
    # (symbols added, removed, moved or renamed, calls added, removed)
    assert per_file == {"fw/pipelines/files.py": [1, 0, 0, 1, 0], "fw/core/scheduler.py": [0, 0, 1, 0, 0]}
    assert diff["counts"]["symbols_added"] == 1 and diff["removed"] == []
    assert len(diff["moved"]) == 1

    open_report(browser, page)
    changed_boxes = {box.get_attribute("data-path")
                     for box in browser.find_elements(By.CSS_SELECTOR, "#arch g.box.changed")}
    assert changed_boxes == {"fw/pipelines", "fw/core"}
    assert "2 of " in browser.find_element(By.ID, "arch-note").text
    # The boxes' labels with their changes stay legible (the view scrolls rather than shrinks).
    browser.set_window_size(1600, 1000)
    assert browser.execute_script(DRAWING_PROBLEMS) == []
    browser.find_element(By.ID, "changes-link").click()
    WebDriverWait(browser, 10).until(lambda d: d.execute_script("return document.body.dataset.view === 'changes'"))
    assert "media_to_download" in browser.find_element(By.ID, "diff-added").text
    assert "Scheduler.pop_request renamed" in browser.find_element(By.ID, "view").text
    assert console_errors(browser) == []

    assert run_report(["report", new_doc, "--diff", str(tmp_path / "none.json"), "-o", str(page)]) == 1
    err = capsys.readouterr().err
    assert err.startswith("tessaron: error: ") and err.count("\n") == 1


def test_changes_page_counts_what_diff_counts(browser, make_repo, tmp_path, capsys):
    """Files added, removed and moved, symbols, calls and imports: the Changes page's cards show
    the numbers of `tessaron diff --json`."""
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import WebDriverWait

    from tessaron.cli import main

    old = tessaron.analyze(str(make_repo(FRAMEWORK, root="old")))
    changed = dict(FRAMEWORK)
    changed["fw/pipelines/media.py"] = "from fw.http.request import Request\n\n\ndef fetch(url):\n    return Request(url)\n"
    changed["fw/pipelines/stores.py"] = changed.pop("fw/spidermiddlewares/depth.py")
    del changed["fw/downloadermiddlewares/retry.py"]
    new = tessaron.analyze(str(make_repo(changed, root="new")))
    old_doc, new_doc = tmp_path / "old.json", tmp_path / "new.json"
    old_doc.write_text(json.dumps(old))
    new_doc.write_text(json.dumps(new))
    assert main(["diff", str(old_doc), str(new_doc), "--json"]) == 0
    changes = json.loads(capsys.readouterr().out)
    page = tmp_path / "changes.html"
    assert run_report(["report", str(new_doc), "--diff", str(old_doc), "-o", str(page), "--tests"]) == 0
    open_report(browser, page)
    browser.find_element(By.ID, "changes-link").click()
    WebDriverWait(browser, 10).until(lambda d: d.execute_script("return document.body.dataset.view === 'changes'"))

    def card(name):
        return browser.find_element(By.CSS_SELECTOR, f"#{name} b").text.replace(",", "")

    def both(part):
        return f"+{len(changes[part]['added'])} / −{len(changes[part]['removed'])}"

    assert changes["files"]["added"] and changes["files"]["removed"] and changes["files"]["moved"]
    assert [card("diff-files"), card("diff-files-moved"), card("diff-symbols"), card("diff-moved"), card("diff-calls"),
            card("diff-imports")] == [both("files"), str(len(changes["files"]["moved"])), both("symbols"),
                                      str(len(changes["symbols"]["moved"])), both("calls"), both("imports")]
    assert console_errors(browser) == []


def test_symbol_page_source_constructions_and_the_repository_name(browser, make_repo, tmp_path):
    """With calls typed, `Shop()` reaches `Shop.__init__`: the class's page counts those calls,
    listed as constructions; with --source it shows its own lines; the page is named after the
    package, not the folder it was analysed in."""
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import WebDriverWait

    repo = make_repo({"pyproject.toml": '[project]\nname = "harbour"\n',
                      "harbour/shop.py": ("class Shop:\n    def __init__(self):\n        self.items = []\n\n"
                                          "    def add(self, item):\n        self.items.append(item)\n\n\n"
                                          "def open_shop():\n    return Shop()\n\n\ndef reopen():\n    return Shop()\n")},
                     root="app_copy")
    document = tessaron.analyze(str(repo), tessaron.PyAnalysisConfig(call_resolution="typed"))
    (tmp_path / "doc.json").write_text(json.dumps(document))
    page = tmp_path / "shop.html"
    assert run_report(["report", str(tmp_path / "doc.json"), "--source", str(repo), "-o", str(page)]) == 0
    open_report(browser, page)
    assert browser.title.startswith("harbour")
    browser.execute_script("location.hash = arguments[0]", "#/symbol/harbour%2Fshop.py%3AShop")
    WebDriverWait(browser, 10).until(lambda d: d.find_elements(By.ID, "symbol-source"))
    assert browser.find_element(By.ID, "symbol-source").text.split("\n") == [
        "1class Shop:", "2    def __init__(self):", "3        self.items = []", "4", "5    def add(self, item):",
        "6        self.items.append(item)"]
    assert browser.find_element(By.ID, "callers-title").text == "Callers (2)"
    constructions = browser.find_element(By.ID, "constructions").text
    assert "open_shop" in constructions and "reopen" in constructions
    browser.execute_script("location.hash = arguments[0]", "#/symbol/harbour%2Fshop.py%3Aopen_shop")
    WebDriverWait(browser, 10).until(lambda d: "open_shop" in d.find_element(By.ID, "symbol-name").text)
    assert browser.find_element(By.ID, "symbol-source").text.split("\n") == ["9def open_shop():", "10    return Shop()"]
    assert not browser.find_elements(By.ID, "constructions")
    assert console_errors(browser) == []


def test_most_called_counts_tiers_a_and_b_unless_asked(browser, tmp_path):
    """Three guesses by name (tier C) into `guessed`, one resolved call into `resolved`: the most
    called table is led by `resolved` until all tiers are chosen."""
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import Select, WebDriverWait

    symbols = [symbol(f"lib/m.py:{n}", n, "lib/m.py", language="Python") for n in ("guessed", "resolved")]
    symbols += [symbol(f"app/c.py:c{k}", f"c{k}", "app/c.py", language="Python") for k in range(3)]
    document = {"structure": {"files": [{"path": p, "language": "Python", "lines": 9} for p in ("lib/m.py", "app/c.py")]},
                "symbols": symbols,
                "calls": [call(f"app/c.py:c{k}", "lib/m.py:guessed", "C", "fuzzy-global", 0.3) for k in range(3)]
                + [call("app/c.py:c0", "lib/m.py:resolved")]}
    page = tmp_path / "tiers.html"
    page.write_text(build_report(document), encoding="utf-8")
    open_report(browser, page)

    def most_called():
        browser.execute_script("location.hash = arguments[0]", "#/folder/lib")
        WebDriverWait(browser, 10).until(lambda d: d.find_elements(By.ID, "folder-called"))
        rows = browser.find_elements(By.CSS_SELECTOR, "#folder-called tbody tr")
        return [row.text.split() for row in rows]

    assert most_called() == [["resolved", "Function", "1"]]
    browser.execute_script("location.hash = '#/'")
    WebDriverWait(browser, 10).until(lambda d: d.find_element(By.ID, "arch-tier").is_displayed())
    Select(browser.find_element(By.ID, "arch-tier")).select_by_value("3")
    assert most_called() == [["guessed", "Function", "3"], ["resolved", "Function", "1"]]
    assert console_errors(browser) == []


def test_hostile_folder_and_symbol_names_in_the_browser(browser, tmp_path):
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import WebDriverWait

    evil = "<img src=x onerror=window.hacked=1>"
    paths = [f"{evil}/a.py", "q\"'&/b.py", "%2F#/c.py"]
    document = {
        "structure": {"files": [{"path": p, "language": "Python", "lines": 3} for p in paths]},
        "symbols": [symbol(f"{p}:{evil}", evil, p, parent=evil if k else None, language="Python")
                    for k, p in enumerate(paths)],
        "calls": [call(f"{paths[0]}:{evil}", f"{paths[1]}:{evil}"), call(f"{paths[1]}:{evil}", f"{paths[2]}:{evil}"),
                  call(f"{paths[2]}:{evil}", f"{paths[0]}:{evil}")],
    }
    page = tmp_path / "hostile.html"
    page.write_text(build_report(document), encoding="utf-8")
    open_report(browser, page)
    boxes = browser.find_elements(By.CSS_SELECTOR, "#arch g.box")
    assert sorted(box.get_attribute("data-path") for box in boxes) == sorted(p.rsplit("/", 1)[0] for p in paths)
    assert len(browser.find_elements(By.CSS_SELECTOR, "#arch g.box.cycle")) == 3
    for box in boxes:
        if box.get_attribute("data-path") == "%2F#":
            box.click()
    WebDriverWait(browser, 10).until(lambda d: d.execute_script("return document.body.dataset.view === 'folder'"))
    assert browser.find_element(By.ID, "folder-name").text == "%2F#"
    search = browser.find_element(By.ID, "search")
    search.send_keys("<img")
    WebDriverWait(browser, 10).until(lambda d: d.find_elements(By.CSS_SELECTOR, "#results a.result"))
    browser.find_elements(By.CSS_SELECTOR, "#results a.result")[0].click()
    WebDriverWait(browser, 10).until(lambda d: d.execute_script("return document.body.dataset.view === 'symbol'"))
    assert browser.find_element(By.ID, "symbol-name").text.endswith(evil)
    assert browser.execute_script("return window.hacked") is None
    assert not browser.find_elements(By.CSS_SELECTOR, "img")
    assert console_errors(browser) == []


def test_empty_document_in_the_browser(browser, tmp_path):
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import WebDriverWait

    page = tmp_path / "empty.html"
    page.write_text(build_report({}), encoding="utf-8")
    open_report(browser, page)
    assert browser.find_element(By.CSS_SELECTOR, "#stat-communities b").text == "0"
    assert not browser.find_element(By.ID, "map-panel").is_displayed()
    for route in ["#/community/community_0", "#/process/x", "#/symbol/a", "#/file/a", "#/folder/", "#/communities",
                  "#/processes"]:
        browser.execute_script("location.hash = arguments[0]", route)
        WebDriverWait(browser, 10).until(lambda d: d.execute_script("return location.hash") == route)
    browser.find_element(By.ID, "search").send_keys("anything")
    WebDriverWait(browser, 10).until(lambda d: d.find_element(By.ID, "results").text.startswith("Nothing matches"))
    assert console_errors(browser) == []


def test_screenshot_of_a_real_project(browser, tmp_path):
    """Keeps a picture of the report on a real code base in the test artifacts:
    the project named by TESSARON_REPORT_PROJECT, else this repository's own code."""
    project = os.environ.get("TESSARON_REPORT_PROJECT")
    config = tessaron.PyAnalysisConfig(repo_path=project or str(ROOT), exclude_patterns=[
        "node_modules", "build", "third_party", "grammars"])
    document = tessaron.analyze(config.repo_path, config)
    page = tmp_path / "project.html"
    page.write_text(build_report(document), encoding="utf-8")
    open_report(browser, page)
    from selenium.webdriver.support.ui import WebDriverWait

    WebDriverWait(browser, 60).until(lambda d: d.execute_script(
        "return document.body.dataset.layout === 'done' || !document.querySelector('#map canvas')"))
    ARTIFACTS.mkdir(parents=True, exist_ok=True)
    name = Path(project).name if project else "tessaron"
    browser.save_screenshot(str(ARTIFACTS / f"report-{name}.png"))
    assert console_errors(browser) == []


# ---- the architecture view: layers, cycles framed, coverage, legible at its own size

# Routes use commands; commands and models use each other, models use hooks, hooks use
# commands (one cycle of three folders); models and routes use util.
LAYERED = {
    "srv/__init__.py": "",
    "srv/routes/__init__.py": "",
    "srv/routes/api.py": (
        "from srv.commands.run import run_command\nfrom srv.util.text import clean\n\n"
        "def get_user(request):\n    return run_command(clean(request))\n\n"
        "def put_user(request):\n    return run_command(clean(request))\n"),
    "srv/commands/__init__.py": "",
    "srv/commands/run.py": (
        "from srv.models.user import load_user\n\n"
        "def run_command(name):\n    return load_user(name)\n\n"
        "def run_later(name):\n    return run_command(name)\n"),
    "srv/models/__init__.py": "",
    "srv/models/user.py": (
        "from srv.commands.run import run_later\nfrom srv.hooks.saved import after_save\nfrom srv.util.text import clean\n\n"
        "def load_user(name):\n    after_save(name)\n    return clean(name)\n\n"
        "def save_user(name):\n    return run_later(name)\n"),
    "srv/hooks/__init__.py": "",
    "srv/hooks/saved.py": (
        "from srv.commands.run import run_command\n\n"
        "def after_save(name):\n    return run_command(name)\n"),
    "srv/util/__init__.py": "",
    "srv/util/text.py": "def clean(text):\n    return text.strip()\n\ndef shout(text):\n    return text.upper()\n",
}

# What the tests below find wrong with the drawing: boxes overlapping each other, anything
# drawn outside the canvas, text smaller than 11 px on the screen.
DRAWING_PROBLEMS = """
var svg = document.querySelector('#arch svg'), problems = [];
var vb = svg.viewBox.baseVal, scale = svg.getBoundingClientRect().width / vb.width;
svg.querySelectorAll('rect, path, text').forEach(function (el) {
  if (el.closest('defs')) return;
  var b = el.getBBox(), slack = el.tagName === 'path' ? 6 : 0.5;
  if (b.x < vb.x - slack || b.y < vb.y - slack || b.x + b.width > vb.x + vb.width + slack || b.y + b.height > vb.y + vb.height + slack)
    problems.push('outside: ' + el.tagName + ' ' + (el.textContent || el.getAttribute('d')).slice(0, 40));
});
svg.querySelectorAll('text').forEach(function (t) {
  var px = parseFloat(getComputedStyle(t).fontSize) * scale;
  if (px < 11) problems.push('small text ' + px.toFixed(1) + 'px: ' + t.textContent);
});
var rects = Array.from(svg.querySelectorAll('g.box rect'), function (r) { return r.getBoundingClientRect(); });
for (var i = 0; i < rects.length; i++) for (var j = i + 1; j < rects.length; j++) {
  var a = rects[i], b = rects[j];
  if (a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom) problems.push('overlap ' + i + ' ' + j);
}
return problems;
"""


def test_architecture_layers_and_a_framed_cycle(browser, make_repo, tmp_path):
    from selenium.webdriver.common.action_chains import ActionChains
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import WebDriverWait

    document = tessaron.analyze(str(make_repo(LAYERED)))
    page = tmp_path / "layered.html"
    page.write_text(build_report(document), encoding="utf-8")
    browser.set_window_size(1600, 1000)
    open_report(browser, page)
    assert browser.execute_script(DRAWING_PROBLEMS) == []

    # The cycle is one framed group holding its three folders; routes above it, util below.
    groups = browser.find_elements(By.CSS_SELECTOR, "#arch g.group")
    assert len(groups) == 1
    inside = sorted(box.get_attribute("data-path") for box in groups[0].find_elements(By.CSS_SELECTOR, "g.box"))
    assert inside == ["srv/commands", "srv/hooks", "srv/models"]
    assert groups[0].find_element(By.CSS_SELECTOR, "text.frame-label").text.startswith("3 folders in a cycle")

    def top(path):
        return browser.find_element(By.CSS_SELECTOR, f'#arch g.box[data-path="{path}"] rect').rect["y"]
    frame = groups[0].find_element(By.CSS_SELECTOR, "rect.frame").rect
    assert top("srv/routes") < frame["y"] and top("srv/util") > frame["y"] + frame["height"]

    # Every arrow between groups and boxes runs downwards; one arrow per pair, the pair that
    # depends both ways carries both weights (an arrowhead at each end).
    arrows = browser.execute_script(
        "return Array.from(document.querySelectorAll('#arch path.dep'), function (p) {"
        " var l = p.getTotalLength(), a = p.getPointAtLength(0), b = p.getPointAtLength(l);"
        " return [p.classList.contains('intra'), p.dataset.a, p.dataset.b, a.y, b.y, !!p.getAttribute('marker-start')]; })")
    outside = [a for a in arrows if not a[0]]
    assert outside and all(a[3] < a[4] for a in outside), outside
    pairs = [(a[0], a[1], a[2]) for a in arrows]
    assert len(pairs) == len(set(pairs))
    intra = [a for a in arrows if a[0]]
    assert len(intra) == 3 and sum(a[5] for a in intra) == 1  # commands <-> models both ways

    # The arrows inside the frame show when it is pointed at.
    def shown():
        return browser.execute_script(
            "return Array.from(document.querySelectorAll('#arch path.intra'), p => getComputedStyle(p).visibility)")
    assert set(shown()) == {"hidden"}
    ActionChains(browser).move_to_element(groups[0].find_element(By.CSS_SELECTOR, "rect.frame")).perform()
    WebDriverWait(browser, 5).until(lambda d: set(shown()) == {"visible"})

    caption = browser.find_element(By.ID, "arch-caption-text").text
    assert caption.startswith("Dependencies run downwards") and "srv/routes → " in caption, caption
    assert "(3 folders in one cycle, framed)" in caption and caption.endswith("→ srv/util."), caption
    assert console_errors(browser) == []


def _document(files, calls=(), imports=(), language="TypeScript"):
    """A document from {path: number of symbols}, calls (from path, to path, tier, how many) and
    imports (from path, to path): each call from the first symbol of one file to the first of the other."""
    symbols = [symbol(f"{path}:s{k}", f"s{k}", path, language=language, line=k + 1)
               for path, count in files.items() for k in range(count)]
    return {"structure": {"files": [{"path": p, "language": language, "lines": 10} for p in files]},
            "symbols": symbols,
            "calls": [call(f"{a}:s0", f"{b}:s0", tier, "fuzzy-unique" if tier == "C" else "import-resolved")
                      for a, b, tier, count in calls for _ in range(count)],
            "imports": {"file_imports": [{"from": a, "to": b, "statement": ""} for a, b in imports]}}


def test_architecture_of_many_folders_splits_the_big_one_and_hatches_blind_spots(browser, tmp_path):
    """`app` holds most of the code in fifty sub-folders: its largest get boxes, the rest stay
    with its own files. `legacy` makes calls only guessed by name: its box is hatched, the
    legend says why, and it leads the least resolved folders."""
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import WebDriverWait

    files = {f"app/route{k:02d}/page.ts": 2 for k in range(50)}
    files |= {"app/layout.ts": 3, "app/big/a.ts": 25, "lib/x.ts": 20, "legacy/old.js": 8, "api/y.ts": 20}
    calls = [(f"app/route{k:02d}/page.ts", "lib/x.ts", "A", 1) for k in range(50)]
    calls += [("legacy/old.js", "lib/x.ts", "C", 6), ("api/y.ts", "lib/x.ts", "A", 4), ("api/y.ts", "legacy/old.js", "A", 1)]
    page = tmp_path / "many.html"
    page.write_text(build_report(_document(files, calls, imports=[("api/y.ts", "lib/x.ts")])), encoding="utf-8")
    browser.set_window_size(1600, 1000)
    open_report(browser, page)
    assert browser.execute_script(DRAWING_PROBLEMS) == []

    labels = browser.execute_script(
        "return Array.from(document.querySelectorAll('#arch g.box text.name'), t => t.textContent)")
    assert 10 < len(labels) <= 40 and "app/big" in labels
    assert [label for label in labels if label.startswith("app (own files and ") and label.endswith(" smaller folders)")]
    assert "app" not in labels

    legacy = browser.find_element(By.CSS_SELECTOR, '#arch g.box[data-path="legacy"]')
    assert "low" in legacy.get_attribute("class")
    assert "hatch" in browser.execute_script(
        "return getComputedStyle(arguments[0].querySelector('rect')).fill", legacy)
    assert legacy.find_element(By.CSS_SELECTOR, "text.coverage").text == "0% of calls resolved"
    assert legacy.find_element(By.CSS_SELECTOR, "text.reason").text == "no import resolved to the repository"
    lib = browser.find_element(By.CSS_SELECTOR, '#arch g.box[data-path="lib"]')
    assert "low" not in lib.get_attribute("class")
    assert browser.find_element(By.ID, "arch-low").text.startswith("Hatched: 1 folder where fewer than half")
    lowest = browser.find_element(By.ID, "arch-lowest").text
    assert lowest.startswith("Least resolved: legacy 0%"), lowest

    # Its folder page says the same in figures.
    legacy.click()
    WebDriverWait(browser, 10).until(lambda d: d.execute_script("return document.body.dataset.view === 'folder'"))
    assert browser.find_element(By.CSS_SELECTOR, "#folder-coverage b").text == "0%"
    assert browser.find_element(By.ID, "folder-coverage-note").text.startswith(
        "0 of the 6 calls its code makes were resolved through imports or types")
    assert console_errors(browser) == []


def test_the_address_keeps_the_readers_choices(browser, tmp_path):
    """Tiers, arrows, tests, colours and the community filter go into the address: a reload,
    Back and a link opened afresh show what the reader saw."""
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import Select, WebDriverWait

    symbols = [symbol(f"lib/m.py:{n}", n, "lib/m.py", language="Python") for n in ("guessed", "resolved")]
    symbols += [symbol(f"app/c.py:c{k}", f"c{k}", "app/c.py", language="Python") for k in range(3)]
    symbols += [symbol("tests/test_m.py:test_m", "test_m", "tests/test_m.py", language="Python")]
    paths = ("lib/m.py", "app/c.py", "tests/test_m.py")
    document = {"structure": {"files": [{"path": p, "language": "Python", "lines": 9} for p in paths]},
                "symbols": symbols,
                "calls": [call(f"app/c.py:c{k}", "lib/m.py:guessed", "C", "fuzzy-global", 0.3) for k in range(3)]
                + [call("app/c.py:c0", "lib/m.py:resolved"), call("tests/test_m.py:test_m", "lib/m.py:resolved")],
                "communities": [{"id": "community_0", "label": "Guessing", "members": ["lib/m.py:guessed", "app/c.py:c0"],
                                 "cohesion": 1.0, "primary_language": "Python"},
                                {"id": "community_1", "label": "Resolving", "members": ["lib/m.py:resolved", "app/c.py:c1"],
                                 "cohesion": 1.0, "primary_language": "Python"}]}
    page = tmp_path / "choices.html"
    page.write_text(build_report(document), encoding="utf-8")
    browser.set_window_size(1600, 1000)
    open_report(browser, page)

    def hash_():
        return browser.execute_script("return location.hash")

    def state():
        return browser.execute_script(
            "return [document.getElementById('arch-tier').value, document.getElementById('arch-edges').value,"
            " document.getElementById('hide-tests').checked, document.body.dataset.colour,"
            " document.querySelectorAll('#arch g.box').length]")

    assert hash_() == "" and state() == ["2", "both", True, "area", 2]
    Select(browser.find_element(By.ID, "arch-tier")).select_by_value("3")
    Select(browser.find_element(By.ID, "arch-edges")).select_by_value("calls")
    browser.find_element(By.ID, "hide-tests").click()
    WebDriverWait(browser, 10).until(lambda d: d.find_elements(By.ID, "colour-by"))
    Select(browser.find_element(By.ID, "colour-by")).select_by_value("language")
    chosen = "?tests=shown&arrows=calls&tiers=3&colour=language"
    assert hash_() == "#/" + chosen and state() == ["3", "calls", False, "language", 3]

    # A link followed keeps them, and so does a reload.
    browser.find_element(By.CSS_SELECTOR, '#arch g.box[data-path="lib"]').click()
    WebDriverWait(browser, 10).until(lambda d: d.find_elements(By.ID, "folder-called"))
    assert hash_() == "#/folder/lib" + chosen
    called = [row.text.split()[0] for row in browser.find_elements(By.CSS_SELECTOR, "#folder-called tbody tr")]
    assert called == ["guessed", "resolved"]  # guesses count with all tiers chosen
    browser.refresh()
    WebDriverWait(browser, 30).until(lambda d: d.execute_script("return document.body.dataset.ready === '1'"))
    assert hash_() == "#/folder/lib" + chosen and state() == ["3", "calls", False, "language", 3]

    # Back undoes one choice at a time.
    browser.back()
    WebDriverWait(browser, 10).until(lambda d: d.execute_script("return document.body.dataset.view") == "overview")
    assert state() == ["3", "calls", False, "language", 3]
    browser.back()
    WebDriverWait(browser, 10).until(lambda d: state()[3] == "area")
    assert state() == ["3", "calls", False, "area", 3]
    browser.back()
    WebDriverWait(browser, 10).until(lambda d: state()[2])
    assert state() == ["3", "calls", True, "area", 2]

    # A link opened afresh: the community filter and the tiers it names.
    browser.get("about:blank")
    browser.get(page.as_uri() + "#/communities?filter=resolv&tiers=1")
    WebDriverWait(browser, 30).until(lambda d: d.execute_script("return document.body.dataset.ready === '1'"))
    assert browser.find_element(By.ID, "community-filter").get_attribute("value") == "resolv"
    rows = browser.find_elements(By.CSS_SELECTOR, "#community-table tbody tr")
    assert [row.text.split()[0] for row in rows] == ["Resolving"]
    assert state()[0] == "1"
    filter_box = browser.find_element(By.ID, "community-filter")
    filter_box.clear()
    filter_box.send_keys("guess")
    WebDriverWait(browser, 10).until(lambda d: hash_() == "#/communities?tiers=1&filter=guess")

    # Links between communities count the calls of the tiers chosen: one of tier A, one guess.
    def linked(route):
        browser.execute_script("location.hash = arguments[0]", route)
        WebDriverWait(browser, 10).until(lambda d: d.execute_script("return document.body.dataset.view") == "community")
        return browser.execute_script(
            "var h = Array.from(document.querySelectorAll('#view h2')).find(h => h.textContent === 'Linked communities');"
            "return Array.from(h.nextElementSibling.querySelectorAll('tbody tr'), r => r.textContent.trim());")
    assert linked("#/community/community_1?tiers=1") == ["Guessing1"]
    assert linked("#/community/community_1?tiers=3") == ["Guessing2"]
    assert console_errors(browser) == []


# CommonJS: the engine does not follow require(), so app's calls into lib are guesses by name.
COMMONJS = {
    "lib/mathx.js": (
        "function addNumbers(a, b) { return a + b; }\nfunction mulNumbers(a, b) { return addNumbers(a, b) * b; }\n"
        "function subNumbers(a, b) { return addNumbers(a, -b); }\nmodule.exports = { addNumbers, mulNumbers, subNumbers };\n"),
    "app/main.js": (
        "const mathx = require('../lib/mathx');\n"
        "function runAll() { return mathx.addNumbers(1, 2) + mathx.mulNumbers(2, 3); }\n"
        "function runMore() { return mathx.subNumbers(4, 1) + mathx.addNumbers(5, 6); }\n"
        "function runLast() { return mathx.mulNumbers(7, 8) + runAll() + runMore(); }\nmodule.exports = { runLast };\n"),
}


def test_a_blind_spot_says_why_when_the_sources_show_it(browser, make_repo, tmp_path):
    from selenium.webdriver.common.by import By

    repo = make_repo(COMMONJS)
    document = tessaron.analyze(str(repo))
    browser.set_window_size(1600, 1000)
    for source, reason in ((None, "no import resolved to the repository"), (str(repo), "CommonJS require() not followed")):
        page = tmp_path / "commonjs.html"
        page.write_text(build_report(document, source=source), encoding="utf-8")
        browser.get("about:blank")
        open_report(browser, page)
        app = browser.find_element(By.CSS_SELECTOR, '#arch g.box[data-path="app"]')
        assert "low" in app.get_attribute("class")
        assert app.find_element(By.CSS_SELECTOR, "text.reason").text == reason
        lib = browser.find_element(By.CSS_SELECTOR, '#arch g.box[data-path="lib"]')
        assert "low" not in lib.get_attribute("class") and not lib.find_elements(By.CSS_SELECTOR, "text.reason")
    assert console_errors(browser) == []


def test_digest_marks_imports_the_engine_does_not_follow():
    """With the sources, files holding relative require() calls or aliased imports of the
    repository's own modules are marked (1 and 2); packages from elsewhere are not."""
    texts = {"pkg/a.py": "import pkg.b as b\n", "pkg/c.py": "import numpy as np\nimport pkg\n",
             "web/x.js": "const y = require('./y');\n", "web/z.js": "const q = require('lodash');\n",
             "web/t.ts": "  const m = require(\"../m\")\n"}
    languages = {"py": "Python", "js": "JavaScript", "ts": "TypeScript"}
    document = {"structure": {"files": [{"path": p, "language": languages[p.rsplit(".", 1)[1]], "lines": 1}
                                        for p in texts]},
                "symbols": [symbol(f"{p}:f", "f", p) for p in texts]}
    data = report_data(document, sources=texts)
    paths = data["files"]["path"]
    blind = data["files"]["blind"]
    assert {paths[blind[k]]: blind[k + 1] for k in range(0, len(blind), 2)} == {"pkg/a.py": 2, "web/x.js": 1, "web/t.ts": 1}
    assert report_data(document)["files"]["blind"] == []


def test_inside_a_cycle_the_folders_that_mostly_use_the_others_come_first(browser, tmp_path):
    """`c` uses `a` five times, `a` uses `b` five times and `b` uses `c` once: one cycle, drawn
    in the frame as c above a above b (not in the order of their names)."""
    from selenium.webdriver.common.by import By

    files = {"a/x.py": 3, "b/y.py": 3, "c/z.py": 3}
    calls = [("c/z.py", "a/x.py", "A", 5), ("a/x.py", "b/y.py", "A", 5), ("b/y.py", "c/z.py", "A", 1)]
    page = tmp_path / "inner.html"
    page.write_text(build_report(_document(files, calls, language="Python")), encoding="utf-8")
    browser.set_window_size(1600, 1000)
    open_report(browser, page)
    assert browser.execute_script(DRAWING_PROBLEMS) == []
    top = {path: browser.find_element(By.CSS_SELECTOR, f'#arch g.group g.box[data-path="{path}"] rect').rect["y"]
           for path in "abc"}
    assert top["c"] < top["a"] < top["b"], top
    assert browser.find_element(By.ID, "arch-caption-text").text == (
        "3 folders depend on each other in cycles (framed; inside a frame, those above mostly use those below).")
    assert console_errors(browser) == []
