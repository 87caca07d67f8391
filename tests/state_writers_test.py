#!/usr/bin/env python3
"""Tests of scripts/check-state-writers.py: a window controller's state() is const, nothing casts the const away,
widgets and their tests never write a controller's state, the live state is written in its own area only, and only
its owner changes the main configuration; reads, a controller's own writes, the tests' setup and look-alikes in
comments and texts pass.

Usage: state_writers_test.py [source dir]
"""

import importlib.util
import sys
import textwrap
import unittest
from pathlib import Path

ROOT = Path(sys.argv[1] if len(sys.argv) > 1 else Path(__file__).resolve().parent.parent)
_spec = importlib.util.spec_from_file_location("check_state_writers", ROOT / "scripts/check-state-writers.py")
checker = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(checker)

CONTROLLER = "app/core/windows/main/frame/frame_controller.h"
WIDGET = "app/ui/main/detail/live_view.cpp"
CORE = "app/core/windows/main_window.cpp"


def lines_of(rel: str, body: str) -> list[int]:
    text = "void f() {\n" + textwrap.indent(textwrap.dedent(body), "    ") + "\n}\n"
    return [int(problem.split(":")[1]) for problem in checker.problems_in(rel, text)]


class StateAccessors(unittest.TestCase):
    def test_a_window_controller_hands_out_its_state_only_as_const(self):
        cases = [
            ("a mutable accessor", "FrameState& state() { return m_state; }", [1]),
            ("a mutable accessor defined outside", "FrameState& FrameController::state() {\n    return s;\n}", [1]),
            ("a pointer", "FrameState* state() { return &m_state; }", [1]),
            ("a const accessor", "const FrameState& state() const { return m_state; }", []),
            ("a const one defined outside", "const FrameState& FrameController::state() const {\n    return s;\n}", []),
            ("a const function returning it mutable", "FrameState& state() const;", []),
            ("a declaration", "SessionListState& state();", [1]),
            ("a qualified type", "windows::main::MeetingsState& state();", [1]),
            ("another accessor", "FrameState& frame_state() { return m_state; }", []),
            ("in a comment", "// FrameState& state() { return m_state; }", []),
        ]
        for label, declaration, lines in cases:
            with self.subTest(label):
                text = "class FrameController {\npublic:\n" + declaration + "\n};\n"
                found = [int(problem.split(":")[1]) - 2 for problem in checker.problems_in(CONTROLLER, text)]
                self.assertEqual(found, lines, text)

    def test_only_the_areas_whose_state_is_const_are_held_to_it(self):
        declaration = "class View {\npublic:\n    ViewState& state() { return m_state; }\n};\n"
        cases = [
            ("app/core/windows/settings_view.h", 1),
            ("app/core/settings/settings_view.h", 1),
            ("app/core/summaries/summary_controller.h", 1),
            ("app/core/tour/tour_controller.h", 1),
            ("app/core/search/search_controller.h", 1),
            ("app/core/assistant/chat_controller.h", 1),
            ("app/core/live/live_session_controller.h", 1),
            ("app/core/channel/channel_manager.h", 0),
        ]
        for rel, count in cases:
            with self.subTest(rel):
                self.assertEqual(len(checker.problems_in(rel, declaration)), count)


class Writers(unittest.TestCase):
    def test_a_widget_never_writes_a_controllers_state(self):
        cases = [
            ("an assignment", "m_view.state().title_input = text;", [2]),
            ("through a pointer and members", "m_window->list().state().rows[0].title = t;", [2]),
            ("a compound assignment", "header.state().requests.focus += 1;", [2]),
            ("an increment after", "header.state().requests.focus++;", [2]),
            ("an increment before", "++header.state().requests.focus;", [2]),
            ("a mutable reference", "ChatState& state = m_window->chat().state();", [2]),
            ("a mutable auto reference", "auto& list = m_window->list().state();", [2]),
            ("a container's method", "m_window->chat().state().threads.clear();", [2]),
            ("an element's method", "m_window->live().state().rows[1].tags.push_back(t);", [2]),
            ("through an accessor", "m_window->chat().state().messages.back().text += t;", [2]),
            ("a read through an accessor", "if (m_window->chat().state().messages.size() <= 2) {}", []),
            ("a container read", "if (m_window->chat().state().threads.empty()) {}", []),
            ("a const reference", "const ChatState& state = m_window->chat().state();", []),
            ("a comparison", "if (m_view.state().page == 2) {}", []),
            ("a read into a value", "const int page = m_view.state().page;", []),
            ("a call of an intent", "m_window->chat().set_chat_input(text);", []),
            ("the kit's own state", "State& s = state();", []),
            ("in a comment", "// m_view.state().title_input = text;", []),
            ("in a text", 'log("m_view.state().title_input = text");', []),
        ]
        for label, body, lines in cases:
            with self.subTest(label):
                self.assertEqual(lines_of(WIDGET, body), lines, body)

    def test_widget_tests_set_state_up_only_through_the_setup(self):
        test = "app/ui/tests/live_view_test.cpp"
        cases = [
            ("an assignment", "m_main->live().state().listening = true;", [2]),
            ("a container's method", "m_main->live().state().finishing_recordings.insert(id);", [2]),
            ("a mutable reference", "LiveSessionState& live = m_main->live().state();", [2]),
            ("the setup", "testing::set_up(m_main->live()).listening = true;", []),
            ("a read", "EXPECT_TRUE(m_main->live().state().listening);", []),
        ]
        for label, body, lines in cases:
            with self.subTest(label):
                self.assertEqual(lines_of(test, body), lines, body)
        # The tree's run reads them too, not only the product.
        self.assertIn("app/ui/tests/main_window_ground.h", checker.checked_files(ROOT))

    def test_core_may_hold_state_but_never_casts_the_const_away(self):
        self.assertEqual(lines_of(CORE, "auto& list = m_list->state();\nlist.selected.reset();"), [])
        self.assertEqual(lines_of(CORE, "auto& s = const_cast<FrameState&>(m_frame->state());"), [2])
        self.assertEqual(lines_of(WIDGET, "const_cast<FrameState&>(frame.state()).open = true;"), [2])


