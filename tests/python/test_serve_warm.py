"""`tessaron serve` across restarts: the facts and the graph kept in the cache folder, a start
from the stored graph when nothing changed, from the facts when files did, and the stored graph
ignored (never trusted, never a crash) when it is damaged, foreign or not the user's."""

import os
import time

import pytest

from serve_fixture import files

pytest.importorskip("mcp")
pytest.importorskip("pygls")
pytest.importorskip("watchfiles")

from tessaron import PyAnalysisConfig  # noqa: E402
from tessaron.serve.live import LiveGraph  # noqa: E402
from tessaron.serve.stored import GraphStore  # noqa: E402
from tessaron.serve.tools import ServeTools  # noqa: E402

STORE = "app/store.py"


@pytest.fixture
def repo(make_repo):
    return settled(make_repo(files()))


def settled(root):
    """The tree's files dated an hour back: saved well before the server starts, as a restart
    finds them (a file modified moments before a start could change again unseen)."""
    back = time.time() - 3600
    for folder, _, names in os.walk(root):
        for name in names:
            os.utime(os.path.join(folder, name), (back, back))
    return root


def graph(repo, cache, messages=None, config=None):
    return LiveGraph(repo, config, log=None if messages is None else messages.append,
                     store=lambda settings, mode: GraphStore(cache, str(repo), settings, mode))


def answers(live):
    """What the agents' tools answer on the graph (all but `changes`, which tells the history, and
    the time and number of the analysis)."""
    tools = ServeTools(live)
    overview = tools.overview(limit=50)
    del overview["analysed_at"], overview["generation"]
    result = {"overview": overview,
              "find": tools.find_symbols("e", limit=100),
              "outline": tools.file_outline(STORE)}
    for record in sorted(live.current().symbols(), key=lambda r: r["id"]):
        symbol = record["id"]
        result[symbol] = (tools.callers(symbol, limit=100), tools.callees(symbol, limit=100),
                          tools.impact(symbol, limit=100))
    return result


def cold_answers(repo):
    live = LiveGraph(repo)
    live.refresh()
    return answers(live)


def kept(repo, cache):
    """The first run: analyses and keeps the facts and the graph."""
    live = graph(repo, cache)
    live.start()
    assert (live.from_store, live.analyses) == (False, 1)
    live.save()
    return live


def test_a_restart_on_an_unchanged_tree_answers_from_the_stored_graph(repo, tmp_path):
    cache = tmp_path / "cache"
    first = kept(repo, cache)
    stored = sorted(os.listdir(cache))
    assert [os.path.splitext(name)[1] for name in stored] == [".facts", ".graph"]
    for name in stored:
        assert os.stat(cache / name).st_mode & 0o777 == 0o600
    assert os.stat(cache).st_mode & 0o777 == 0o700

    messages = []
    second = graph(repo, cache, messages)
    change = second.start()
    assert (second.from_store, second.analyses, change.generation) == (True, 0, 1)
    assert messages == []
    cold = cold_answers(repo)
    assert answers(second) == cold == answers(first)
    # The stored graph tells when it was analysed.
    assert ServeTools(second).overview()["analysed_at"] == ServeTools(first).overview()["analysed_at"]

    # The first refresh loads the facts and reads nothing again: no file counts as changed.
    change = second.refresh()
    assert (second.from_store, second.analyses, change.added, change.modified, change.removed) == (
        False, 1, [], [], [])
    assert answers(second) == cold


@pytest.mark.parametrize("edit, changed", [
    (lambda repo: (repo / STORE).write_text((repo / STORE).read_text() + "\n\ndef audit(order):\n"
                                            "    return save(order)\n"), ([], [STORE], [])),
    (lambda repo: (repo / "app/extra.py").write_text("from app.store import write\n\n\ndef extra():\n"
                                                     "    write(1)\n"), (["app/extra.py"], [], [])),
    (lambda repo: (repo / "app/service.py").unlink(), ([], [], ["app/service.py"])),
], ids=["modified", "added", "removed"])
def test_a_change_since_the_stored_graph_is_analysed_from_the_facts(repo, tmp_path, edit, changed):
    cache = tmp_path / "cache"
    kept(repo, cache)
    edit(repo)
    settled(repo)

    live = graph(repo, cache)
    change = live.start()
    # Analysed, reading only what changed since the facts were kept (a cold start adds every file).
    assert (live.from_store, live.analyses) == (False, 1)
    assert (change.added, change.modified, change.removed) == changed
    assert answers(live) == cold_answers(repo)
    live.save()

    # That analysis was kept in turn: the next start answers from it.
    again = graph(repo, cache)
    again.start()
    assert (again.from_store, again.analyses) == (True, 0)
    assert answers(again) == answers(live)


def test_a_tree_written_to_as_it_is_analysed_keeps_its_facts_but_not_its_graph(repo, tmp_path):
    cache = tmp_path / "cache"
    (repo / STORE).write_text((repo / STORE).read_text() + "\n")  # just now: it might change again unseen
    live = graph(repo, cache)
    live.start()
    live.save()
    assert [os.path.splitext(name)[1] for name in os.listdir(cache)] == [".facts"]
    again = graph(repo, cache)
    change = again.start()
    assert (again.from_store, again.analyses, change.added, change.modified) == (False, 1, [], [])


def _flip_last_body_byte(path):
    data = bytearray(path.read_bytes())
    data[-40] ^= 0x01
    path.write_bytes(bytes(data))


