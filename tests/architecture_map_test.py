#!/usr/bin/env python3
"""Tests of scripts/check-architecture-map.py: it finds the thread names however the code passes them, and a map
that loses any thread name or core folder fails the check.

Usage: architecture_map_test.py [source dir]
"""

import importlib.util
import re
import subprocess
import sys
import tempfile
import textwrap
import unittest
from pathlib import Path

ROOT = Path(sys.argv[1] if len(sys.argv) > 1 else Path(__file__).resolve().parent.parent)
SCRIPT = ROOT / "scripts/check-architecture-map.py"

_spec = importlib.util.spec_from_file_location("check_architecture_map", SCRIPT)
checker = importlib.util.module_from_spec(_spec)
sys.modules[_spec.name] = checker
_spec.loader.exec_module(checker)

# A small tree with every way the code hands a thread its name, and things that look like thread starts but are not.
FIXTURE = {
    "scripts/check-layers.sh": 'CORE_ROOMS="alpha beta"\n',
    "app/core/alpha/plain.cpp": """
        // NamedThread::spawn("in-a-comment") starts nothing.
        void f() {
            auto t = NamedThread::spawn("plain-name", [] {});
            const char* text = "NamedThread::spawn(\\"in-a-text\\")";
            pa_threaded_mainloop_set_name(loop, "main-loop");
        }
    """,
    "app/core/alpha/pump.h": """
        struct Pump {
            static Result<Pump> start(std::string thread_name, int n);
        };
    """,
    "app/core/alpha/pump.cpp": """
        Result<Pump> Pump::start(std::string thread_name, int n) {
            auto thread = NamedThread::spawn(std::move(thread_name), [n] { run(n); });
            return Pump{};
        }
    """,
    "app/core/beta/callers.cpp": """
        void g() {
            auto pump = Pump::start(
                "through-a-wrapper", 3);
        }
        template <typename T, typename Job>
        Reply<T> run(std::string name, Job job) {
            auto thread = NamedThread::spawn(name, [job] { job(); });
            return {};
        }
        void h() { auto r = run<Result<Ok>>("local-wrapper", [] {}); }
    """,
    "app/core/beta/other_run.cpp": """
        // A file-local function of the same name: its calls name no thread.
        void run(Job& job) { job.start(); }
        void k(Job& job) { run(job); }
    """,
    "app/core/beta/constants.h": 'inline constexpr std::string_view kWorker = "from-a-constant";\n',
    "app/core/beta/constant_user.cpp": "void m() { NamedThread::spawn(std::string(kWorker), [] {}); }\n",
    "base/pool.h": 'struct Options {\n    std::string name = "pool";\n};\n',
    "base/pool.cpp": """
        void Pool::start() {
            for (int i = 0; i < 2; ++i) {
                auto worker = NamedThread::spawn(fmt::format("{}-{}", m_options.name, i), [] {});
            }
        }
    """,
    "app/core/beta/outputs.cpp": """
        Result<NamedThread> out(const std::string& label) {
            std::string thread_name = fmt::format("out[{}]", label);
            return NamedThread::spawn(std::move(thread_name), [] {});
        }
        void both() {
            out("left");
            const std::string label = "right";
            out(label);
        }
    """,
    "app/core/beta/unknown.cpp": "void n() {\n    NamedThread::spawn(make_name(), [] {});\n}\n",
    "app/core/tests/only_a_test.cpp": 'void t() { NamedThread::spawn("test-only", [] {}); }\n',
}
FIXTURE_NAMES = {
    "plain-name",
    "main-loop",
    "through-a-wrapper",
    "local-wrapper",
    "from-a-constant",
    "pool-{}",
    "out[left]",
    "out[right]",
}


def find_names(root: Path):
    return checker.ThreadNames(checker.product_sources(root)).find()


