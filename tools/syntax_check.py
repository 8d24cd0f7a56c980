#!/usr/bin/env python3
"""Compiles every translation unit of ours again, syntax only, with the compilers and targets that
the Linux build does not use: clang (the macOS build's compiler) for x86-64 and for aarch64 (Apple
Silicon, arm64 Linux). It reads a configured and built tree's compile_commands.json, so the flags,
definitions and generated headers are the build's own.

    tools/syntax_check.py BUILD_DIR [--target TRIPLE ...] [--jobs N] [--files REGEX]
                          [--built-with-clang DIR]

Targets default to x86_64-linux-gnu and aarch64-linux-gnu (the aarch64 headers come from Debian's
g++-aarch64-linux-gnu). Exits non-zero when any file fails, printing the first errors of each.
JUCE's own module files and the build's generated files are left out: they are not ours.
--built-with-clang names a build made with clang for x86-64 (the fuzz build): the files it has
compiled are left out of the x86-64 pass, which would only compile them again.
"""

import argparse
import concurrent.futures
import hashlib
import json
import os
import re
import shlex
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# Flags of the GCC build that mean nothing to clang, or name GCC's precompiled header.
# GCC-only code-generation flags that clang does not know (they change no syntax).
DROPPED = {"-c", "-MD", "-MMD", "-Winvalid-pch", "-fno-gnu-unique"}
DROPPED_WITH_VALUE = {"-o", "-MT", "-MF", "-MQ"}
# x86 code-generation flags have no meaning on another architecture.
X86_ONLY_PREFIXES = ("-msse", "-mavx", "-mfma", "-march=x86", "-mtune=")


def is_ours(path, build_dir):
    path = os.path.realpath(path)
    if not path.startswith(ROOT + os.sep) or path.startswith(os.path.realpath(build_dir) + os.sep):
        return False
    return not os.path.relpath(path, ROOT).startswith("build")


def compiler_index(args):
    for i, a in enumerate(args):
        name = os.path.basename(a)
        if name in ("c++", "g++", "gcc", "cc", "clang", "clang++") or name.startswith(("g++-", "clang++-", "gcc-")):
            return i
    raise ValueError("no compiler in: " + " ".join(args[:4]))


def compiled_sources(build_dir):
    """Sources that a build has compiled (an object file exists for them), by real path."""
    database = os.path.join(build_dir, "compile_commands.json")
    if not os.path.exists(database):
        return set()
    with open(database) as f:
        entries = json.load(f)
    done = set()
    for entry in entries:
        args = entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])
        output = entry.get("output")
        if output is None and "-o" in args:
            output = args[args.index("-o") + 1]
        if output and os.path.exists(os.path.join(entry["directory"], output)):
            done.add(os.path.realpath(os.path.join(entry["directory"], entry["file"])))
    return done


def split_command(entry):
    """The entry's flags without compiler, output, dependency files, source and precompiled header."""
    args = entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])
    args = args[compiler_index(args) + 1:]
    source = os.path.realpath(os.path.join(entry["directory"], entry["file"]))
    flags, pch = [], None
    i = 0
    while i < len(args):
        a = args[i]
        if a in DROPPED:
            i += 1
            continue
        if a in DROPPED_WITH_VALUE:
            i += 2
            continue
        if a == "-include" and i + 1 < len(args) and args[i + 1].endswith(("cmake_pch.hxx", "cmake_pch.hxx.gch")):
            pch = args[i + 1]
            i += 2
            continue
        if os.path.realpath(os.path.join(entry["directory"], a)) == source:
            i += 1
            continue
        flags.append(a)
        i += 1
    return source, flags, pch


def target_flags(flags, triple):
    out = ["--target=" + triple, "-w", "-fsyntax-only"]
    for f in flags:
        if not triple.startswith("x86_64") and f.startswith(X86_ONLY_PREFIXES):
            continue
        out.append(f)
    return out


