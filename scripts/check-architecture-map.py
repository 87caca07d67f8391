#!/usr/bin/env python3
"""Fails when docs/ARCHITECTURE.md does not name a thread the product code starts or a folder of CORE_ROOMS.

Thread names are read from the code: the name argument of every NamedThread::spawn, pthread_setname_np and
pa_threaded_mainloop_set_name call in product sources (tests/, testing/, bench/ and fuzz/ left out), followed through
std::move, named constants, fmt::format texts and the parameters of wrapper functions to the texts their callers
pass. A name with a run-time part ("halvet-rt-{}") counts as named when the map quotes its fixed start ("halvet-rt-).
A call whose name cannot be followed fails too, so a new way of starting threads cannot slip past.

Usage: check-architecture-map.py [--root DIR] [--doc FILE]
"""

from __future__ import annotations

import argparse
import os
import re
import sys
from dataclasses import dataclass, field
from pathlib import Path

# The calls that give a thread its name, and which argument is the name.
PRIMITIVES = {"NamedThread::spawn": 0, "run_detached": 0, "pthread_setname_np": 1, "pa_threaded_mainloop_set_name": 1}
# NamedThread itself: its own pthread_setname_np call names whatever its callers pass.
PRIMITIVE_HOME = "base/thread.cpp"
SKIPPED_FOLDERS = {"tests", "testing", "bench", "fuzz", "build"}
MAX_DEPTH = 6

_LEXEMES = re.compile(
    r'(?P<raw>R"(?P<delim>[^()\\\s]{0,16})\((?:.|\n)*?\)(?P=delim)")'
    r'|(?P<string>"(?:[^"\\\n]|\\.)*")'
    r"|(?P<char>(?<!\w)'(?:[^'\\\n]|\\.)*')"
    r"|(?P<line>//[^\n]*)"
    r"|(?P<block>/\*(?:.|\n)*?\*/)"
)
_STRING_LITERAL = re.compile(r'^"((?:[^"\\]|\\.)*)"(?:s|sv)?$')
_WRAPPING_CALL = re.compile(r"^(?:std::move|std::string|std::string_view)\s*\((.*)\)$", re.S)
_FORMAT_CALL = re.compile(r"^fmt::format\s*\((.*)\)$", re.S)
_NAME_PATH = re.compile(r"^[A-Za-z_]\w*(?:(?:\.|->|::)[A-Za-z_]\w*)*$")
# What may stand between a definition's parameter list and its body.
_DEFINITION_BODY = re.compile(r"\s*(?:const\s*)?(?:noexcept\s*)?(?:override\s*)?(?:->[^{;]*)?\{")
_NOT_A_TYPE = {"return", "co_return", "co_await", "co_yield", "else", "case", "throw", "new", "delete"}


def _blank(text: str) -> str:
    return re.sub(r"[^\n]", " ", text)


@dataclass
class Source:
    path: str  # relative to the root, with "/"
    code: str  # comments blanked, literals kept
    mask: str  # comments and literal contents blanked: where structure is searched

    @staticmethod
    def read(root: Path, rel: str) -> "Source":
        text = (root / rel).read_text(encoding="utf-8", errors="replace")
        code, mask = [], []
        last = 0
        for m in _LEXEMES.finditer(text):
            code.append(text[last : m.start()])
            mask.append(text[last : m.start()])
            token = m.group()
            if m.group("line") or m.group("block"):
                code.append(_blank(token))
                mask.append(_blank(token))
            else:
                code.append(token)
                quote = token.index('"') if '"' in token else token.index("'")
                mask.append(token[: quote + 1] + _blank(token[quote + 1 : -1]) + token[-1])
            last = m.end()
        code.append(text[last:])
        mask.append(text[last:])
        return Source(rel, "".join(code), "".join(mask))

    def line(self, pos: int) -> int:
        return self.code.count("\n", 0, pos) + 1

    def where(self, pos: int) -> str:
        return f"{self.path}:{self.line(pos)}"


@dataclass(frozen=True, order=True)
class Site:
    """One place that starts a thread: its name, the files that name and start it, and what becomes of its handle."""

    name: str
    named_at: str  # where the name's text is written
    started_at: str  # where the thread is started
    lifetime: str  # "joined" or "detached"


