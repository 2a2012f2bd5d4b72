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
