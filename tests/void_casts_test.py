#!/usr/bin/env python3
"""Tests of scripts/check-void-casts.py: a `(void)` cast of a call needs a comment on the line before or on its own
statement; other casts, comments and texts that only look like casts pass.

Usage: void_casts_test.py [source dir]
"""

import importlib.util
import sys
import textwrap
import unittest
from pathlib import Path

ROOT = Path(sys.argv[1] if len(sys.argv) > 1 else Path(__file__).resolve().parent.parent)
_spec = importlib.util.spec_from_file_location("check_void_casts", ROOT / "scripts/check-void-casts.py")
checker = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(checker)


class FindsUnexplainedCasts(unittest.TestCase):
    def test_a_dropped_call_needs_a_reason_nearby(self):
        cases = [
            ("a bare call", "(void)db::save(x);", [2]),
            ("a method through a move", "(void)std::move(tx).send(1);", [2]),
            ("an awaited call", "(void)co_await ws->close();", [2]),
            ("a reason on the line before", "// gone receivers want nothing\n(void)tx.send(1);", []),
            ("a reason at the end of the line", "(void)tx.send(1);  // nobody listens", []),
            ("a reason on the statement's last line", "(void)save(a,\n           b);  // best effort", []),
            ("a reason two lines up", "// too far\n\n(void)tx.send(1);", [4]),
            ("a reason after the statement", "(void)tx.send(1);\n// too late", [2]),
            ("a variable kept for a check", "(void)unused;", []),
            ("a fold over a pack", "(void)((I == index ? (ok = f(), true) : false) || ...);", []),
            ("a call on a parenthesised object", "(void)(*out)->push(x);", [2]),
            ("a cast inside a lambda", "auto f = [&] { (void)tx.send(1); };", [2]),
            ("a cast in a comment", "// (void)tx.send(1);", []),
            ("a cast in a text", 'const char* s = "(void)tx.send(1);";', []),
        ]
        for label, body, lines in cases:
            with self.subTest(label):
                text = "void f() {\n" + textwrap.indent(body, "    ") + "\n}\n"
                self.assertEqual(checker.unexplained(text), lines, text)

    def test_tests_benchmarks_and_fakes_are_left_out(self):
        cases = {
            "app/core/live/live_end.cpp": True,
            "app/ui/kit/kit.cpp": True,
            "app/core/tests/live/turns_test.cpp": False,
            "tests/app_meeting_test.cpp": False,
            "bench/chat_bench.cpp": False,
            "testing/ws_server.cpp": False,
            "app/core/testing/fake_audio_system.cpp": False,
        }
        for path, product in cases.items():
            with self.subTest(path):
                self.assertEqual(not checker._NOT_PRODUCT.search(path), product)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]], verbosity=2)