@dataclass
class Found:
    names: dict[str, str] = field(default_factory=dict)  # name pattern -> where it is started
    problems: list[str] = field(default_factory=list)
    sites: list[Site] = field(default_factory=list)


# A text the code can give a name, and where that text is written.
Text = tuple[str, str]


class Unresolved(Exception):
    pass


def product_sources(root: Path) -> list[Source]:
    sources = []
    for folder, subfolders, files in os.walk(root):
        subfolders[:] = sorted(
            d
            for d in subfolders
            if not d.startswith(".")
            and d not in SKIPPED_FOLDERS
            and not (Path(folder) / d / "CMakeCache.txt").exists()
        )
        for name in sorted(files):
            if name.endswith((".cpp", ".h")):
                rel = (Path(folder) / name).relative_to(root).as_posix()
                sources.append(Source.read(root, rel))
    return sources


def _match_close(mask: str, open_pos: int) -> int:
    """The position of the bracket closing the one at `open_pos`."""
    pairs = {"(": ")", "[": "]", "{": "}"}
    stack = []
    for i in range(open_pos, len(mask)):
        c = mask[i]
        if c in pairs:
            stack.append(pairs[c])
        elif c in ")]}":
            if not stack or stack.pop() != c:
                return -1
            if not stack:
                return i
    return -1


def _split_top(src: Source, start: int, end: int, stops: str = ",") -> list[tuple[int, int]]:
    """Spans of the parts of src.code[start:end] between top-level `stops`."""
    parts, depth, begin = [], 0, start
    for i in range(start, end):
        c = src.mask[i]
        if c in "([{":
            depth += 1
        elif c in ")]}":
            depth -= 1
        elif c in stops and depth == 0:
            parts.append((begin, i))
            begin = i + 1
    parts.append((begin, end))
    return parts


def _call_arguments(src: Source, open_paren: int) -> list[tuple[int, int]] | None:
    close = _match_close(src.mask, open_paren)
    if close < 0:
        return None
    return _split_top(src, open_paren + 1, close)


def _after_template_arguments(mask: str, pos: int) -> int:
    """Skips spaces and one <...> list at `pos`; returns where a call's "(" would be."""
    while pos < len(mask) and mask[pos].isspace():
        pos += 1
    if pos < len(mask) and mask[pos] == "<":
        depth = 0
        while pos < len(mask):
            depth += {"<": 1, ">": -1}.get(mask[pos], 0)
            pos += 1
            if depth == 0:
                break
        while pos < len(mask) and mask[pos].isspace():
            pos += 1
    return pos


def _declares(mask: str, name_start: int) -> bool:
    """Whether the name at `name_start` is being declared: a type, not an operator or keyword, stands before it."""
    i = name_start - 1
    while i >= 0 and mask[i] in " \t\n&*":
        i -= 1
    if i < 0:
        return False
    if mask[i] == ">":
        return True
    if not (mask[i].isalnum() or mask[i] == "_"):
        return False
    j = i
    while j >= 0 and (mask[j].isalnum() or mask[j] == "_"):
        j -= 1
    return mask[j + 1 : i + 1] not in _NOT_A_TYPE


def find_calls(src: Source, name: str) -> list[tuple[int, list[tuple[int, int]]]]:
    """(position, argument spans) of each call of `name` in `src`, declarations left out."""
    qualified = "::" in name
    pattern = re.compile((r"(?<![\w:])" if qualified else r"(?<![\w])") + re.escape(name) + r"\b")
    calls = []
    for m in pattern.finditer(src.mask):
        paren = _after_template_arguments(src.mask, m.end())
        if paren >= len(src.mask) or src.mask[paren] != "(" or _declares(src.mask, m.start()):
            continue
        args = _call_arguments(src, paren)
        if args is not None:
            calls.append((m.start(), args))
    return calls


