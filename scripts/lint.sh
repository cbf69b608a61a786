#!/usr/bin/env bash
# The house rules, checked: ./run lint [STEP...] runs every step (or the ones named) and fails
# when any of them finds something; each step runs even when one before it failed.
#   format  clang-format --dry-run -Werror over the tracked C++ sources (.clang-format)
#   tidy    clang-tidy over src/ and tools/ (.clang-tidy), with a clang configuration of the
#           build in build-lint/ for its compile commands; the findings go to
#           build-lint/clang-tidy.log and are counted by check and by file
#   size    no C++ file in src/ or tools/ over 500 lines (a long function is clang-tidy's to find:
#           readability-function-size, over 80 lines)
#   shell   shellcheck over every shell script in the tree
#   script  deno lint and deno check over the TypeScript the binary carries (src/**/*.ts), with
#           the pinned Deno; deno check needs the bundle reader's npm package, fetched once into
#           Deno's cache, and is skipped with a note when it is neither cached nor reachable
set -uo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
cd "$ROOT" || exit 1
export PATH="$ROOT/node_modules/.bin:$PATH"
JOBS="${JOBS:-$(nproc)}"

failed=()

step_format() {
  local files
  mapfile -t files < <(git ls-files '*.cpp' '*.h')
  clang-format --dry-run -Werror "${files[@]}"
}

step_tidy() {
  local dir="$ROOT/build-lint" log="$ROOT/build-lint/clang-tidy.log"
  # Configured only: clang-tidy reads the compile commands, nothing needs building.
  CC=clang CXX=clang++ cmake -S . -B "$dir" -G Ninja -DTARROW_WERROR=ON >/dev/null || return 1
  # Except the files made from others at build time (the embedded scripts), which sources include.
  local generated
  mapfile -t generated < <(ninja -C "$dir" -t targets all | sed -n 's|^\(embedded/[^:]*\): .*|\1|p')
  if [ ${#generated[@]} -gt 0 ]; then
    ninja -C "$dir" "${generated[@]}" >/dev/null || return 1
  fi
  echo "clang-tidy over src/ and tools/ (a few minutes)"
  run-clang-tidy -p "$dir" -j "$JOBS" -quiet "^$ROOT/(src|tools)/.*\\.cpp\$" >"$log" 2>&1
  local status=$?
  # A header's finding is reported once for every source that includes it: counted once.
  local findings
  findings="$(sed -e 's/\x1b\[[0-9;]*m//g' "$log" |
    grep -E '^/.*:[0-9]+:[0-9]+: (warning|error): .* \[[a-z0-9.,-]+\]$' |
    sed -e "s|^$ROOT/||" -e 's/,-warnings-as-errors\]$/]/' | sort -u)"
  if [ -n "$findings" ]; then
    echo "clang-tidy: $(wc -l <<<"$findings") findings (all of them in $log)"
    echo "by check:"
    sed -E 's/.*\[([^]]+)\]$/\1/' <<<"$findings" | tr ',' '\n' | sort | uniq -c | sort -rn
    echo "by file:"
    cut -d: -f1 <<<"$findings" | sort | uniq -c | sort -rn
    return 1
  fi
  if [ "$status" -ne 0 ]; then
    tail -n 40 "$log"
    return 1
  fi
  echo "clang-tidy: no findings"
}

step_size() {
  # A file that grows past this is split along its seams, each part saying what it holds.
  local limit=500 f n over=0
  while IFS= read -r f; do
    n=$(wc -l <"$f")
    if [ "$n" -gt "$limit" ]; then
      echo "$f: $n lines (at most $limit)"
      over=1
    fi
  done < <(git ls-files 'src/*.cpp' 'src/*.h' 'tools/*.cpp' 'tools/*.h')
  return "$over"
}

step_shell() {
  # Every tracked file that is a shell script by its name or by its first line.
  local scripts=() f first
  while IFS= read -r f; do
    case "$f" in
      *.sh | *.bash) scripts+=("$f") ;;
      *)
        first=""
        IFS= read -r first <"$f" 2>/dev/null || true
        [[ $first =~ ^#!.*[/\ ](ba)?sh([[:space:]]|$) ]] && scripts+=("$f")
        ;;
    esac
  done < <(git ls-files)
  shellcheck "${scripts[@]}"
}

step_script() {
  local files
  mapfile -t files < <(git ls-files 'src/*.ts')
  [ ${#files[@]} -gt 0 ] || return 0
  deno lint --no-config "${files[@]}" || return 1
  # As tarrow runs the script: no configuration, lock file or node_modules from around it.
  local check=(deno check --no-config --no-lock --node-modules-dir=none)
  local out
  if out="$(DENO_NO_PACKAGE_JSON=1 "${check[@]}" --cached-only "${files[@]}" 2>&1)" ||
    out="$(DENO_NO_PACKAGE_JSON=1 "${check[@]}" "${files[@]}" 2>&1)"; then
    return 0
  fi
  if grep -qE 'TS[0-9]+ \[ERROR\]' <<<"$out"; then
    echo "$out"
    return 1
  fi
  echo "$out" | tail -n 5
  echo "deno check skipped: the bundle reader is not cached and the npm registry is not reachable"
}

steps=("$@")
[ ${#steps[@]} -gt 0 ] || steps=(format tidy size shell script)
for s in "${steps[@]}"; do
  case "$s" in
    format | tidy | size | shell | script) ;;
    *) echo "lint: no step '$s' (format, tidy, size, shell, script)" >&2; exit 2 ;;
  esac
  echo "== lint $s"
  "step_$s" || failed+=("$s")
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "lint: failed: ${failed[*]}"
  exit 1
fi
echo "lint: clean"
