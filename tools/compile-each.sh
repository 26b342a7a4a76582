#!/usr/bin/env bash
# Compiles C++ files one by one, outside the batches the test and run scripts
# use: a file that leans on a header another file of its batch included
# breaks a plain `cmake -S . -B build` build, and only this shows it.
#
#   bash tools/compile-each.sh                 files changed since main's upstream
#                                              (or, on main without one, uncommitted)
#   bash tools/compile-each.sh --since REV     files changed since REV
#   bash tools/compile-each.sh --all           every file
#   bash tools/compile-each.sh FILE...         the files named
# JOBS=N sets how many compile at once (default: one per core).
set -euo pipefail
cd "$(dirname "$0")/.."
dir=build-each
# Configured every time (files and targets come and go), never built: only
# its compile commands are used.
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCADENSOR_TESTS=ON -DCADENSOR_BENCH=ON \
  -DCADENSOR_UNITY=OFF >/dev/null

files=()
case ${1:-} in
  --all) mapfile -t files < <(git ls-files '*.cpp') ;;
  --since) mapfile -t files < <(git diff --name-only --diff-filter=d "$2" -- '*.cpp'; git ls-files --others --exclude-standard '*.cpp') ;;
  "")
    base=HEAD
    if upstream=$(git rev-parse --verify -q '@{upstream}'); then base=$(git merge-base HEAD "$upstream"); fi
    mapfile -t files < <(git diff --name-only --diff-filter=d "$base" -- '*.cpp'; git ls-files --others --exclude-standard '*.cpp')
    ;;
  *) files=("$@") ;;
esac
((${#files[@]})) || { echo "compile-each: no C++ files changed"; exit 0; }

# Each file's compile command from the database, its object file replaced by
# a syntax check, run in parallel.
python3 - "$dir/compile_commands.json" "${JOBS:-$(nproc)}" "${files[@]}" <<'PY'
import concurrent.futures, json, os, shlex, subprocess, sys
db = {os.path.realpath(e["file"]): e for e in json.load(open(sys.argv[1]))}
jobs = []
for f in sys.argv[3:]:
    e = db.get(os.path.realpath(f))
    if e is None:
        print(f"compile-each: {f} is in no target, skipped", file=sys.stderr)
        continue
    args = e.get("arguments") or shlex.split(e["command"])
    cmd, skip = [], False
    for a in args:
        if skip:
            skip = False
        elif a in ("-o", "-MF", "-MT", "-MQ"):
            skip = True
        elif a in ("-MD", "-MMD") or os.path.basename(a) == "ccache":
            pass
        else:
            cmd.append(a)
    jobs.append((f, e["directory"], cmd + ["-fsyntax-only"]))

def check(job):
    f, d, cmd = job
    r = subprocess.run(cmd, cwd=d, capture_output=True, text=True)
    return f, r.returncode, r.stderr

print(f"compile-each: {len(jobs)} files")
failed = []
with concurrent.futures.ThreadPoolExecutor(int(sys.argv[2])) as pool:
    for f, rc, err in pool.map(check, jobs):
        if rc != 0:
            failed.append(f)
            sys.stderr.write(err)
        elif err.strip():
            sys.stderr.write(err)  # warnings count as faults too
            failed.append(f)
for f in failed:
    print(f"compile-each: FAILED {f}", file=sys.stderr)
print("compile-each: all compile on their own" if not failed else f"compile-each: {len(failed)} failed")
sys.exit(1 if failed else 0)
PY