def _enclosing_parameter(src: Source, ident: str, pos: int) -> tuple[str, int] | None:
    """(function name, parameter index) when `ident` is a parameter of the function definition holding `pos`."""
    for m in reversed(list(re.finditer(r"(?<![\w.>:])" + re.escape(ident) + r"\b", src.mask[:pos]))):
        if not _declares(src.mask, m.start()):
            continue
        depth, i = 0, m.start() - 1
        while i >= 0 and not (src.mask[i] == "(" and depth == 0):
            if src.mask[i] in "{};" and depth == 0:
                break  # a declaration in a body, not in a parameter list
            depth += {")": 1, "(": -1}.get(src.mask[i], 0)
            i -= 1
        if i < 0 or src.mask[i] != "(":
            continue
        close = _match_close(src.mask, i)
        body = _DEFINITION_BODY.match(src.mask, close + 1)
        if not body or _match_close(src.mask, body.end() - 1) < pos:
            continue
        head = re.search(r"([A-Za-z_][\w:]*)\s*$", src.mask[:i])
        if not head:
            continue
        index = sum(1 for start, _ in _split_top(src, i + 1, close) if start < m.start()) - 1
        return head.group(1), index
    return None


def _declared_values(src: Source, ident: str, before: int | None) -> list[tuple[int, int]]:
    """Spans of the initialisers of declarations of `ident` in `src` (the last one before `before`, if given)."""
    spans = []
    for m in re.finditer(r"(?<![\w.>:])" + re.escape(ident) + r"\s*(=(?!=)|\{)", src.mask):
        if not _declares(src.mask, m.start()):
            continue
        if m.group(1) == "{":
            close = _match_close(src.mask, m.end() - 1)
            span = (m.end(), close)
        else:
            end = _split_top(src, m.end(), len(src.mask), stops=";")[0][1]
            span = (m.end(), end)
        spans.append((m.start(), span))
    if before is not None:
        earlier = [s for s in spans if s[0] < before]
        return [earlier[-1][1]] if earlier else []
    return [span for _, span in spans]


def _enclosing_block_end(mask: str, pos: int) -> int:
    """The end of the innermost { } block holding `pos`."""
    depth = 0
    for i in range(pos - 1, -1, -1):
        if mask[i] == "}":
            depth += 1
        elif mask[i] == "{":
            if depth == 0:
                close = _match_close(mask, i)
                return close if close >= 0 else len(mask)
            depth -= 1
    return len(mask)


def lifetime(src: Source, primitive: str, pos: int, args: list[tuple[int, int]]) -> str | None:
    """"detached" when the code that starts the thread lets it go, "joined" when an owner keeps the handle (a
    `NamedThread` joins as it goes, `pa_threaded_mainloop_stop` joins its loop); None when it cannot be told."""
    if primitive == "run_detached":
        return "detached"
    if primitive == "pa_threaded_mainloop_set_name":
        return "joined"
    if primitive != "NamedThread::spawn":
        return None
    call_end = args[-1][1] + 1
    bound = re.search(r"(?:auto|NamedThread)\s*(\w+)\s*=\s*$", src.mask[:pos])
    if not bound:
        chained = re.match(r"\s*(?:\.value\(\)\s*)?(?:\.|->)\s*detach\s*\(", src.mask[call_end:])
        return "detached" if chained else "joined"
    handle = re.escape(bound.group(1))
    region = src.mask[call_end : _enclosing_block_end(src.mask, pos)]
    detached = re.search(r"\b" + handle + r"\s*(?:->|\.)\s*detach\s*\(", region)
    kept = re.search(r"std::move\s*\(\s*\*?\s*" + handle + r"\s*\)|\breturn\s+\*?\s*" + handle + r"\b", region)
    return "detached" if detached and not kept else "joined"


