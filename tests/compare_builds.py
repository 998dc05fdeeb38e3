#!/usr/bin/env python3
"""Compares two builds of the tools, byte for byte, on a set of boards.

  tests/compare_builds.py BEFORE_BUILD AFTER_BUILD BOARDS [-j JOBS]

BOARDS is a folder that a test run filled with QL_DUMP_BOARDS set (see
tests/support/tool_run.cc): one folder per board, with the board in "board"
and the tool and its arguments in "args". For each board, both builds make
the plain run and --check; for a run without options they also make every
run of the fault executables (tests/<tool>/<tool>_faulty, and qlmemo's
gathered one): killed, failed with each error of the fault sweeps, failed
from there on, and broken into at each of their operations, each killed run
followed by a plain rerun. Each pair must match in exit status, standard
output, standard error and every byte of the DATA directory after it.
--check of the two builds is compared apart: its report may change where a
refusal moved onto the run's path.

Prints each difference and a count of the runs compared; exits 1 when any
run differs.
"""

import argparse
import multiprocessing
import os
import re
import shutil
import subprocess
import sys
import tempfile

FAULTS = [("fail", "5"), ("fail", "101"), ("fail", "161"), ("fail-from", "101"),
          ("crash", None), ("break", None)]


def snapshot(folder):
    tree = {}
    for root, dirs, files in os.walk(folder):
        for name in dirs:
            tree[os.path.relpath(os.path.join(root, name), folder) + "/"] = b""
        for name in files:
            path = os.path.join(root, name)
            with open(path, "rb") as f:
                tree[os.path.relpath(path, folder)] = f.read()
    return tree


def run(exe, board, work, args):
    """Runs `exe` on a fresh copy of `board` in `work`: what it printed,
    its exit status and the DATA directory after it."""
    shutil.rmtree(work, ignore_errors=True)
    shutil.copytree(board, work, symlinks=True)
    r = subprocess.run([exe] + args, cwd=work, stdin=subprocess.DEVNULL,
                       capture_output=True, timeout=60)
    return r


# What the disk has free changes from one run to the next.
FREE = re.compile(rb"the disk has \d+ bytes( \([\d.]+ \w+\))? free")


def text(printed):
    return FREE.sub(b"the disk has N bytes free", printed)


def outcome(exe, board, work, args, rerun=None):
    r = run(exe, board, work, args)
    result = (r.returncode, text(r.stdout), text(r.stderr), snapshot(work))
    if rerun is not None and r.returncode < 0:
        again = subprocess.run([rerun], cwd=work, stdin=subprocess.DEVNULL,
                               capture_output=True, timeout=60)
        result += (again.returncode, text(again.stdout), text(again.stderr), snapshot(work))
    return result


def operations(faulty, board, work):
    r = run(faulty, board, work, ["count"])
    return [line.split(b": ", 1)[1] for line in r.stderr.splitlines()
            if line.startswith(b"fault-op ")]


def compare_board(job):
    before, after, folder = job
    board = os.path.join(folder, "board")
    with open(os.path.join(folder, "args")) as f:
        words = f.read().split()
    tool, options = words[0], words[1:]
    work = tempfile.mkdtemp(prefix="ql-compare.")
    data = os.path.join(work, "DATA")
    diffs, runs, check_diffs = [], 0, []
    try:
        def exe(build, name):
            return os.path.join(build, name, name)

        def pair(label, a_exe, b_exe, args, rerun_a=None, rerun_b=None, into=diffs):
            nonlocal runs
            a = outcome(a_exe, board, data, args, rerun_a)
            b = outcome(b_exe, board, data, args, rerun_b)
            runs += 1
            if a != b:
                into.append("%s: %s %s: before %r, after %r" % (
                    folder, label, " ".join(args), a[:3], b[:3]))

        pair(tool, exe(before, tool), exe(after, tool), options)
        pair(tool, exe(before, tool), exe(after, tool),
             ["--check"] + options, into=check_diffs)
        if not options:
            faulties = [tool + "_faulty"] + (["qlmemo_faulty_short"] if tool == "qlmemo" else [])
            for faulty in faulties:
                fa = os.path.join(before, "tests", tool, faulty)
                fb = os.path.join(after, "tests", tool, faulty)
                ops_a, ops_b = operations(fa, board, data), operations(fb, board, data)
                if ops_a != ops_b:
                    diffs.append("%s: %s: the operations differ" % (folder, faulty))
                    continue
                for k in range(1, len(ops_a) + 1):
                    for mode, code in FAULTS:
                        args = [mode, str(k)] + ([code] if code else [])
                        pair(faulty, fa, fb, args, exe(before, tool), exe(after, tool))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return diffs, check_diffs, runs


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("before")
    parser.add_argument("after")
    parser.add_argument("boards")
    parser.add_argument("-j", "--jobs", type=int, default=6)
    a = parser.parse_args()
    before, after = os.path.abspath(a.before), os.path.abspath(a.after)
    jobs = [(before, after, os.path.join(os.path.abspath(a.boards), name))
            for name in sorted(os.listdir(a.boards))]
    total, differing, done = 0, 0, 0
    with multiprocessing.Pool(a.jobs) as pool:
        for diffs, check_diffs, runs in pool.imap_unordered(compare_board, jobs):
            done += 1
            print("%d of %d boards, %d runs" % (done, len(jobs), total + runs),
                  file=sys.stderr, flush=True)
            total += runs
            differing += len(diffs)
            for d in diffs:
                print("DIFFERS " + d[:2000])
            for d in check_diffs:
                print("CHECK " + d[:2000])
    print("%d boards, %d runs compared in pairs, %d differ" % (len(jobs), total, differing))
    return 1 if differing else 0


if __name__ == "__main__":
    sys.exit(main())
