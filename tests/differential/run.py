#!/usr/bin/env python3
"""Runs the same programs through two builds and compares them byte for byte.

    run.py FAST_BUILD REFERENCE_BUILD [OTHER_BUILD...] [--count N] [--seed S] [--jobs J]

FAST_BUILD is a build of the fast evaluator (build/debug), REFERENCE_BUILD one
with QUELM_REFERENCE_EVAL (build/reference); each OTHER_BUILD (for instance
build/compiled, with QUELM_COMPILED_EVAL) is compared with the reference as
FAST_BUILD is, on the same programs. Compared, for each program: the
standard output and the exit status of the quelm program (standard error is
left out: `p` prints addresses there), or the output and the outcome that the
differential host (quelm_differential) reports.

- every script test (tests/scripts/**, tests/robust/*.qm), run as
  tests/run_script.sh runs it: NAME.in fed to the prompt on standard input,
  NAME.qm given as a file with the words of NAME.args;
- every example (examples/*.qm) and every bench workload (bench/*.qm), the
  workloads with their loop bounds cut down a hundredfold;
- the .qm files of all of these again through the differential host, under
  step bounds of several sizes, so that a step counted differently shows;
- N generated programs (generate.py, seed S) through the differential host,
  each batch under a step bound of its own.
Exits 1 when any program gave different results, naming each.
"""

import argparse
import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
# The step bounds that the generated batches cycle through: always some, as
# a generated program may loop for ever.
BATCH_STEPS = [200000, 20000, 3000, 500, 90, 13]
CORPUS_STEPS = [0, 40, 1000, 25000]
BATCH = 250


# A run that takes longer than this is stopped, and counts as a difference.
TIMEOUT = 300


def run(command, cwd, stdin, env=None):
    try:
        p = subprocess.run(command, cwd=cwd, stdin=stdin, stdout=subprocess.PIPE,
                           stderr=subprocess.DEVNULL, env=env, timeout=TIMEOUT)
    except subprocess.TimeoutExpired as e:
        return (e.stdout or b"") + b"\n[timed out]"
    return p.stdout + b"\n[exit %d]" % p.returncode


def run_program(build, cwd, args, stdin_path, home):
    env = dict(os.environ, PATH=build + os.pathsep + os.environ["PATH"], HOME=home)
    with open(stdin_path or os.devnull, "rb") as stdin:
        return run(["quelm"] + args, cwd, stdin, env)


def run_host(build, cwd, files, steps):
    host = os.path.join(build, "tests", "differential", "quelm_differential")
    return run([host, "--steps", str(steps)] + files, cwd, subprocess.DEVNULL)