class ThreadNames:
    def __init__(self, sources: list[Source]):
        self.sources = sources
        self.by_path = {s.path: s for s in sources}

    def _siblings(self, src: Source) -> list[Source]:
        stem = src.path.rsplit(".", 1)[0]
        return [self.by_path[p] for p in (stem + ".h", stem + ".cpp") if p in self.by_path and p != src.path]

    def _value_of_name(self, src: Source, path: str, pos: int, depth: int, callers: bool) -> list[Text]:
        ident = re.split(r"\.|->|::", path)[-1]
        plain = path == ident
        if plain and callers:
            wrapper = _enclosing_parameter(src, ident, pos)
            if wrapper:
                return self._passed_to(wrapper[0], wrapper[1], src, depth + 1)
        for scope, before in [([src], pos), ([src], None), (self._siblings(src), None), (self.sources, None)]:
            if scope is self.sources and not ident.startswith("k"):
                break  # only named constants are looked up across the tree
            values = []
            for other in scope:
                for start, end in _declared_values(other, ident, before):
                    values += self.evaluate(other, start, end, depth + 1, callers)
            if values:
                return sorted(set(values))
        raise Unresolved(path)

    def _format(self, src: Source, start: int, end: int, depth: int) -> list[Text]:
        """Every text a fmt::format call can give; a part that cannot be followed stays "{}"."""
        args = _split_top(src, start, end)
        results = []
        for text, where in self.evaluate(src, *args[0], depth + 1, callers=False):
            pieces = text.split("{}")
            outs = [pieces[0]]
            for k, piece in enumerate(pieces[1:], start=1):
                values = ["{}"]
                if k < len(args):
                    try:
                        values = [value for value, _ in self.evaluate(src, *args[k], depth + 1)] or values
                    except Unresolved:
                        pass
                outs = [out + value + piece for out in outs for value in values]
            results += [(out, where) for out in outs]
        return results

    def evaluate(self, src: Source, start: int, end: int, depth: int = 0, callers: bool = True) -> list[Text]:
        """The texts the expression src.code[start:end] can have, each with where it is written."""
        if depth > MAX_DEPTH:
            raise Unresolved(src.code[start:end].strip())
        while start < end and src.code[start].isspace():
            start += 1
        while end > start and src.code[end - 1].isspace():
            end -= 1
        expr, mask = src.code[start:end], src.mask[start:end]
        if m := _STRING_LITERAL.match(expr):
            return [(m.group(1), src.where(start))]
        if (m := _WRAPPING_CALL.match(mask)) and _match_close(mask, mask.index("(")) == len(mask) - 1:
            return self.evaluate(src, start + m.start(1), start + m.end(1), depth + 1, callers)
        if (m := _FORMAT_CALL.match(mask)) and _match_close(mask, mask.index("(")) == len(mask) - 1:
            return self._format(src, start + m.start(1), start + m.end(1), depth)
        if _NAME_PATH.match(expr):
            return self._value_of_name(src, expr, start, depth, callers)
        raise Unresolved(expr)

    def _callers_scope(self, function: str, home: Source) -> list[Source]:
        """Where a wrapper can be called from: the tree when a header declares it, else its own file."""
        name = function.rsplit("::", 1)[-1]
        headers = [h for h in self._siblings(home) if h.path.endswith(".h")]
        declared = "::" in function or any(re.search(r"\b" + re.escape(name) + r"\s*\(", h.mask) for h in headers)
        return self.sources if declared or home.path.endswith(".h") else [home]

    def _passed_to(self, function: str, index: int, home: Source, depth: int) -> list[Text]:
        values = []
        for src in self._callers_scope(function, home):
            for _, args in find_calls(src, function):
                if index < len(args):
                    values += self.evaluate(src, *args[index], depth)
        return values

    def find(self) -> Found:
        found = Found()
        for src in self.sources:
            if src.path == PRIMITIVE_HOME:
                continue
            for primitive, index in PRIMITIVES.items():
                for pos, args in find_calls(src, primitive):
                    if index >= len(args):
                        continue
                    try:
                        names = self.evaluate(src, *args[index])
                    except Unresolved as unresolved:
                        found.problems.append(
                            f"{src.where(pos)}: cannot tell the name of the thread started here (from {unresolved}); "
                            "name it with a text, a named constant or a wrapper's parameter"
                        )
                        continue
                    ends = lifetime(src, primitive, pos, args)
                    if ends is None:
                        found.problems.append(f"{src.where(pos)}: cannot tell if the thread started here is joined")
                        continue
                    for name, where in names:
                        found.names.setdefault(name, where)
                        found.sites.append(Site(name, where, src.where(pos), ends))
        return found