class LiveStateWriters(unittest.TestCase):
    def test_only_the_live_area_writes_the_live_state(self):
        seam = "app/core/windows/wiring/mode_seam.cpp"
        cases = [
            ("an assignment", "m_peers.live.state().face_mode = face;", [2]),
            ("through a pointer", "m_peers.live->state().started_from_extension = true;", [2]),
            ("through the window's accessor", "m_areas->live->state().llm_key_missing = missing;", [2]),
            ("a member's reset", "m_peers.live->state().current_error.reset();", [2]),
            ("a container's method", "live->state().finishing_recordings.insert(id);", [2]),
            ("an increment", "++m_live.state().turn_counter;", [2]),
            ("a mutable reference", "LiveSessionState& live = m_peers.live.state();", [2]),
            ("a mutable member reference", "auto& session = m_live.state().voiceprint_session;", [2]),
            ("a const reference", "const LiveSessionState& live = m_peers.live.state();", []),
            ("a read", "if (m_peers.live.state().listening) {}", []),
            ("an intent", "m_peers.live.set_face_mode(face);", []),
            ("another controller's state", "auto& list = m_list->state();\nlist.selected.reset();", []),
            ("in a comment", "// m_peers.live.state().face_mode = face;", []),
        ]
        for label, body, lines in cases:
            with self.subTest(label):
                self.assertEqual(lines_of(seam, body), lines, body)
                self.assertEqual(lines_of("app/core/live/live_resume.cpp", body), [], body)

    def test_each_door_of_the_live_state_opens_to_its_own_area(self):
        beats = "summaries::BeatState& beats = m_peers.live.beat_fields();"
        corrections = "return m_live.correction_fields().overrides;"
        cases = [
            ("app/core/windows/wiring/tick_seam.cpp", beats, []),
            ("app/core/windows/live_beat_seam.h", beats, []),
            ("app/core/windows/main/corrections_window.h", beats, [2]),
            ("app/core/windows/main/live_view/live_view_controller.cpp", beats, [2]),
            ("app/core/windows/main/corrections_window.cpp", corrections, []),
            ("app/core/windows/wiring/tick_seam.cpp", corrections, [2]),
            ("app/ui/detail/live_view.cpp", corrections, [2]),
            ("app/core/live/live_session_controller.cpp", corrections, []),
        ]
        for rel, body, lines in cases:
            with self.subTest(rel=rel, body=body):
                self.assertEqual(lines_of(rel, body), lines)


class MainConfigWriters(unittest.TestCase):
    def test_only_its_owner_changes_the_main_configuration(self):
        cases = [
            ("a mutable accessor", "MainConfig& config() { return m_config; }", [2]),
            ("a mutable parameter", "void apply(const AppPreferences& next, MainConfig& config);", [2]),
            ("a pointer", "MainConfig* config = &live.config_owner().config();", [2]),
            ("a mutable binding", "MainConfig &config = m_port.config();", [2]),
            ("a function handing it out", "std::function<MainConfig&()> config;", [2]),
            ("a cast of the const away", "const_cast<MainConfig&>(live.config()).mode = mode;", [2]),
            ("a cast of a held one", "const_cast<MainConfig&>(held).mode = mode;", [2]),
            ("a second owner", "MainConfigOwner configs{MainConfig{}};", [2]),
            ("a const reference", "const MainConfig& config = live.config();", []),
            ("a const parameter", "CaptionLayout caption_layout(const MainConfig& config);", []),
            ("a value copy of its own", "MainConfig config = live.config();\nconfig.mode = mode;", []),
            ("the owner by reference", "MainConfigOwner& configs = live.config_owner();", []),
            ("an intent", "live.config_owner().set_mode(mode);", []),
            ("in a comment", "// MainConfig& config = live.config();", []),
        ]
        for label, body, lines in cases:
            with self.subTest(label):
                self.assertEqual(lines_of(CORE, body), lines, body)
                self.assertEqual(lines_of(WIDGET, body), lines, body)

    def test_the_owner_and_the_live_context_hold_it(self):
        body = "MainConfig& mutable_config();\nMainConfigOwner configs;"
        self.assertEqual(lines_of("app/core/live/main_config_owner.h", body), [])
        self.assertEqual(lines_of("app/core/live/live_context.h", body), [])
        self.assertEqual(lines_of("app/core/live/live_start.cpp", body), [2, 3])


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]], verbosity=2)