def _replace(path, data):
    path.unlink()
    path.write_bytes(data)


DAMAGE = {
    "flipped byte": (_flip_last_body_byte, "damaged, or not written by this user"),
    "truncated": (lambda path: path.write_bytes(path.read_bytes()[:100]), "damaged, or not written by this user"),
    "emptied": (lambda path: path.write_bytes(b""), "not a graph file of this program"),
    "not one of ours": (lambda path: _replace(path, b'{"symbols": []}\n' * 10), "not a graph file of this program"),
    "writable by others": (lambda path: path.chmod(0o666), "it may be written by others"),
    "a link": (lambda path: (path.with_name("elsewhere").write_bytes(path.read_bytes()), path.unlink(),
                             path.symlink_to("elsewhere")), "it is a symbolic link"),
    "a folder": (lambda path: (path.unlink(), path.mkdir()), "it is a folder"),
}


@pytest.mark.parametrize("damage", sorted(DAMAGE))
def test_a_damaged_stored_graph_is_ignored_and_the_tree_analysed(repo, tmp_path, damage):
    cache = tmp_path / "cache"
    first = kept(repo, cache)
    path = cache / os.path.basename(first.store.graph_path)
    harm, reason = DAMAGE[damage]
    harm(path)

    messages = []
    live = graph(repo, cache, messages)
    live.start()
    assert (live.from_store, live.analyses) == (False, 1)
    assert messages == [f"warning: stored graph {first.store.graph_path} ignored: {reason}"]
    assert answers(live) == cold_answers(repo)


@pytest.mark.parametrize("foreign, reason", [
    ("engine", "written by another version"),
    ("repository", "made for another folder"),
    ("settings", "made with other settings"),
    ("key", "damaged, or not written by this user"),
])
def test_a_graph_of_another_engine_repository_settings_or_user_is_not_used(repo, tmp_path, monkeypatch,
                                                                            foreign, reason):
    cache = tmp_path / "cache"
    live = graph(repo, cache)
    live.start()
    mine = os.environ["XDG_CACHE_HOME"]
    if foreign == "key":  # written under someone else's key
        monkeypatch.setenv("XDG_CACHE_HOME", str(tmp_path / "someone-else"))
    else:
        live.store.header[foreign] = "something else"
    live.save()
    monkeypatch.setenv("XDG_CACHE_HOME", mine)

    messages = []
    again = graph(repo, cache, messages)
    again.start()
    assert (again.from_store, again.analyses) == (False, 1)
    assert f"warning: stored graph {live.store.graph_path} ignored: {reason}" in messages
    assert answers(again) == cold_answers(repo)


def test_other_settings_make_a_graph_of_their_own_settings(repo, tmp_path):
    """A start with other languages does not take the graph of all of them."""
    cache = tmp_path / "cache"
    kept(repo, cache)
    messages = []
    live = graph(repo, cache, messages, PyAnalysisConfig(repo_path=str(repo), languages=["Python"]))
    live.start()
    assert (live.from_store, live.analyses) == (False, 1)
    assert {record["language"] for record in live.current().symbols()} == {"Python"}
    assert messages == [f"warning: stored graph {live.store.graph_path} ignored: made with other settings"]


# -- the command -----------------------------------------------------------------------------

def _serve(repo, monkeypatch, capsys, *extra):
    """Runs `tessaron serve` in this process with a front end that only looks at the graphs."""
    from tessaron.cli import build_parser
    from tessaron.serve import cli as serve_cli

    seen = {}

    def front_ends(args, live, token, stop, say, editor):
        def front():
            seen.update(graphs=[(g.from_store, g.analyses) for g in (live, editor)], answers=answers(live))
            stop.set(0)
        return [front]

    monkeypatch.setattr(serve_cli, "_front_ends", front_ends)
    monkeypatch.setattr(serve_cli, "_leave", lambda code: (_ for _ in ()).throw(SystemExit(code)))
    args = build_parser().parse_args(["serve", str(repo), "--no-watch", *extra])
    capsys.readouterr()
    with pytest.raises(SystemExit):
        args.func(args)
    seen["stderr"] = capsys.readouterr().err
    return seen


def test_serve_starts_warm_from_its_cache_folder_and_no_cache_keeps_nothing(repo, tmp_path, monkeypatch, capsys):
    monkeypatch.setenv("XDG_CACHE_HOME", str(tmp_path / "xdg"))
    default = tmp_path / "xdg" / "tessaron" / "serve"
    cold = _serve(repo, monkeypatch, capsys, "--no-cache")
    assert cold["graphs"] == [(False, 1), (False, 1)] and not default.exists()

    first = _serve(repo, monkeypatch, capsys)  # the default folder
    assert first["graphs"] == [(False, 1), (False, 1)] and "tessaron: analysed " in first["stderr"]
    assert len(os.listdir(default)) == 2
    # Both front ends start from the store; only the agents' graph writes it.
    warm = _serve(repo, monkeypatch, capsys, "--lsp", "--http", "0", "--no-token")
    assert warm["graphs"] == [(True, 0), (True, 0)]
    assert "answering from the stored graph of" in warm["stderr"] and "warning" not in warm["stderr"]
    assert warm["answers"] == first["answers"] == cold["answers"]

    chosen = tmp_path / "chosen"
    _serve(repo, monkeypatch, capsys, "--cache", str(chosen))
    assert len(os.listdir(chosen)) == 2