def pch_key(flags, pch):
    """Clang accepts a precompiled header only with the same definitions and language options."""
    relevant = [f for f in flags if f.startswith(("-D", "-U", "-std", "-f", "-O", "-m", "--target"))]
    return hashlib.sha1((pch + "\0" + "\0".join(relevant)).encode()).hexdigest()[:16]


def run(cmd, cwd):
    p = subprocess.run(cmd, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    return p.returncode, p.stdout


def check_target(units, triple, jobs, clang, workdir, skipped=frozenset()):
    started = time.monotonic()
    units = [u for u in units if u[1] not in skipped]
    pchs = {}   # key -> (pch file or None, units)
    for directory, source, flags, pch in units:
        flags = target_flags(flags, triple)
        key = pch_key(flags, pch) if pch else None
        pchs.setdefault(key, (pch, directory, flags, []))[3].append((directory, source, flags))

    built = {}

    def build_pch(key):
        header, directory, flags, _ = pchs[key]
        out = os.path.join(workdir, triple + "-" + key + ".pch")
        cmd = [clang] + [f for f in flags if f != "-fsyntax-only"] + ["-x", "c++-header", header, "-o", out]
        code, text = run(cmd, directory)
        return key, (out if code == 0 else None), text

    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        for key, out, text in pool.map(build_pch, [k for k in pchs if k]):
            built[key] = out
            if out is None:
                # Not an error of ours by itself: those files then include the headers as text.
                print(f"  {triple}: precompiled header {key} failed, its files include the headers as text")

    work = []
    for key, (header, _, _, members) in pchs.items():
        for directory, source, flags in members:
            if key and built.get(key):
                cmd = [clang] + flags + ["-include-pch", built[key], source]
            elif key:
                cmd = [clang] + flags + ["-include", header, source]
            else:
                cmd = [clang] + flags + [source]
            work.append((source, directory, cmd))

    failures = []

    def check(item):
        source, directory, cmd = item
        code, text = run(cmd, directory)
        return source, code, text

    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        for source, code, text in pool.map(check, work):
            if code != 0:
                failures.append((source, text))

    seconds = time.monotonic() - started
    print(f"{triple}: {len(work)} files, {len(work) - len(failures)} compiled, {len(failures)} failed "
          f"({len([k for k in built if built[k]])} precompiled headers, {seconds:.0f} s)"
          + (f"; {len(skipped)} more compiled by the clang build" if skipped else ""))
    for source, text in failures:
        print(f"--- {os.path.relpath(source, ROOT)}")
        errors = [line for line in text.splitlines() if "error" in line]
        print("\n".join((errors or text.splitlines())[:12]))
    return not failures


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("build_dir")
    parser.add_argument("--target", action="append", dest="targets")
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 2)
    parser.add_argument("--clang", default="clang++")
    parser.add_argument("--files", default="", help="only the files whose path matches this regular expression")
    parser.add_argument("--built-with-clang", default="", help="a clang x86-64 build whose compiled files the x86-64 pass leaves out")
    args = parser.parse_args()

    database = os.path.join(args.build_dir, "compile_commands.json")
    with open(database) as f:
        entries = json.load(f)

    units, seen = [], set()
    for entry in entries:
        if not entry["file"].endswith((".cpp", ".cc", ".cxx")):
            continue
        source, flags, pch = split_command(entry)
        if not is_ours(source, args.build_dir) or not re.search(args.files, os.path.relpath(source, ROOT)):
            continue
        key = (source, tuple(flags), pch)
        if key in seen:
            continue
        seen.add(key)
        units.append((entry["directory"], source, flags, pch))

    if not units:
        print("syntax check: no files of ours in " + database)
        return 1

    compiled = compiled_sources(args.built_with_clang) if args.built_with_clang else set()
    ok = True
    with tempfile.TemporaryDirectory(prefix="syntax-check-") as workdir:
        for triple in args.targets or ["x86_64-linux-gnu", "aarch64-linux-gnu"]:
            skipped = {u[1] for u in units if u[1] in compiled} if triple.startswith("x86_64") else set()
            ok = check_target(units, triple, args.jobs, args.clang, workdir, skipped) and ok
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
