"""What repositories and communities are called: names read from a repository's metadata,
labels drawn from the members shown, communities found by their label."""

import json
import os
import subprocess
import sys

import pytest

from tessaron.community_labels import base_label, labels_without
from tessaron.repo_name import display_name, name_in

GIT_CONFIG = ('[core]\n\tbare = false\n[remote "upstream"]\n\turl = https://example.org/other/fork.git\n'
              '[remote "origin"]\n\turl = git@example.org:team/harbour-ui.git\n')


@pytest.mark.parametrize("files, expected", [
    ({"package.json": '{"name": "@acme/harbour", "version": "1.0.0"}'}, "@acme/harbour"),
    ({"pyproject.toml": '[project]\nname = "harbour"\n'}, "harbour"),
    ({"pyproject.toml": '[tool.poetry]\nname = "dock"\n'}, "dock"),
    ({"setup.cfg": "[metadata]\nname = quay\n"}, "quay"),
    ({"Cargo.toml": '[package]\nname = "pier"\n'}, "pier"),
    ({"go.mod": "module example.org/team/jetty/v2\n\ngo 1.21\n"}, "jetty"),
    ({".git/config": GIT_CONFIG}, "harbour-ui"),
    # Package metadata before the remote; broken or nameless metadata passed over.
    ({"package.json": '{"name": "web"}', ".git/config": GIT_CONFIG}, "web"),
    ({"package.json": "{not json", "pyproject.toml": "[project\n", ".git/config": GIT_CONFIG}, "harbour-ui"),
    ({"package.json": '{"name": ""}', "Cargo.toml": '[workspace]\nmembers = ["a"]\n'}, None),
    ({"package.json": '{"name": "line\\nbreak"}'}, None),
    ({}, None),
])
def test_repository_name_from_metadata_or_remote(tmp_path, files, expected):
    for path, text in files.items():
        (tmp_path / path).parent.mkdir(parents=True, exist_ok=True)
        (tmp_path / path).write_text(text)
    assert name_in(tmp_path) == expected
    folder_name = {"repo_name": tmp_path.name, "repo_path": str(tmp_path)}
    assert display_name(folder_name) == (expected or tmp_path.name)


def test_repository_name_never_read_through_a_link_out_of_the_repository(tmp_path):
    outside = tmp_path / "outside"
    outside.mkdir()
    (outside / "package.json").write_text('{"name": "secret"}')
    repo = tmp_path / "repo"
    repo.mkdir()
    os.symlink(outside / "package.json", repo / "package.json")
    os.symlink(outside, repo / ".git")
    assert name_in(repo) is None
    # A document of a folder not here: its folder's name.
    assert display_name({"repo_name": "new", "repo_path": str(tmp_path / "gone")}) == "new"


def test_the_summary_and_the_report_use_the_name(make_repo, tmp_path):
    repo = make_repo({"pyproject.toml": '[project]\nname = "harbour"\n', "harbour/core.py": "def run():\n    pass\n"},
                     root="app_copy")
    out = tmp_path / "doc.json"
    done = subprocess.run([sys.executable, "-m", "tessaron", "analyze", str(repo), "-o", str(out)],
                          capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr
    assert "done: harbour in " in done.stderr
    document = json.loads(out.read_text())
    assert document["metadata"]["repo_name"] == "app_copy"  # the document itself names the folder
    from tessaron.report import report_data

    assert report_data(document)["meta"]["repo"] == "harbour"
    os.rename(repo, tmp_path / "elsewhere")
    assert report_data(document)["meta"]["repo"] == "app_copy"
    assert report_data(document, root=tmp_path / "elsewhere")["meta"]["repo"] == "harbour"


@pytest.mark.parametrize("members, label", [
    # The enclosing type most share (at least three in ten).
    ([("save", "app.OrderService", "x/a.py"), ("load", "app.OrderService", "x/a.py"), ("f", None, "y/b.py")],
     "OrderService"),
    # The most common folder's last telling component.
    ([("a", None, "src/billing/invoice.py"), ("b", None, "src/billing/tax.py")], "billing"),
    ([("parse_header", None, "src/p.py"), ("parse_body", None, "src/q.py")], "parse"),
    ([("run", None, "a.py"), ("read", None, "b.py")], "Community (2 members)"),
])
def test_base_label(members, label):
    assert base_label(members) == label


def test_labels_drawn_from_the_members_left():
    symbols = [("render", None, "ui/widgets/button.py"), ("paint", None, "ui/widgets/canvas.py"),
               ("test_render", None, "tests/ui/test_button.py"), ("test_paint", None, "tests/ui/test_canvas.py"),
               ("test_more", None, "tests/ui/test_more.py"),
               ("helper", None, "ui/widgets/helper.py"), ("test_helper", None, "tests/ui/test_helper.py")]
    labels = ["ui", "widgets", "tests only"]
    members = [[0, 1, 2, 3, 4], [5, 6], [2, 3]]
    relabelled = labels_without(labels, members, lambda s: symbols[s][2].startswith("tests/"), symbols.__getitem__)
    # The first is named after its code, qualified since another community bears "widgets"; the
    # second keeps its label (its code gives the same); one with nothing left keeps its own.
    assert relabelled == {0: "widgets:render"}
    assert labels_without(["ui", "other"], [[0, 1, 2, 3, 4], [5, 6]], lambda s: symbols[s][2].startswith("tests/"),
                          symbols.__getitem__) == {0: "widgets", 1: "widgets:helper"}
