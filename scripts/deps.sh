#!/usr/bin/env bash
# Fetches the tree-sitter runtime and the grammars at their pinned versions and
# compiles them once into a static library under build/deps (or $TESSARON_DEPS).
# Later runs only check that everything is in place; nothing is downloaded
# when the sources are already present.
#
# TESSARON_PARSERS_VARIANT picks the build of that library:
#   (empty)   optimised, libtessaron_parsers.a
#   sanitize  AddressSanitizer and UndefinedBehaviorSanitizer with the default
#             C compiler, libtessaron_parsers-sanitize.a
#   fuzz      clang with the sanitizers and libFuzzer coverage,
#             libtessaron_parsers-fuzz.a
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
out=${TESSARON_DEPS:-$root/build/deps}
mkdir -p "$out"

# tree-sitter runtime 0.24.7, fetched by cargo and checked against its checksum.
runtime_version=0.24.7
runtime_sha256=a5387dffa7ffc7d2dae12b50c6f7aab8ff79d6210147c6613561fc3d474c6f75
runtime_dir=$out/tree-sitter-$runtime_version
if [ ! -f "$runtime_dir/.complete" ]; then
  echo "deps: fetching the tree-sitter runtime $runtime_version" >&2
  (cd "$root/third_party/runtime" && cargo fetch --quiet)
  cargo_home=${CARGO_HOME:-$HOME/.cargo}
  crate=$(ls "$cargo_home"/registry/cache/*/tree-sitter-$runtime_version.crate 2>/dev/null | head -n 1)
  [ -n "$crate" ] || { echo "deps: cargo did not leave tree-sitter-$runtime_version.crate in its cache" >&2; exit 1; }
  echo "$runtime_sha256  $crate" | sha256sum --check --status ||
    { echo "deps: checksum mismatch for $crate" >&2; exit 1; }
  rm -rf "$runtime_dir.tmp" && mkdir -p "$runtime_dir.tmp"
  tar xzf "$crate" -C "$runtime_dir.tmp" --strip-components=1
  rm -rf "$runtime_dir" && mv "$runtime_dir.tmp" "$runtime_dir"
  touch "$runtime_dir/.complete"
fi

# Grammars from the committed npm lockfile (integrity-checked by npm). Install
# scripts are never run: only the generated C sources are used.
grammars=$root/third_party/grammars
lock=$grammars/package-lock.json
stamp=$grammars/node_modules/.tessaron-lock.sha256
want=$(sha256sum "$lock" | cut -d' ' -f1)
if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$want" ]; then
  echo "deps: installing the grammar packages" >&2
  (cd "$grammars" && npm ci --ignore-scripts --legacy-peer-deps --no-audit --no-fund --loglevel=error >&2)
  echo "$want" > "$stamp"
fi

# One static library with the runtime and all grammars; cmake rebuilds only
# what changed (the VB.NET parser when it is regenerated).
variant=${TESSARON_PARSERS_VARIANT:-}
sanitize_flags="-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined"
variant_args=()
case "$variant" in
  "") build=$out/build; name=tessaron_parsers ;;
  sanitize)
    build=$out/build-sanitize; name=tessaron_parsers-sanitize
    variant_args=(-DCMAKE_C_FLAGS="$sanitize_flags") ;;
  fuzz)
    build=$out/build-fuzz; name=tessaron_parsers-fuzz
    variant_args=(-DCMAKE_C_COMPILER="${TESSARON_FUZZ_CC:-clang}"
                  -DCMAKE_C_FLAGS="$sanitize_flags -fsanitize=fuzzer-no-link") ;;
  *) echo "deps: unknown parser library variant '$variant'" >&2; exit 1 ;;
esac
generator=()
generator_args=()
command -v ninja >/dev/null 2>&1 && generator=(-G Ninja)
[ -f "$build/CMakeCache.txt" ] || generator_args=("${generator[@]}")
# Several builds may configure at once: one configures and compiles, the others wait for it.
exec 9>"$out/.lock"
flock 9
cmake -S "$root/third_party" -B "$build" ${generator_args[@]+"${generator_args[@]}"} \
  -DCMAKE_BUILD_TYPE=Release -DTESSARON_RUNTIME_DIR="$runtime_dir" \
  -DTESSARON_GRAMMARS_DIR="$grammars/node_modules" \
  -DTESSARON_VBNET_DIR="$root/grammars/vbnet" -DTESSARON_PARSERS_NAME="$name" \
  ${variant_args[@]+"${variant_args[@]}"} >/dev/null
cmake --build "$build" ${TESSARON_JOBS:+-j "$TESSARON_JOBS"} >&2
