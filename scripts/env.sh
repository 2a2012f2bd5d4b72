# Sourced by the other scripts: finds CPython 3.12, makes the project's virtual
# environment in .venv and (re)installs the package into it when sources changed.

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
venv=$root/.venv

find_python312() {
    if [ -n "${TESSARON_PYTHON:-}" ]; then echo "$TESSARON_PYTHON"; return; fi
    if command -v pyenv >/dev/null 2>&1; then
        local candidate
        for candidate in "$(pyenv root)"/versions/3.12*/bin/python3.12; do
            [ -x "$candidate" ] && { echo "$candidate"; return; }
        done
    fi
    command -v python3.12 && return
    echo "tessaron: CPython 3.12 not found (install it, or set TESSARON_PYTHON)" >&2
    return 1
}

ensure_venv() {
    if [ ! -x "$venv/bin/python" ]; then
        local python
        python=$(find_python312) || exit 1
        echo "setup: creating $venv with $python" >&2
        "$python" -m venv "$venv"
        "$venv/bin/python" -m pip install --quiet --upgrade pip >&2
    fi
}

# Builds and installs the package when anything it is built from is newer than the last install,
# with the optional dependencies of `tessaron serve`, so that every command works in .venv.
ensure_installed() {
    ensure_venv
    local stamp=$venv/.tessaron-installed
    if [ ! -f "$stamp" ] || [ -n "$(find "$root/core" "$root/bindings" "$root/python" "$root/grammars/vbnet/src" \
            "$root/CMakeLists.txt" "$root/pyproject.toml" "$root/third_party/CMakeLists.txt" \
            "$root/third_party/grammars/package-lock.json" \
            "$root/third_party/report/package-lock.json" "$root/scripts/report_assets.py" -newer "$stamp" -print -quit 2>/dev/null)" ]; then
        echo "setup: building and installing tessaron (the first build compiles the grammars)" >&2
        "$venv/bin/python" -m pip install --quiet "$root" >&2
        touch "$stamp"
    fi
    ensure_serve_packages
}

# Installs the optional dependencies of one of pyproject's extras (its "optional-dependencies"),
# once and again when pyproject.toml changes.
ensure_extra_packages() {
    ensure_venv
    local stamp=$venv/.tessaron-$1-installed wanted
    [ -f "$stamp" ] && [ ! "$root/pyproject.toml" -nt "$stamp" ] && return 0
    wanted=$("$venv/bin/python" -c 'import sys, tomllib
print("\n".join(tomllib.load(open(sys.argv[1], "rb"))["project"]["optional-dependencies"][sys.argv[2]]))' \
        "$root/pyproject.toml" "$1")
    echo "setup: installing what tessaron $1 needs" >&2
    # shellcheck disable=SC2086
    "$venv/bin/python" -m pip install --quiet $wanted >&2
    touch "$stamp"
}

# The optional dependencies of `tessaron serve` (pyproject's "serve" extra).
ensure_serve_packages() { ensure_extra_packages serve; }

# The optional dependencies of `tessaron fleet` (pyproject's "fleet" extra), which its tests need.
ensure_fleet_packages() { ensure_extra_packages fleet; }

# System packages the tests use: Chromium and its driver for the report's browser tests,
# Graphviz to validate DOT exports, clang and libFuzzer for the fuzzing harnesses. Installed from Debian's packages when missing and this
# runs as root; otherwise the tests that need them are skipped.
ensure_test_packages() {
    local wanted=()
    command -v chromium >/dev/null 2>&1 || wanted+=(chromium)
    command -v chromedriver >/dev/null 2>&1 || wanted+=(chromium-driver)
    command -v dot >/dev/null 2>&1 || wanted+=(graphviz)
    command -v clang >/dev/null 2>&1 || wanted+=(clang)
    # libFuzzer for the fuzzing harnesses (clang only recommends it)
    if command -v clang >/dev/null 2>&1 || [[ " ${wanted[*]} " == *" clang "* ]]; then
        dpkg -s libclang-rt-14-dev >/dev/null 2>&1 || wanted+=(libclang-rt-14-dev)
    fi
    [ ${#wanted[@]} -eq 0 ] && return 0
    if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then
        echo "setup: installing ${wanted[*]}" >&2
        apt-get update -qq >&2 && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${wanted[@]}" >/dev/null ||
            echo "setup: could not install ${wanted[*]}; the tests that need them are skipped" >&2
    else
        echo "setup: ${wanted[*]} missing; the tests that need them are skipped" >&2
    fi
}
