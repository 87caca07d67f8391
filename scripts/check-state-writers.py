#!/usr/bin/env python3
"""Fails when code writes a piece of state that another area owns.

Each controller alone writes its state, through its own methods; everyone else reads it through a const `state()`.
The compiler refuses a write through a const `state()`, so this check keeps the const in place:

- in app/core/windows, assistant, live, search, settings, summaries and tour, a `state()` returns a controller's
  state only as const: one that returns it as a mutable reference or pointer is refused;
- the live session's state is written in app/core/live only: elsewhere no write through a live controller's
  `state()` (as for widgets below), and its doors for the fields other areas own open to those areas alone (the beat
  fields to the live beats' seam and the tick's, the correction fields to the speaker corrections' window port);
- product code never casts the const away from a `state()`;
- widgets (app/ui) never write a controller's state: no assignment or increment through `x.state()`, no change
  through a container's method (`clear`, `insert`, ...), and no mutable reference bound to it;
- nor do the widget tests (app/ui/tests): they set a controller up through its methods, or through `testing::set_up`
  where no method reaches the state they need;
- the main configuration (`MainConfig`) has one owner, `MainConfigOwner`, that alone changes it through its intents:
  elsewhere no mutable reference or pointer to a `MainConfig` (a value copy is the holder's own) and no second
  `MainConfigOwner` beside the live session's.

Product code and the widget tests are checked: other tests, benchmarks and the fakes they link are left out.

Usage: check-state-writers.py [--root DIR] [FILE...]   (default: every tracked .cpp and .h file of the product and of
app/ui/tests)
"""

from __future__ import annotations

import importlib.util
import re
import subprocess
import sys
from pathlib import Path

_HERE = Path(__file__).resolve().parent
_spec = importlib.util.spec_from_file_location("check_void_casts", _HERE / "check-void-casts.py")
_void_casts = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(_void_casts)
masked = _void_casts.masked
tracked = _void_casts.tracked

# `Type& state()` or `Type* Owner::state()`, with any const before the type or after the parameters.
_ACCESSOR = re.compile(
    r"^[ \t]*(?:(?:virtual|static|inline|constexpr)\s+)*(?P<const_type>const\s+)?(?P<type>[\w:<>]+)\s*[&*]\s*"
    r"(?:\w+::)?state\s*\(\s*\)\s*(?P<const_fn>const\b)?",
    re.MULTILINE,
)
_CONST_CAST = re.compile(r"\bconst_cast\s*<[^>]*>\s*\([^;]*?(?:\.|->)(?:state|config)\s*\(\s*\)")
# Members, elements and the accessors that reach into them (`.back()`, `->front()`).
_MEMBER_PATH = r"(?:\s*(?:\.|->)\s*\w+(?:\s*\(\s*\))?|\s*\[[^\]\n]*\])*"
_ASSIGNED = re.compile(r"(?:\.|->)\s*state\s*\(\s*\)" + _MEMBER_PATH + r"\s*(?:[-+*/%|&^]?=(?!=)|<<=|>>=|\+\+|--)")
_INCREMENTED = re.compile(r"(?:\+\+|--)\s*\(?[\w.>()\-]*(?:\.|->)\s*state\s*\(\s*\)")
_CHANGED = re.compile(
    r"(?:\.|->)\s*state\s*\(\s*\)" + _MEMBER_PATH + r"\s*(?:\.|->)\s*"
    r"(?:clear|reset|insert|insert_or_assign|try_emplace|emplace|emplace_back|push_back|pop_back|erase|assign|resize|"
    r"swap)\s*\("
)
_BOUND = re.compile(
    r"(?<![\w.])(?P<const>const\s+)?(?:[\w:<>]+|auto)\s*&\s*\w+\s*=\s*[^;=]*?(?:\.|->)\s*state\s*\(\s*\)"
)


# The same writes, through the live session's controller (`live.state()`, `m_peers.live->state()`, `live().state()`).
_LIVE = r"\b\w*live\w*(?:\s*\(\s*\))?\s*"


def _through_live(pattern: re.Pattern) -> re.Pattern:
    return re.compile(pattern.pattern.replace(r"(?:\.|->)\s*state\s*\(\s*\)", _LIVE + r"(?:\.|->)\s*state\s*\(\s*\)", 1))


_LIVE_WRITES = (_through_live(_ASSIGNED), _through_live(_INCREMENTED))
_LIVE_CHANGED = _through_live(_CHANGED)
_LIVE_BOUND = _through_live(_BOUND)
_LIVE_AREA = "app/core/live/"
# Each door of the live state and the only files outside app/core/live that open it.
_LIVE_DOORS = {
    "beat_fields": ("app/core/windows/live_beat_seam.", "app/core/windows/wiring/tick_seam."),
    "correction_fields": ("app/core/windows/main/corrections_window.",),
}

_CONFIG_REF = re.compile(r"\bMainConfig\s*(?:&(?!&)|\*)")
_OWNER_VALUE = re.compile(r"\bMainConfigOwner\s+\w+\s*[;{(=]")
# The owner's own module, and the live session's context that holds the one instance.
_CONFIG_OWNER_FILES = ("app/core/live/main_config_owner.", "app/core/live/live_context.")


