#!/usr/bin/env python3
"""Writes a CTestTestfile.cmake that runs a build's Python suites (each test a class of a
*_test.py file, as tav_add_python_suite registers them) with another interpreter, and the tests of
the programs whose file names match --also as they are, keeping each test's name, environment, time-out and
working folder. For a run of the suites by an account that cannot reach the interpreter CMake found
(one below root's home, say) and cannot write the build folder, where ctest keeps its logs: ctest
runs the written file from a folder of that account.

    ctest --test-dir BUILD --show-only=json-v1 | python_suites_ctest.py PYTHON [--also REGEX] > DIR/CTestTestfile.cmake
"""
import argparse
import json
import os
import re
import sys


def cmake_text(value):
    """value as one CMake bracket argument, whatever it holds."""
    fence = "="
    while "]" + fence + "]" in value:
        fence += "="
    return "[%s[%s]%s]" % (fence, value, fence)


def is_python_suite(command):
    return len(command) >= 2 and command[1].endswith("_test.py")


def main():
    parser = argparse.ArgumentParser(description="the Python suites of a build, for another interpreter")
    parser.add_argument("python")
    parser.add_argument("--also", help="a regular expression: the tests of the programs whose file names match")
    args = parser.parse_args()
    also = re.compile(args.also) if args.also else None
    listing = json.load(sys.stdin)
    lines = ["# The Python suites of a build, run with %s." % args.python]
    for test in listing["tests"]:
        command = test.get("command") or []
        if is_python_suite(command):
            command = [args.python, *command[1:]]
        elif not (also and command and also.search(os.path.basename(command[0]))):
            continue
        name = cmake_text(test["name"])
        lines.append("add_test(%s %s)" % (name, " ".join(cmake_text(word) for word in command)))
        for prop in test.get("properties", []):
            if prop["name"] not in ("ENVIRONMENT", "TIMEOUT", "WORKING_DIRECTORY"):
                continue
            values = prop["value"] if isinstance(prop["value"], list) else [prop["value"]]
            texts = [("%g" % value) if isinstance(value, float) else str(value) for value in values]
            lines.append("set_tests_properties(%s PROPERTIES %s %s)" %
                         (name, prop["name"], cmake_text(";".join(texts))))
    if len(lines) == 1:
        sys.exit("the build lists no Python suite")
    print("\n".join(lines))


if __name__ == "__main__":
    main()