class FindsThreadNames(unittest.TestCase):
    def test_follows_each_way_a_name_is_passed_and_reports_what_it_cannot_follow(self):
        with tempfile.TemporaryDirectory() as folder:
            root = Path(folder)
            for rel, text in FIXTURE.items():
                (root / rel).parent.mkdir(parents=True, exist_ok=True)
                (root / rel).write_text(textwrap.dedent(text))
            found = find_names(root)
            self.assertEqual(set(found.names), FIXTURE_NAMES)
            self.assertEqual(found.names["through-a-wrapper"], "app/core/beta/callers.cpp:4")
            self.assertEqual(len(found.problems), 1, found.problems)
            self.assertIn("app/core/beta/unknown.cpp:2: cannot tell the name", found.problems[0])
            self.assertEqual(checker.core_rooms(root), ["alpha", "beta"])


class ChecksTheMap(unittest.TestCase):
    def test_a_name_counts_only_where_the_map_quotes_it(self):
        cases = [
            ("halvet-mic", 'the "halvet-mic" thread', True),
            ("halvet-mic", "the halvet-mic thread", False),
            ("halvet-mic", '"halvet-mic-extra"', False),
            ("halvet-rt-{}", 'workers ("halvet-rt-N")', True),
            ("halvet-rt-{}", '"halvet-rt"', False),
        ]
        for name, doc, expected in cases:
            with self.subTest(name=name, doc=doc):
                self.assertEqual(checker.named_in(doc, name), expected)

    def test_a_folder_counts_only_under_its_own_name(self):
        found = checker.Found(names={"t": "x.cpp:1"})
        cases = [
            ('"t" app/core/live/ holds it', []),
            ('"t" app/core/live', []),
            ('"t" app/core/live_session/', ['"app/core/live"']),
            ('"t" app/core/live-x', ['"app/core/live"']),
        ]
        for doc, missing in cases:
            with self.subTest(doc=doc):
                problems = checker.check(doc, found, ["live"])
                self.assertEqual(len(problems), len(missing), problems)
                for name, problem in zip(missing, problems):
                    self.assertIn(name, problem)


class TheRealMap(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.found = find_names(ROOT)
        cls.rooms = checker.core_rooms(ROOT)
        cls.doc = (ROOT / "docs/ARCHITECTURE.md").read_text(encoding="utf-8")

    def test_names_every_thread_and_folder(self):
        self.assertTrue(self.found.names)
        self.assertTrue(self.rooms)
        self.assertEqual(checker.check(self.doc, self.found, self.rooms), [])

    def test_a_copy_without_any_one_name_fails(self):
        for name in self.found.names:
            fixed = '"' + name.split("{}", 1)[0]
            with self.subTest(thread=name):
                problems = checker.check(self.doc.replace(fixed, '"gone-'), self.found, self.rooms)
                self.assertTrue(any(fixed in p for p in problems), problems)
        for room in self.rooms:
            with self.subTest(folder=room):
                doc = re.sub(r"app/core/" + re.escape(room) + r"(?![\w-])", "app/core/gone", self.doc)
                problems = checker.check(doc, self.found, self.rooms)
                self.assertEqual(len(problems), 1, problems)
                self.assertIn(f'"app/core/{room}"', problems[0])

    def test_the_command_fails_on_a_copy_with_a_name_removed(self):
        name = sorted(n for n in self.found.names if "{}" not in n)[0]
        with tempfile.TemporaryDirectory() as folder:
            copy = Path(folder) / "ARCHITECTURE.md"
            copy.write_text(self.doc.replace(f'"{name}"', '"gone"'), encoding="utf-8")
            run = subprocess.run(
                [sys.executable, str(SCRIPT), "--root", str(ROOT), "--doc", str(copy)], capture_output=True, text=True
            )
        self.assertEqual(run.returncode, 1, run.stdout + run.stderr)
        self.assertIn(f'the thread "{name}"', run.stderr)
        self.assertIn("has drifted from the code", run.stderr)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]], verbosity=2)
