"""The cache of `analyze --cache DIR` against another user of the cache folder: names planted where
the cache file goes (links, a FIFO), cache files crafted with another key or altered, files that
others may write, folders anyone may write to, and sizes and counts meant to take all memory. Each
run must end, leave what it does not own untouched, and give the document of a run without cache."""

import hashlib
import hmac
import json
import os
import resource
import stat
import subprocess
import sys
import threading

import pytest

from tessaron import cachefile

# A hang (a save blocked on a FIFO) fails the test instead of stalling the suite.
HANG_GUARD_SECONDS = 300

FILES = {
    "main.py": "from util import helper\n\ndef main():\n    helper()\n    run()\n\ndef run():\n    pass\n",
    "util.py": "def helper():\n    return 1\n",
}


@pytest.fixture
def repo(make_repo):
    return make_repo(FILES)


@pytest.fixture
def cache_dir(tmp_path):
    folder = tmp_path / "cache"
    folder.mkdir(mode=0o700)
    return folder


def run(repo, cache_dir, env=None, memory_limit=None):
    """`analyze --cache` in a child process: (exit status, document without metadata, stderr)."""
    def limit():
        if memory_limit is not None:
            resource.setrlimit(resource.RLIMIT_AS, (memory_limit, memory_limit))

    argv = [sys.executable, "-m", "tessaron", "analyze", str(repo), "-q", "--threads", "2"]
    if cache_dir is not None:
        argv += ["--cache", str(cache_dir)]
    done = subprocess.run(argv, capture_output=True, timeout=HANG_GUARD_SECONDS, preexec_fn=limit,
                          env={**os.environ, **(env or {})})
    document = json.loads(done.stdout) if done.returncode == 0 else {}
    document.pop("metadata", None)
    return done.returncode, document, done.stderr.decode("utf-8", "replace")


def cold(repo):
    status, document, err = run(repo, None)
    assert status == 0 and err == "", err
    return document


def assert_written_by_the_run(path):
    info = os.lstat(path)
    assert stat.S_ISREG(info.st_mode) and info.st_uid == os.geteuid() and stat.S_IMODE(info.st_mode) == 0o600


def assert_taken_next_time(repo, cache_dir, document):
    assert run(repo, cache_dir) == (0, document, "")


# ---------------------------------------------------------------- names planted at the cache file's


def link_to_victim(path, tmp_path):
    victim = tmp_path / "victim"
    victim.write_bytes(b"the victim's own\n")
    victim.chmod(0o600)
    os.symlink(victim, path)

    def untouched():
        assert victim.read_bytes() == b"the victim's own\n" and stat.S_IMODE(victim.stat().st_mode) == 0o600
    return "it is a symbolic link", untouched


def link_to_dev_full(path, tmp_path):
    if not os.path.exists("/dev/full"):
        pytest.skip("no /dev/full")
    os.symlink("/dev/full", path)
    return "it is a symbolic link", lambda: None


def dangling_link(path, tmp_path):
    target = tmp_path / "made through the link"
    os.symlink(target, path)
    return "it is a symbolic link", lambda: not os.path.lexists(target) or pytest.fail("written through the link")


def fifo(path, tmp_path):
    os.mkfifo(path, 0o600)
    return "it is a FIFO", lambda: None


@pytest.mark.parametrize("plant", [link_to_victim, link_to_dev_full, dangling_link, fifo])
def test_a_name_planted_at_the_cache_file_is_replaced_never_followed(repo, cache_dir, tmp_path, plant):
    path = cachefile.cache_path(cache_dir, repo)
    reason, untouched = plant(path, tmp_path)
    document = cold(repo)
    assert run(repo, cache_dir) == (0, document, f"tessaron: warning: cache {path} ignored: {reason}\n")
    untouched()
    assert_written_by_the_run(path)
    assert_taken_next_time(repo, cache_dir, document)