def core_rooms(root: Path) -> list[str]:
    text = (root / "scripts/check-layers.sh").read_text(encoding="utf-8")
    m = re.search(r'^CORE_ROOMS="([^"]*)"', text, re.M)
    return m.group(1).split() if m else []


def named_in(doc: str, pattern: str) -> bool:
    fixed = pattern.split("{}", 1)[0]
    return ('"' + fixed + ('"' if fixed == pattern else "")) in doc


# What the map may quote in backticks: a path from the root, or a C++ name (qualified, or a call without arguments).
_QUOTED = re.compile(r"`([^`\n]+)`")
_PATH_QUOTE = re.compile(r"^[\w.-]+(?:/[\w.-]+)*/?$")
_NAME_QUOTE = re.compile(r"^(?:[A-Za-z_]\w*::)*[A-Za-z_]\w*(?:\(\))?$")
_PROGRAM_QUOTE = re.compile(r"^[a-z][a-z0-9_]*(?:-[a-z0-9_]+)+$")  # a program or target: halvet-app
_TEXT_FILES = (".h", ".cpp", ".py", ".sh", ".cmake", ".txt", ".json", ".tsv", ".proto", ".sql")
_WORD = re.compile(r"[A-Za-z_]\w*")


def quoted(doc: str) -> list[tuple[int, str]]:
    """(line, text) of every backtick quote of the map outside fenced blocks."""
    found, fenced = [], False
    for number, line in enumerate(doc.splitlines(), start=1):
        if line.startswith("```"):
            fenced = not fenced
        elif not fenced:
            found += [(number, m.group(1)) for m in _QUOTED.finditer(line)]
    return found


def word_sets(root: Path) -> list[set[str]]:
    """The words of each text file of the tree (code, build files, scripts), comments and literals included; program
    names ("halvet-app") count as words."""
    sets = []
    for folder, subfolders, files in os.walk(root):
        subfolders[:] = [
            d for d in subfolders if not d.startswith(".") and not (Path(folder) / d / "CMakeCache.txt").exists()
        ]
        for name in files:
            if name.endswith(_TEXT_FILES) or name in ("Makefile", "run"):
                text = (Path(folder) / name).read_text(encoding="utf-8", errors="replace")
                sets.append(set(_WORD.findall(text)) | set(re.findall(r"[a-z][a-z0-9_]*(?:-[a-z0-9_]+)+", text)))
    return sets


def check_quotes(doc: str, root: Path, words: list[set[str]]) -> list[str]:
    problems = []
    for line, text in quoted(doc):
        if "/" in text or re.search(r"\.(?:h|cpp|py|sh|md|cmake|json|txt)$", text):
            if not _PATH_QUOTE.match(text) or not (root / text).exists():
                problems.append(f"line {line}: the path `{text}` does not exist")
            elif text.endswith("/") and not (root / text).is_dir():
                problems.append(f"line {line}: `{text}` is not a folder")
        elif _NAME_QUOTE.match(text) or _PROGRAM_QUOTE.match(text):
            parts = set(text.removesuffix("()").split("::"))
            if not any(parts <= file_words for file_words in words):
                problems.append(f"line {line}: no file of the tree holds `{text}`")
        else:
            problems.append(f"line {line}: `{text}` is neither a path nor a name; quote only what can be checked")
    return problems


@dataclass
class ThreadRow:
    line: int
    names: list[str]
    paths: list[str]
    lifetime: str


def thread_rows(doc: str) -> list[ThreadRow]:
    """The rows of the map's thread table: | "names" | `path` and owner | joined or detached | what it does |."""
    section = re.search(r"^## Threads\n(.*?)(?=^## |\Z)", doc, re.M | re.S)
    if not section:
        return []
    rows = []
    first = doc.count("\n", 0, section.start(1)) + 1
    for offset, line in enumerate(section.group(1).splitlines()):
        cells = [c.strip() for c in line.strip().strip("|").split("|")] if line.startswith("|") else []
        if len(cells) < 3 or set(cells[0]) <= set("-: ") or cells[0] == "thread":
            continue
        rows.append(
            ThreadRow(
                line=first + offset,
                names=re.findall(r'"([^"]+)"', cells[0]),
                paths=_QUOTED.findall(cells[1]),
                lifetime=cells[2].split(maxsplit=1)[0].strip(",;") if cells[2] else "",
            )
        )
    return rows


