#!/usr/bin/env python3
"""Fails on a `(void)` cast of a call's result with no comment saying why it may be dropped.

A result is dropped on purpose only with a reason a reader can check: a comment on the line before the cast or on a
line of the cast's statement. `(void)name;` (a variable kept for a check) is not a call and needs none, nor is a
parenthesised expression cast whole (a fold over a pack). Product code is checked: tests, benchmarks and the fakes
they link are left out.

Usage: check-void-casts.py [--root DIR] [FILE...]   (default: every tracked .cpp and .h file of the product)
"""

from __future__ import annotations

import argparse
import re
import subprocess
import sys
from pathlib import Path

_LEXEMES = re.compile(
    r'(?P<raw>R"(?P<delim>[^()\\\s]{0,16})\((?:.|\n)*?\)(?P=delim)")'
    r'|(?P<string>"(?:[^"\\\n]|\\.)*")'
    r"|(?P<char>(?<!\w)'(?:[^'\\\n]|\\.)*')"
    r"|(?P<comment>//[^\n]*|/\*(?:.|\n)*?\*/)"
)
_CAST = re.compile(r"\(\s*void\s*\)")
_NOT_PRODUCT = re.compile(r"(^|/)tests/|^(bench|testing|fuzz|app/core/testing)/")


def masked(text: str) -> tuple[str, set[int]]:
    """The text with literal contents and comments blanked, and the numbers of the lines that hold a comment."""
    out, last, commented = [], 0, set()
    for m in _LEXEMES.finditer(text):
        out.append(text[last : m.start()])
        token = m.group()
        if m.group("comment"):
            first = text.count("\n", 0, m.start()) + 1
            commented.update(range(first, first + token.count("\n") + 1))
            out.append(re.sub(r"[^\n]", " ", token))
        else:
            out.append(token[0] + re.sub(r"[^\n]", " ", token[1:-1]) + token[-1])
        last = m.end()
    out.append(text[last:])
    return "".join(out), commented


def _closing(text: str) -> int:
    """The position of the bracket closing the one that opens `text`."""
    depth = 0
    for i, c in enumerate(text):
        depth += {"(": 1, ")": -1}.get(c, 0)
        if depth == 0:
            return i
    return -1


def unexplained(text: str) -> list[int]:
    """Lines of `(void)` casts of a call whose statement and preceding line carry no comment."""
    code, commented = masked(text)
    lines = []
    for m in _CAST.finditer(code):
        end, depth = m.end(), 0
        while end < len(code):
            c = code[end]
            if c in "([{":
                depth += 1
            elif c in ")]}":
                if depth == 0:
                    break  # the cast sat inside a larger expression, e.g. a macro argument
                depth -= 1
            elif c in ";," and depth == 0:
                break
            end += 1
        operand = code[m.end() : end].strip()
        whole = operand.startswith("(") and _closing(operand) == len(operand) - 1
        if "(" not in operand or whole:
            continue
        first = code.count("\n", 0, m.start()) + 1
        last = code.count("\n", 0, end) + 1
        if not commented & set(range(first - 1, last + 1)):
            lines.append(first)
    return lines


def tracked(root: Path) -> list[str]:
    out = subprocess.run(
        ["git", "-C", str(root), "ls-files", "--", "*.cpp", "*.h"], check=True, capture_output=True, text=True
    )
    return [rel for rel in out.stdout.split() if not _NOT_PRODUCT.search(rel)]


def run_check(argv: list[str], description: str, tool: str, problems_in, hint: str, files=tracked) -> int:
    """Runs `problems_in(rel, text)` over the files named (default: `files(root)`, the product's) and prints what it
    finds."""
    parser = argparse.ArgumentParser(description=description)
    parser.add_argument("--root", type=Path, default=Path(__file__).resolve().parent.parent)
    parser.add_argument("files", nargs="*")
    args = parser.parse_args(argv)
    problems = []
    for rel in args.files or files(args.root):
        problems += problems_in(rel, (args.root / rel).read_text(encoding="utf-8", errors="replace"))
    for problem in problems:
        print(f"{tool}: {problem}", file=sys.stderr)
    if problems:
        print(f"{tool}: {hint}", file=sys.stderr)
        return 1
    return 0


def main(argv: list[str]) -> int:
    return run_check(
        argv,
        __doc__.splitlines()[0],
        "check-void-casts",
        lambda rel, text: [
            f"{rel}:{line}: (void) drops a result without a comment saying why" for line in unexplained(text)
        ],
        "handle the result, or say on the line before why it may be dropped",
    )


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
