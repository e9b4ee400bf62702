#!/usr/bin/env python3
"""Test results kept by content, so that running the test command again reruns only the
test programs whose inputs changed since they last passed.

    test_cache.py exclude BUILD_DIR   prints a ctest -LE expression of the unchanged
                                      programs (nothing when every program must run)
    test_cache.py record BUILD_DIR    after a passing run: remembers every program's key

A test program's key is the content of its executable (the libraries are linked in
statically) together with one key shared by all: the other programs of the build (QLCore,
qlctl, QLGUI and the helpers the tests start) and every tracked file of the tree that is
not C++ source (test data, scripts, packaging, build files). Each program's cases carry
the label "exe:<program>" (tests/CMakeLists.txt). A fresh build folder has no record, so
a first run (and every CI run) runs everything; QUILLON_TEST_ALL=1 does the same.
"""
import hashlib
import json
import os
import re
import subprocess
import sys

RECORD = "passed-test-programs.json"
SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
CPP = re.compile(r"\.(cpp|h|hpp|cxx|c)$")


def file_hash(path, h):
    with open(path, "rb") as f:
        while chunk := f.read(1 << 20):
            h.update(chunk)


def programs(build):
    """Maps each test program's label to its executable, from ctest's own listing."""
    listing = subprocess.run(["ctest", "--test-dir", build, "--show-only=json-v1"],
                             check=True, capture_output=True, text=True).stdout
    result = {}
    for test in json.loads(listing).get("tests", []):
        labels = next((p["value"] for p in test.get("properties", []) if p["name"] == "LABELS"), [])
        command = test.get("command") or []
        for label in labels:
            if label.startswith("exe:") and command:
                result[label] = command[0]
    return result


def is_elf(path):
    try:
        with open(path, "rb") as f:
            return f.read(4) == b"\x7fELF"
    except OSError:
        return False


def shared_key(build, test_executables):
    h = hashlib.sha256()
    skip = {os.path.realpath(p) for p in test_executables}
    for root, dirs, files in os.walk(build):
        dirs[:] = sorted(d for d in dirs if d not in ("CMakeFiles", "Testing", "corpus", "artifacts"))
        for name in sorted(files):
            path = os.path.join(root, name)
            if (os.access(path, os.X_OK) and os.path.realpath(path) not in skip and
                    not name.endswith((".so", ".a", ".o")) and is_elf(path)):
                h.update(os.path.relpath(path, build).encode())
                file_hash(path, h)
    tracked = subprocess.run(["git", "-C", SOURCE_DIR, "ls-files", "-z"], check=True,
                             capture_output=True).stdout.decode().split("\0")
    for name in sorted(n for n in tracked if n and not CPP.search(n)):
        path = os.path.join(SOURCE_DIR, name)
        if os.path.isfile(path):
            h.update(name.encode())
            file_hash(path, h)
    return h.hexdigest()


def keys(build):
    progs = programs(build)
    shared = shared_key(build, progs.values())
    result = {}
    for label, exe in progs.items():
        h = hashlib.sha256(shared.encode())
        file_hash(exe, h)
        result[label] = h.hexdigest()
    return result


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in ("exclude", "record"):
        print(__doc__, file=sys.stderr)
        return 2
    action, build = sys.argv[1], sys.argv[2]
    record = os.path.join(build, RECORD)
    current = keys(build)
    if action == "record":
        with open(record + ".tmp", "w") as f:
            json.dump(current, f, indent=0, sort_keys=True)
        os.replace(record + ".tmp", record)
        return 0
    if os.environ.get("QUILLON_TEST_ALL") == "1" or not os.path.exists(record):
        return 0
    with open(record) as f:
        passed = json.load(f)
    unchanged = sorted(label for label, key in current.items() if passed.get(label) == key)
    if unchanged:
        print("^(" + "|".join(re.escape(label) for label in unchanged) + ")$")
        print(f"test-cache: {len(unchanged)} of {len(current)} test programs unchanged since they passed: "
              "not run again (QUILLON_TEST_ALL=1 runs them)", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
