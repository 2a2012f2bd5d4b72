"""A small repository for the `serve` tests: a Python package whose calls the tests follow and
edit, and one file per language, each with a function and the function it calls."""

PYTHON = {
    "app/__init__.py": "",
    "app/service.py": (
        "from app.store import save\n"
        "\n"
        "\n"
        "def handle(order):\n"
        "    check(order)\n"
        "    return save(order)\n"
        "\n"
        "\n"
        "def check(order):\n"
        "    return order is not None\n"),
    "app/store.py": (
        "def save(order):\n"
        "    return write(order)\n"
        "\n"
        "\n"
        "def write(order):\n"
        "    return order\n"),
}

#: One file per language: (path, source, caller, callee, line of the callee's declaration).
LANGUAGES = [
    ("web/main.ts", "export function start() {\n  return render();\n}\n\nfunction render() {\n  return 1;\n}\n",
     "start", "render", 5),
    ("cs/Orders.cs", "namespace Shop {\n  public class Orders {\n    public void Place() {\n      Check();\n    }\n\n"
     "    private void Check() {\n    }\n  }\n}\n", "Place", "Check", 7),
    ("java/Cart.java", "public class Cart {\n  public void add() {\n    total();\n  }\n\n  int total() {\n"
     "    return 0;\n  }\n}\n", "add", "total", 6),
    ("go/util.go", "package util\n\nfunc Sum() int {\n\treturn helper()\n}\n\nfunc helper() int {\n\treturn 1\n}\n",
     "Sum", "helper", 7),
    ("rs/lib.rs", "pub fn run() {\n    step();\n}\n\nfn step() {}\n", "run", "step", 5),
    ("c/io.c", "int read_one(void);\n\nint read_all(void) {\n    return read_one();\n}\n\n"
     "int read_one(void) {\n    return 0;\n}\n", "read_all", "read_one", 7),
    ("cpp/shape.cpp", "int side() {\n    return 1;\n}\n\nint area() {\n    return side() * side();\n}\n",
     "area", "side", 1),
    ("vb/Billing.vb", "Public Class Billing\n    Public Sub Charge()\n        Validate()\n    End Sub\n\n"
     "    Private Sub Validate()\n    End Sub\nEnd Class\n", "Charge", "Validate", 6),
    ("py/tool.py", "def main():\n    run()\n\n\ndef run():\n    pass\n", "main", "run", 5),
]


def files() -> dict[str, str]:
    result = dict(PYTHON)
    for path, source, *_ in LANGUAGES:
        result[path] = source
    return result


# -- running `tessaron serve` ------------------------------------------------------------------

import asyncio  # noqa: E402
import json  # noqa: E402
import os  # noqa: E402
import re  # noqa: E402
import subprocess  # noqa: E402
import sys  # noqa: E402
import threading  # noqa: E402
import time  # noqa: E402
import urllib.error  # noqa: E402
import urllib.request  # noqa: E402

SERVE = [sys.executable, "-m", "tessaron", "serve"]
#: The bearer token the HTTP servers of the tests are given unless a test says otherwise (the
#: test repositories lie in folders other users cannot enter, where a token is required).
TEST_TOKEN = "serve-test-token"


async def stop_lsp_client(client) -> None:
    """Stops a language-server client's server; a failed check may leave the server running, and
    stopping must not hide that failure by hanging."""
    try:
        await asyncio.wait_for(client.stop(), 10)
    except TimeoutError:
        pass


def wait_for(check, timeout=20.0, step=0.05):
    """Polls `check` until it returns something true (the watcher refreshes in the background)."""
    deadline = time.monotonic() + timeout
    while True:
        value = check()
        if value or time.monotonic() > deadline:
            return value
        time.sleep(step)


class HttpServe:
    """`tessaron serve --http 0` in a child process; `url` once it listens, `stderr` the lines
    it wrote after its address (complete once it has stopped)."""

    def __init__(self, repo, *extra, token=TEST_TOKEN, preexec_fn=None):
        env = dict(os.environ)
        env.pop("TESSARON_SERVE_TOKEN", None)
        if token is not None:
            env["TESSARON_SERVE_TOKEN"] = token
        self.process = subprocess.Popen(SERVE + [str(repo), "--http", "0", *extra], env=env,
                                        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                        text=True, preexec_fn=preexec_fn)
        line = self.process.stderr.readline()
        match = re.search(r"listening on (\S+)", line)
        assert match, line + self.process.stderr.read()
        self.url = match.group(1)
        self.port = int(self.url.split(":")[2].split("/")[0])
        self.stderr = []
        self._reader = threading.Thread(target=lambda: self.stderr.extend(self.process.stderr), daemon=True)
        self._reader.start()

    def close(self):
        if self.process.poll() is None:
            self.process.terminate()
        self.process.wait(10)
        self._reader.join(10)


def post(url, headers, body=None):
    """The HTTP status of a POST of `body` (a ping by default) to the server."""
    return post_answer(url, headers, body)[0]


def post_answer(url, headers, body=None):
    """(status, headers, body) of a POST of the JSON-RPC message `body` (a ping by default)."""
    data = json.dumps(body or {"jsonrpc": "2.0", "id": 1, "method": "ping"}).encode()
    request = urllib.request.Request(url, data=data, method="POST", headers={
        "Content-Type": "application/json", "Accept": "application/json, text/event-stream", **headers})
    try:
        with urllib.request.urlopen(request, timeout=30) as response:
            return response.status, response.headers, response.read()
    except urllib.error.HTTPError as error:
        return error.code, error.headers, error.read()
