#!/usr/bin/env python3
"""Tests of scripts/check-architecture-map.py: it finds the thread names however the code passes them and tells a
joined thread from a detached one, and a map that loses any thread name or core folder, misstates a thread's
lifetime, or quotes a path or name the tree does not hold fails the check.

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
    "app/core/beta/lifetimes.cpp": """
        void d1() { auto cleanup = run_detached("by-run-detached", [] {}); }
        void d2() {
            auto thread = NamedThread::spawn("detached-handle", [] {});
            if (thread) {
                thread->detach();
            }
        }
        void d3() { NamedThread::spawn("chained-detach", [] {}).value().detach(); }
        Result<Player> d4() {
            auto thread = NamedThread::spawn("kept-unless-late", [] {});
            if (!ready()) {
                thread->detach();
                return err("late");
            }
            return Player(std::move(*thread));
        }
        void start_detached(std::string name, Body body) {
            if (auto thread = NamedThread::spawn(std::move(name), std::move(body))) {
                thread->detach();
            }
        }
        void d5() { start_detached("through-a-detaching-wrapper", [] {}); }
    """,
}
DETACHED = {"by-run-detached", "detached-handle", "chained-detach", "through-a-detaching-wrapper"}
FIXTURE_NAMES = {
    "plain-name",
    "main-loop",
    "through-a-wrapper",
    "local-wrapper",
    "from-a-constant",
    "pool-{}",
    "out[left]",
    "out[right]",
    "kept-unless-late",
} | DETACHED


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
            lifetimes = {site.name: site.lifetime for site in found.sites}
            self.assertEqual({name for name, ends in lifetimes.items() if ends == "detached"}, DETACHED)
            self.assertEqual(lifetimes["main-loop"], "joined")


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


class ChecksTheThreadTable(unittest.TestCase):
    SITES = [
        checker.Site("halvet-mic", "app/core/audio/capture.cpp:9", "app/core/audio/ring.cpp:4", "joined"),
        checker.Site("halvet-mic", "app/core/channel/channel.cpp:7", "app/core/channel/channel.cpp:7", "detached"),
        checker.Site("halvet-rt-{}", "base/rt/runtime.h:3", "base/rt/runtime.cpp:12", "joined"),
    ]
    ROWS = {
        "mic_capture": '| "halvet-mic" | `app/core/audio/capture.cpp`, the pump | joined | reads |',
        "mic_channel": '| "halvet-mic" | `app/core/channel/channel.cpp` | detached | holds |',
        "runtime": '| "halvet-rt-N" | `base/rt/runtime.h` | joined | works |',
    }

    def problems(self, rows: dict[str, str], literals: str = "") -> list[str]:
        doc = "# Map\n\n## Threads\n\n| thread | started in | lifetime | what |\n|---|---|---|---|\n"
        doc += "\n".join(rows.values()) + "\n\n## Next\n\n| \"not-a-thread\" | `x.cpp` | neither | - |\n"
        return checker.check_thread_rows(checker.thread_rows(doc), self.SITES, literals)

    def test_each_start_needs_a_row_with_its_file_and_its_lifetime(self):
        cases = [
            ("every row true", {}, []),
            ("a longer name on the pattern", {"runtime": '| "halvet-rt-blk-N" | `base/rt/runtime.h` | joined | - |'},
             ['the thread "halvet-rt-…" (named at base/rt/runtime.h:3) has no row',
              '"halvet-rt-blk-N" is started nowhere']),
            ("lifetime flipped", {"mic_channel": '| "halvet-mic" | `app/core/channel/channel.cpp` | joined | - |'},
             ['line 8: the map says the thread "halvet-mic" is joined; the code started at '
              "app/core/channel/channel.cpp:7 has it detached"]),
            ("row of another file", {"mic_capture": '| "halvet-mic" | `app/core/audio/other.cpp` | joined | - |'},
             ['the thread "halvet-mic" (named at app/core/audio/capture.cpp:9) has no row']),
            ("row without a lifetime", {"runtime": '| "halvet-rt-N" | `base/rt/runtime.cpp` | workers | - |'},
             ['the map says the thread "halvet-rt-…" is workers',
              'line 9: a thread row says "joined" or "detached"']),
            ("a thread started nowhere", {"gone": '| "halvet-gone" | `base/rt/runtime.cpp` | joined | - |'},
             ['line 10: the thread "halvet-gone" is started nowhere']),
        ]
        for label, changed, expected in cases:
            with self.subTest(label):
                problems = self.problems(self.ROWS | changed)
                self.assertEqual(len(problems), len(expected), problems)
                for want, problem in zip(expected, problems):
                    self.assertIn(want, problem)

    def test_a_row_for_a_thread_the_code_names_another_way_needs_its_text_in_the_code(self):
        rows = self.ROWS | {"qt": '| "halvet-keychain" | `x.cpp`, a QThread | joined | - |'}
        self.assertEqual(len(self.problems(rows)), 1)
        self.assertEqual(self.problems(rows, literals='setObjectName("halvet-keychain");'), [])


class ChecksQuotes(unittest.TestCase):
    def test_a_quote_counts_only_when_the_tree_holds_it(self):
        with tempfile.TemporaryDirectory() as folder:
            root = Path(folder)
            (root / "app/core/store").mkdir(parents=True)
            (root / "app/core/store/db.h").write_text(
                "namespace db {\nvoid session_writes();\n}\nconst char* kProgram = \"halvet-app\";\n"
            )
            words = checker.word_sets(root)
            cases = [
                ("`app/core/store/db.h`", None),
                ("`app/core/store/`", None),
                ("`app/core/store/db.h/`", "is not a folder"),
                ("`app/core/store/gone.h`", "the path `app/core/store/gone.h` does not exist"),
                ("`db::session_writes`", None),
                ("`db::session_writes()`", None),
                ("`halvet-app`", None),
                ("`ui::session_writes`", "no file of the tree holds `ui::session_writes`"),
                ("`FakeLiveSeams`", "no file of the tree holds"),
                ("`BEGIN IMMEDIATE`", "neither a path nor a name"),
                ("```\n`Gone` in a fenced block\n```", None),
            ]
            for doc, expected in cases:
                with self.subTest(doc=doc):
                    problems = checker.check_quotes(doc, root, words)
                    if expected is None:
                        self.assertEqual(problems, [])
                    else:
                        self.assertEqual(len(problems), 1, problems)
                        self.assertIn(expected, problems[0])


class TheRealMap(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.found = find_names(ROOT)
        cls.literals = "\n".join(source.code for source in checker.product_sources(ROOT))
        cls.rooms = checker.core_rooms(ROOT)
        cls.doc = (ROOT / "docs/ARCHITECTURE.md").read_text(encoding="utf-8")

    def test_names_every_thread_and_folder_and_holds_every_quote(self):
        self.assertTrue(self.found.names)
        self.assertTrue(self.rooms)
        self.assertEqual(checker.check_all(self.doc, ROOT)[1], [])

    def test_a_copy_with_any_one_lifetime_flipped_fails(self):
        rows = [
            r
            for r in checker.thread_rows(self.doc)
            if any(checker.row_names(n, site.name) for n in r.names for site in self.found.sites)
        ]
        self.assertTrue(rows)
        lines = self.doc.splitlines()
        for row in rows:
            with self.subTest(row=row.names[0], line=row.line):
                flipped = {"joined": "detached", "detached": "joined"}[row.lifetime]
                cells = lines[row.line - 1].split("|")
                cells[3] = cells[3].replace(row.lifetime, flipped, 1)
                doc = "\n".join(lines[: row.line - 1] + ["|".join(cells)] + lines[row.line :])
                problems = checker.check_thread_rows(checker.thread_rows(doc), self.found.sites, self.literals)
                self.assertTrue(any(f"line {row.line}: the map says" in p for p in problems), problems)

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