def _line(code: str, pos: int) -> int:
    return code.count("\n", 0, pos) + 1


def mutable_accessors(code: str) -> list[tuple[int, str]]:
    """(line, state type) of every `state()` that hands out its state as mutable."""
    return [
        (_line(code, m.start()), m.group("type").split("::")[-1])
        for m in _ACCESSOR.finditer(code)
        if not m.group("const_type") and not m.group("const_fn")
    ]


def mutable_configs(code: str) -> list[int]:
    """Lines that take a MainConfig by mutable reference or pointer."""
    lines = []
    for m in _CONFIG_REF.finditer(code):
        if re.search(r"\bconst\s*$", code[: m.start()]):
            continue
        # A cast of the const away from a config() is reported as such.
        cast = re.search(r"\bconst_cast\s*<\s*$", code[: m.start()])
        if cast and _CONST_CAST.match(code, cast.start()):
            continue
        lines.append(_line(code, m.start()))
    return lines


# Areas whose controllers hand out their state only as const.
_CONST_AREAS = tuple(
    f"app/core/{area}/" for area in ("windows", "assistant", "live", "search", "settings", "summaries", "tour")
)
_WIDGET_TESTS = "app/ui/tests/"


# The writes through any controller's state(), and those through the live session's.
_ANY_WRITES = ((_ASSIGNED, _INCREMENTED), _CHANGED, _BOUND)
_LIVE_WRITE_PATTERNS = (_LIVE_WRITES, _LIVE_CHANGED, _LIVE_BOUND)


def _writes(rel: str, code: str, patterns: tuple, says: tuple[str, str, str]) -> list[str]:
    """The writes `patterns` find, each told by `says`: (a write, a change, a mutable hold)."""
    writes, changed, bound = patterns
    said_write, said_change, said_held = says
    problems = []
    for pattern in writes:
        for m in pattern.finditer(code):
            problems.append(f"{rel}:{_line(code, m.start())}: {said_write}")
    for m in changed.finditer(code):
        problems.append(f"{rel}:{_line(code, m.start())}: {said_change}")
    for m in bound.finditer(code):
        if not m.group("const"):
            problems.append(f"{rel}:{_line(code, m.start())}: {said_held}")
    return problems


def _foreign_writes(rel: str, code: str, who: str) -> list[str]:
    return _writes(
        rel,
        code,
        _ANY_WRITES,
        (
            f"{who} writes a controller's state",
            f"{who} changes a controller's state",
            f"{who} holds a controller's state as mutable",
        ),
    )


def _live_writes(rel: str, code: str) -> list[str]:
    return _writes(
        rel,
        code,
        _LIVE_WRITE_PATTERNS,
        (
            "a write to the live state outside app/core/live",
            "a change of the live state outside app/core/live",
            "the live state held as mutable outside app/core/live",
        ),
    )


def _live_doors(rel: str, code: str) -> list[str]:
    problems = []
    for door, openers in _LIVE_DOORS.items():
        if rel.startswith(openers):
            continue
        for m in re.finditer(r"(?:\.|->)\s*" + door + r"\s*\(", code):
            problems.append(f"{rel}:{_line(code, m.start())}: {door}() opens the live state to another area")
    return problems


def problems_in(rel: str, text: str) -> list[str]:
    code, _ = masked(text)
    problems = []
    if not rel.startswith(_CONFIG_OWNER_FILES):
        for line in mutable_configs(code):
            problems.append(f"{rel}:{line}: a mutable MainConfig outside its owner; change it through MainConfigOwner")
        for m in _OWNER_VALUE.finditer(code):
            problems.append(f"{rel}:{_line(code, m.start())}: a second MainConfigOwner; use the live session's")
    if rel.startswith(_CONST_AREAS):
        for line, state in mutable_accessors(code):
            problems.append(f"{rel}:{line}: a state() hands out {state} as mutable; make it const")
    for m in _CONST_CAST.finditer(code):
        problems.append(f"{rel}:{_line(code, m.start())}: const_cast on a state(): write through its owner")
    if rel.startswith(_WIDGET_TESTS):
        problems += _foreign_writes(rel, code, "a test")
    elif rel.startswith("app/ui/"):
        problems += _foreign_writes(rel, code, "a widget")
    elif not rel.startswith(_LIVE_AREA):
        problems += _live_writes(rel, code)
    if not rel.startswith(_LIVE_AREA):
        problems += _live_doors(rel, code)
    return problems


def checked_files(root: Path) -> list[str]:
    tests = subprocess.run(
        ["git", "-C", str(root), "ls-files", "--", f"{_WIDGET_TESTS}*.cpp", f"{_WIDGET_TESTS}*.h"],
        check=True,
        capture_output=True,
        text=True,
    )
    return tracked(root) + tests.stdout.split()


def main(argv: list[str]) -> int:
    return _void_casts.run_check(
        argv,
        __doc__.splitlines()[0],
        "check-state-writers",
        problems_in,
        "change the state through a method of the controller that owns it (tests: or testing::set_up)",
        files=checked_files,
    )


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
