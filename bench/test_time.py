#!/usr/bin/env python3
"""Phase table of one scripts/test.sh run, from its output with time stamps.

Reads the log that bench/test-time.sh writes (each line "<seconds since start> <text>")
and the build folders of the run, and prints the wall time of every phase: the install
check, configure and build per preset with its ten slowest translation units and links
(from .ninja_log), the tests per preset with their ten slowest cases, the fuzz build and
the fuzz runs. Phases are found by the "=== " lines scripts/test.sh prints, so the same
parser reads the output of older and newer trees.

    bench/test_time.py LOG TREE
"""
import os
import re
import sys

PHASE = re.compile(r"^=== (\S+?):? (.*)$")
CTEST_CASE = re.compile(r"^\s*\d+/\d+ Test\s+#\d+: (\S+) \.+\**\s*(\w[\w ]*?)\s+([\d.]+) sec")
CTEST_TOTAL = re.compile(r"tests passed, (\d+) tests? failed out of (\d+)")
NINJA_STEP = re.compile(r"^\[\d+/\d+\]")


def read_log(path):
    rows = []
    with open(path, errors="replace") as f:
        for line in f:
            stamp, _, text = line.rstrip("\n").partition(" ")
            try:
                rows.append((float(stamp), text))
            except ValueError:
                continue
    return rows


def phases(rows):
    """Splits the run into named phases: (name, start, lines, end)."""
    out = []
    current = None

    def begin(name, t):
        nonlocal current
        if current:
            out.append((current[0], current[1], current[2], t))
        current = [name, t, []] if name else None

    begin("install check", 0.0)
    for t, text in rows:
        m = PHASE.match(text)
        who, what = (m.group(1), m.group(2)) if m else ("", "")
        name = current[0] if current else ""
        if m and what.startswith("configure and build"):
            # Configuration output goes to /dev/null: the build's first step ends it.
            begin(f"{who}: configure", t)
        elif name.endswith(": configure") and NINJA_STEP.match(text):
            begin(name.replace("configure", "build"), t)
        elif m and what == "tests":
            begin(f"{who}: tests", t)
        elif name.endswith(": tests") and text.startswith("Total Test time"):
            current[2].append(text)
            begin("fuzz: configure" if name.startswith("tsan") else "between presets", t)
            continue
        elif who == "fuzz-smoke" and what.startswith("building"):
            begin("fuzz: build", t)
        elif who == "fuzz-smoke" and " for " in what and name != "fuzz: runs":
            begin("fuzz: runs", t)
        elif who == "fuzz-smoke" and what.startswith("no findings"):
            current[2].append(text)
            begin(None, t)
            continue
        if current:
            current[2].append(text)
    if current and rows:
        begin(None, rows[-1][0])
    return [p for p in out if p[0] != "between presets"]


def ninja_slowest(build_dir, n=10):
    log = os.path.join(build_dir, ".ninja_log")
    if not os.path.exists(log):
        return None
    steps = {}
    with open(log) as f:
        for line in f:
            if line.startswith("#"):
                continue
            parts = line.rstrip("\n").split("\t")
            if len(parts) < 4:
                continue
            # A step with several outputs has a line per output (the same command hash):
            # count it once, under its first output; a step run again keeps its last time.
            start, end, target, command = int(parts[0]), int(parts[1]), parts[3], parts[4] if len(parts) > 4 else parts[3]
            name = steps.get(command, (None, target))[1]
            steps[command] = ((end - start) / 1000.0, name)
    steps = {name: seconds for seconds, name in steps.values()}
    # Compiles end in .o (a precompiled header in .gch/.pch); of the other steps the
    # slow ones are the links.
    compiled = (".o", ".gch", ".pch")
    compiles = sorted(((s, t) for t, s in steps.items() if t.endswith(compiled)), reverse=True)
    links = sorted(((s, t) for t, s in steps.items() if not t.endswith(compiled)), reverse=True)
    total = sum(steps.values())
    return compiles[:n], links[:n], total, len(steps)


def main():
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    log, tree = sys.argv[1], sys.argv[2]
    rows = read_log(log)
    table = phases(rows)
    print(f"{'phase':<22}{'wall s':>9}")
    for name, start, lines, end in table:
        print(f"{name:<22}{end - start:>9.0f}")
    total = rows[-1][0] if rows else 0
    print(f"{'total':<22}{total:>9.0f}")

    for name, start, lines, end in table:
        stem, _, kind = name.partition(": ")
        if kind == "build":
            build = os.path.join(tree, "build", stem if stem != "fuzz" else "fuzz")
            got = ninja_slowest(build)
            if not got:
                continue
            compiles, links, cpu, count = got
            print(f"\n--- {name}: {count} steps, {cpu:.0f} s of step time on {end - start:.0f} s of wall time")
            print("slowest translation units:")
            for s, t in compiles:
                print(f"  {s:7.1f} s  {t}")
            print("slowest other steps (links, code generators):")
            for s, t in links:
                print(f"  {s:7.1f} s  {t}")
        elif kind == "tests":
            cases = []
            summary = None
            for text in lines:
                m = CTEST_CASE.match(text)
                if m:
                    cases.append((float(m.group(3)), m.group(1), m.group(2)))
                m = CTEST_TOTAL.search(text)
                if m:
                    summary = (int(m.group(2)), int(m.group(1)))
            cases.sort(reverse=True)
            ran = summary[0] if summary else len(cases)
            print(f"\n--- {name}: {ran} test cases, {sum(c[0] for c in cases):.0f} s of test time")
            print("slowest test cases:")
            for s, case, status in cases[:10]:
                print(f"  {s:7.1f} s  {case} ({status})")
        elif name == "fuzz: runs":
            targets = [re.match(r"=== fuzz-smoke: (\S+) for", t).group(1)
                       for t in lines if re.match(r"=== fuzz-smoke: \S+ for", t)]
            print(f"\n--- fuzz targets run: {len(targets)}: {' '.join(targets)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