def scaled_bench(out):
    """The bench workloads with their loop bounds (and the indexes read from
    the sorted list) cut a hundredfold, the string doubled 10 times, not 16."""
    made = []
    for path in sorted(glob.glob(os.path.join(ROOT, "bench", "*.qm"))):
        text = open(path, encoding="utf-8").read()
        text = re.sub(r"(ilt \$\w+ |lget \$s )(\d+)",
                      lambda m: m.group(1) + (str(max(2, int(m.group(2)) // 100))
                                              if int(m.group(2)) >= 100 else m.group(2)), text)
        text = text.replace("ilt $k 16", "ilt $k 10")
        dest = os.path.join(out, os.path.basename(path))
        with open(dest, "w", encoding="utf-8") as f:
            f.write(text)
        made.append(dest)
    return made


def first_difference(a, b, label="fast"):
    al, bl = a.split(b"\n"), b.split(b"\n")
    for i, (x, y) in enumerate(zip(al, bl)):
        if x != y:
            return "line %d:\n  %-10s %r\n  reference: %r" % (i + 1, label + ":", x[:200], y[:200])
    return "line %d: one output ends there" % (min(len(al), len(bl)) + 1)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("fast")
    ap.add_argument("reference")
    ap.add_argument("others", nargs="*", help="more builds, each compared with the reference")
    ap.add_argument("--count", type=int, default=3000)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--jobs", type=int, default=4)
    ap.add_argument("--keep", action="store_true", help="keep the generated programs")
    ap.add_argument("--generated-only", action="store_true",
                    help="leave out the script tests, examples and workloads")
    a = ap.parse_args()
    builds = [os.path.abspath(b) for b in [a.fast, a.reference] + a.others]
    tmp = tempfile.mkdtemp(prefix="quelm-differential-")
    home = os.path.join(tmp, "home")
    os.makedirs(home)

    # (name, thunk giving the output of one build)
    cases = []
    corpus = []
    for expected in sorted(glob.glob(os.path.join(ROOT, "tests", "scripts", "**", "*.out"), recursive=True)
                           + glob.glob(os.path.join(ROOT, "tests", "robust", "*.out"))):
        d, name = os.path.dirname(expected), os.path.basename(expected)[:-4]
        rel = os.path.relpath(os.path.join(d, name), ROOT)
        if os.path.exists(os.path.join(d, name + ".in")):
            cases.append((rel, lambda b, d=d, n=name: run_program(b, d, [], os.path.join(d, n + ".in"), home)))
        elif os.path.exists(os.path.join(d, name + ".qm")):
            args = []
            if os.path.exists(os.path.join(d, name + ".args")):
                args = open(os.path.join(d, name + ".args")).read().split()
            cases.append((rel, lambda b, d=d, n=name, args=args: run_program(b, d, [n + ".qm"] + args, None, home)))
            corpus.append(os.path.join(d, name + ".qm"))
    bench = os.path.join(tmp, "bench")
    os.makedirs(bench)
    for path in sorted(glob.glob(os.path.join(ROOT, "examples", "*.qm"))) + scaled_bench(bench):
        d, f = os.path.dirname(path), os.path.basename(path)
        cases.append((os.path.relpath(path, ROOT) if d != bench else "bench/" + f + " (cut down)",
                      lambda b, d=d, f=f: run_program(b, d, [f], None, home)))
        corpus.append(path)
    if a.generated_only:
        cases, corpus = [], []
    for steps in CORPUS_STEPS if corpus else []:
        cases.append(("every script, example and workload under the host, step bound %d" % steps,
                      lambda b, steps=steps: run_host(b, ROOT, corpus, steps)))

    gen = os.path.join(tmp, "generated")
    subprocess.run([sys.executable, os.path.join(os.path.dirname(__file__), "generate.py"),
                    "--seed", str(a.seed), "--count", str(a.count), "--out", gen], check=True)
    programs = sorted(glob.glob(os.path.join(gen, "*.qm")))
    for i in range(0, len(programs), BATCH):
        files = [os.path.basename(p) for p in programs[i:i + BATCH]]
        steps = BATCH_STEPS[(i // BATCH) % len(BATCH_STEPS)]
        cases.append(("generated %s..%s (seed %d), step bound %d" % (files[0], files[-1], a.seed, steps),
                      lambda b, files=files, steps=steps: run_host(b, gen, files, steps)))

    def compare(case):
        name, thunk = case
        out = [thunk(b) for b in builds]
        found = []
        for i in [0] + list(range(2, len(builds))):
            if out[i] == out[1] and not out[i].endswith(b"[timed out]"):
                continue
            label = os.path.basename(builds[i])
            found.append("%s differs (%s) at %s" % (name, label,
                                                    first_difference(out[i], out[1], label)))
        return "\n".join(found) or None

    with ThreadPoolExecutor(max_workers=a.jobs) as pool:
        differences = [d for d in pool.map(compare, cases) if d]
    if a.keep:
        print("generated programs kept in " + gen)
    else:
        shutil.rmtree(tmp)
    for d in differences:
        print(d)
    print("differential: %d runs compared (%d generated programs), %d differ"
          % (len(cases), len(programs), len(differences)))
    return 1 if differences else 0


if __name__ == "__main__":
    sys.exit(main())