def row_names(row_name: str, pattern: str) -> bool:
    """Whether a thread row's name is the code's name; a run-time part is written as a capital word ("halvet-rt-N")."""
    parts = [re.escape(p) for p in pattern.split("{}")]
    return re.fullmatch("[A-Z]+".join(parts), row_name) is not None


def _stem(path: str) -> str:
    return path.split(":", 1)[0].rsplit(".", 1)[0]


def check_thread_rows(rows: list[ThreadRow], sites: list[Site], literals: str) -> list[str]:
    """Each thread start has a row quoting its name and its file and saying what the code does with its handle; each
    row names threads the code starts."""
    problems = []
    for site in sorted(set(sites)):
        files = {_stem(site.named_at), _stem(site.started_at)}
        matches = [r for r in rows if any(row_names(n, site.name) for n in r.names)]
        matches = [r for r in matches if files & {_stem(p) for p in r.paths}]
        shown = site.name.split("{}", 1)[0] + ("…" if "{}" in site.name else "")
        if not matches:
            problems.append(
                f'the thread "{shown}" (named at {site.named_at}) has no row of the thread table quoting its file'
            )
        elif not any(r.lifetime == site.lifetime for r in matches):
            problems.append(
                f'line {matches[0].line}: the map says the thread "{shown}" is {matches[0].lifetime or "nothing"}; '
                f"the code started at {site.started_at} has it {site.lifetime}"
            )
    for row in rows:
        if row.lifetime not in ("joined", "detached"):
            problems.append(f'line {row.line}: a thread row says "joined" or "detached" first in its third cell')
        for name in row.names:
            known = any(row_names(name, site.name) for site in sites)
            if not known and f'"{name}"' not in literals:
                problems.append(f'line {row.line}: the thread "{name}" is started nowhere in the code')
    return problems


def check(doc: str, found: Found, rooms: list[str]) -> list[str]:
    problems = list(found.problems)
    if not found.names:
        problems.append("found no thread names in the code: the search is broken")
    if not rooms:
        problems.append("found no CORE_ROOMS in scripts/check-layers.sh: the search is broken")
    for name, where in sorted(found.names.items()):
        if name.startswith("{}"):
            problems.append(f'{where}: the thread name "{name}" starts with a run-time part; give it a fixed start')
        elif not named_in(doc, name):
            shown = name.split("{}", 1)[0] + ("…" if "{}" in name else "")
            problems.append(f'the thread "{shown}" (started at {where}) is not named in the map, in double quotes')
    for room in rooms:
        if not re.search(r"app/core/" + re.escape(room) + r"(?![\w-])", doc):
            problems.append(f'the folder "app/core/{room}" (CORE_ROOMS of scripts/check-layers.sh) is not in the map')
    return problems


def check_all(doc: str, root: Path) -> tuple[Found, list[str]]:
    sources = product_sources(root)
    found = ThreadNames(sources).find()
    literals = "\n".join(s.code for s in sources)
    problems = check(doc, found, core_rooms(root))
    problems += check_thread_rows(thread_rows(doc), found.sites, literals)
    problems += check_quotes(doc, root, word_sets(root))
    return found, problems


def main(argv: list[str]) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", type=Path, default=Path(__file__).resolve().parent.parent)
    parser.add_argument("--doc", type=Path)
    args = parser.parse_args(argv)
    doc_path = args.doc or args.root / "docs/ARCHITECTURE.md"
    found, problems = check_all(doc_path.read_text(encoding="utf-8"), args.root)
    for problem in problems:
        print(f"check-architecture-map: {problem}", file=sys.stderr)
    if problems:
        print(f"check-architecture-map: {doc_path} has drifted from the code", file=sys.stderr)
        return 1
    print(
        f"check-architecture-map: {len(found.names)} thread names with their lifetimes, the CORE_ROOMS folders and "
        "every quoted path and name are true to the code"
    )
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