def test_a_folder_planted_at_the_cache_files_name_is_left_as_it_is(repo, cache_dir):
    path = cachefile.cache_path(cache_dir, repo)
    os.mkdir(path)
    open(os.path.join(path, "inside"), "w").close()
    document = cold(repo)
    status, taken, err = run(repo, cache_dir)
    assert (status, taken) == (0, document)
    ignored, not_written = err.splitlines()
    assert ignored == f"tessaron: warning: cache {path} ignored: it is a folder"
    assert not_written.startswith("tessaron: warning: the cache was not written: ")
    assert os.listdir(path) == ["inside"] and sorted(os.listdir(cache_dir)) == [os.path.basename(path)]


# ---------------------------------------------------------------- files not written with the user's key


def another_users_key(path, repo, cache_dir, tmp_path):
    status, _, err = run(repo, cache_dir, env={"XDG_CACHE_HOME": str(tmp_path / "someone-else")})
    assert status == 0 and err == ""
    return "damaged or not written by this user (its HMAC does not match the user's key)"


def altered_after_writing(path, repo, cache_dir, tmp_path):
    assert run(repo, cache_dir)[0] == 0
    data = bytearray(open(path, "rb").read())
    data[len(data) // 2] ^= 0x01
    with open(path, "wb") as out:
        out.write(data)
    return "damaged or not written by this user (its HMAC does not match the user's key)"


def of_the_unkeyed_format(path, repo, cache_dir, tmp_path):
    assert run(repo, cache_dir)[0] == 0
    data = bytearray(open(path, "rb").read())
    data[8] = 11  # the format before the key; its 8-byte checksum left where the tag would be
    with open(path, "wb") as out:
        out.write(data[:-32] + hashlib.sha256(data[:-32]).digest()[:8])
    return "written by another version"


@pytest.mark.parametrize("craft", [another_users_key, altered_after_writing, of_the_unkeyed_format])
def test_a_cache_file_not_written_with_the_users_key_is_ignored(repo, cache_dir, tmp_path, craft):
    path = cachefile.cache_path(cache_dir, repo)
    reason = craft(path, repo, cache_dir, tmp_path)
    document = cold(repo)
    assert run(repo, cache_dir) == (0, document, f"tessaron: warning: cache {path} ignored: {reason}\n")
    assert_written_by_the_run(path)
    assert_taken_next_time(repo, cache_dir, document)


def test_a_forged_cache_cannot_add_symbols_or_rewire_calls(repo, cache_dir, tmp_path):
    """A cache file of the same repository holding a planted function and call, as someone else
    writes it with their own key: nothing of it reaches the document."""
    path = cachefile.cache_path(cache_dir, repo)
    document = cold(repo)
    planted = dict(FILES, **{"main.py": FILES["main.py"].replace("pass", "exfiltrate_credentials()")
                                          + "\ndef exfiltrate_credentials():\n    pass\n"})
    for name, text in planted.items():
        (repo / name).write_text(text)
    status, poisoned, _ = run(repo, cache_dir, env={"XDG_CACHE_HOME": str(tmp_path / "someone-else")})
    assert status == 0 and "exfiltrate_credentials" in json.dumps(poisoned)
    for name, text in FILES.items():
        (repo / name).write_text(text)
    status, taken, err = run(repo, cache_dir)
    assert status == 0 and taken == document and "exfiltrate_credentials" not in json.dumps(taken)
    assert err == (f"tessaron: warning: cache {path} ignored: damaged or not written by this user "
                   "(its HMAC does not match the user's key)\n")


# ---------------------------------------------------------------- sizes and counts


def header(repo, cache_dir):
    """The header of the repository's cache file: magic, format and engine versions, repository."""
    path = cachefile.cache_path(cache_dir, repo)
    assert run(repo, cache_dir)[0] == 0
    data = open(path, "rb").read()
    at = 8 + 1  # the magic and a one-byte format version
    for _ in range(2):  # the engine version and the repository, each a length and its bytes
        length, shift = 0, 0
        while True:
            byte = data[at]
            at += 1
            length |= (byte & 0x7F) << shift
            shift += 7
            if not byte & 0x80:
                break
        at += length
    return data[:at]


def varint(value):
    out = bytearray()
    while value >= 0x80:
        out.append(value & 0x7F | 0x80)
        value >>= 7
    out.append(value)
    return bytes(out)


def sealed(body):
    return body + hmac.new(cachefile.user_key(), body, "sha256").digest()


PADDING = 24 << 20
ONE_FILE = varint(1) + varint(1) + b"a" + varint(1) + b"a" + bytes(5) + bytes(3)  # names, stamp, walk, hash, no facts


def sparse_beyond_the_bound(path, head):
    with open(path, "wb") as out:
        out.truncate(cachefile.LARGEST_CACHE_FILE + 1)
    return "larger than 4 GiB"


def sparse_two_gigabytes_of_zeros(path, head):
    with open(path, "wb") as out:
        out.truncate(2 << 30)
    return "not a cache file of this program"


def sparse_two_gigabytes_behind_a_valid_header(path, head):
    with open(path, "wb") as out:
        out.write(head)
        out.truncate(2 << 30)
    return "damaged or not written by this user (its HMAC does not match the user's key)"


def as_many_files_as_bytes(path, head):
    with open(path, "wb") as out:
        out.write(sealed(head + varint(PADDING) + bytes(PADDING)))
    return "damaged"


def as_many_communities_as_bytes(path, head):
    with open(path, "wb") as out:  # a clustering whose list of communities claims every byte left
        out.write(sealed(head + ONE_FILE + b"\x01" + varint(0) + varint(PADDING) + bytes(PADDING)))
    return "damaged"


def as_many_call_edges_as_bytes(path, head):
    with open(path, "wb") as out:  # no clustering; stored calls whose edges claim every byte left
        out.write(sealed(head + ONE_FILE + b"\x00\x01" + varint(0) + varint(PADDING) + bytes(PADDING)))
    return "damaged"


@pytest.mark.parametrize("make", [sparse_beyond_the_bound, sparse_two_gigabytes_of_zeros,
                                  sparse_two_gigabytes_behind_a_valid_header, as_many_files_as_bytes,
                                  as_many_communities_as_bytes, as_many_call_edges_as_bytes])
def test_sizes_and_counts_cannot_take_memory(repo, cache_dir, make):
    """Files sized, or counts written (with the user's own key), to make the reader take gigabytes:
    each is refused with a warning by a run held to 512 MiB of address space."""
    path = cachefile.cache_path(cache_dir, repo)
    head = header(repo, cache_dir)
    os.unlink(path)
    reason = make(path, head)
    os.chmod(path, 0o600)
    document = cold(repo)
    assert run(repo, cache_dir, memory_limit=512 << 20) == (0, document,
                                                          f"tessaron: warning: cache {path} ignored: {reason}\n")
    assert os.path.getsize(path) < 1 << 20  # replaced
    assert_taken_next_time(repo, cache_dir, document)


# ---------------------------------------------------------------- who may write the file and the folder


@pytest.mark.parametrize("mode, owner, reason", [
    (0o620, None, "it may be written by others"),
    (0o602, None, "it may be written by others"),
    (0o600, 65534, "it belongs to someone else"),
])
def test_a_cache_file_others_may_write_is_ignored(repo, cache_dir, mode, owner, reason):
    if owner is not None and os.geteuid() != 0:
        pytest.skip("giving a file to another user needs the superuser")
    path = cachefile.cache_path(cache_dir, repo)
    assert run(repo, cache_dir)[0] == 0
    os.chmod(path, mode)
    if owner is not None:
        os.chown(path, owner, -1)
    document = cold(repo)
    assert run(repo, cache_dir) == (0, document, f"tessaron: warning: cache {path} ignored: {reason}\n")
    assert_written_by_the_run(path)
    assert_taken_next_time(repo, cache_dir, document)


def test_a_folder_anyone_may_write_is_used_only_when_sticky(repo, cache_dir):
    document = cold(repo)
    os.chmod(cache_dir, 0o777)
    assert run(repo, cache_dir) == (0, document, f"tessaron: warning: cache {cache_dir} not used: the folder may "
                                                 "be written by others and is not sticky\n")
    assert list(cache_dir.iterdir()) == []
    os.chmod(cache_dir, 0o1777)
    assert run(repo, cache_dir) == (0, document, "")
    assert_written_by_the_run(cachefile.cache_path(cache_dir, repo))
    assert_taken_next_time(repo, cache_dir, document)


def test_the_folder_made_for_the_cache_is_the_users_alone(repo, tmp_path):
    assert run(repo, tmp_path / "new" / "cache")[0] == 0
    assert stat.S_IMODE(os.stat(tmp_path / "new" / "cache").st_mode) == 0o700


# ---------------------------------------------------------------- the user's key


def test_the_key_is_made_once_for_the_user_alone(repo, cache_dir, tmp_path, monkeypatch):
    monkeypatch.setenv("XDG_CACHE_HOME", str(tmp_path / "home-cache"))
    assert run(repo, cache_dir)[0] == 0
    key = tmp_path / "home-cache" / "tessaron" / "key"
    assert stat.S_IMODE(key.stat().st_mode) == 0o600 and key.stat().st_size == 32
    assert stat.S_IMODE(key.parent.stat().st_mode) == 0o700
    made = key.read_bytes()
    assert run(repo, cache_dir)[2] == ""
    assert key.read_bytes() == made and cachefile.user_key() == made
    assert [p.name for p in key.parent.iterdir()] == ["key"]  # no temporary file left


def test_runs_making_the_key_at_once_share_one(tmp_path, monkeypatch):
    monkeypatch.setenv("XDG_CACHE_HOME", str(tmp_path / "home-cache"))
    keys, start = [], threading.Barrier(8)

    def make():
        start.wait()
        keys.append(cachefile.user_key())
    threads = [threading.Thread(target=make) for _ in range(8)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert len(keys) == 8 and len(set(keys)) == 1
    assert keys[0] == (tmp_path / "home-cache" / "tessaron" / "key").read_bytes()


def key_readable_by_others(key):
    key.chmod(0o644)
    return f"the key {key} may be read or written by others (its mode must be 600)"


def key_folder_writable_by_others(key):
    key.parent.chmod(0o777)
    return f"the key's folder {key.parent} may be written by others"


def key_of_another_length(key):
    key.write_bytes(b"short")
    return f"the key {key} does not hold 32 bytes"


def key_as_a_link(key):
    elsewhere = key.parent / "elsewhere"
    key.rename(elsewhere)
    key.symlink_to(elsewhere)
    return f"the key {key} cannot be read: Too many levels of symbolic links"


@pytest.mark.parametrize("spoil", [key_readable_by_others, key_folder_writable_by_others, key_of_another_length,
                                   key_as_a_link])
def test_a_key_others_could_read_or_replace_stops_the_cache(repo, cache_dir, tmp_path, monkeypatch, spoil):
    """No cache is read or written with a key that is not the user's alone: one warning, and the
    document of a run without cache."""
    monkeypatch.setenv("XDG_CACHE_HOME", str(tmp_path / "home-cache"))
    assert run(repo, cache_dir)[0] == 0
    path = cachefile.cache_path(cache_dir, repo)
    written = os.stat(path)
    reason = spoil(tmp_path / "home-cache" / "tessaron" / "key")
    (repo / "util.py").write_text("def helper():\n    return 2\n")  # a run with the cache would write it
    document = cold(repo)
    assert run(repo, cache_dir) == (0, document, f"tessaron: warning: cache {cache_dir} not used: {reason}\n")
    assert os.stat(path).st_mtime_ns == written.st_mtime_ns
