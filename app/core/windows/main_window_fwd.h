// The main window and its areas by name only (and the tones of its toasts): what a file that passes the window or one
// of its areas along needs, without the areas' headers.
#pragma once

#include <cstdint>

namespace halvet {

class MainWindow;
}  // namespace halvet

namespace halvet::assistant {
class ChatController;
}  // namespace halvet::assistant

namespace halvet {
class ControlController;
class LiveSessionController;
class MeetingsController;
class PathPrompt;
class PlaybackController;
class PlayerController;
class QuitGuard;
class SearchController;
class SessionIoController;
}  // namespace halvet

namespace halvet::speakers {
class SpeakerConsumerProjection;
}  // namespace halvet::speakers

namespace halvet {
class CorrectionMenuActions;
class SpeakerCorrections;
class SpeakerReview;
class SpeakerReconciliationController;
class SpeakerRosterController;
class SessionListController;
class WindowSessions;
struct AppPreferences;
struct GlobalServices;
struct ListPane;
struct MainWindowAreas;
struct MainWindowPlatform;
enum class RailFilter : std::uint8_t;
// How a toast reads: information or an error.
enum class ToastTone { Info, Error };
enum class RowMenuAction : std::uint8_t;
enum class SessionMode : std::uint8_t;
enum class StartSource : std::uint8_t;
namespace platform {
class FileRevealer;
}
namespace summaries {
class LiveBeats;
class SummaryController;
}  // namespace summaries
namespace tour {
class TourController;
}
namespace windows {
class WindowCommands;
}
namespace windows::hud {
class CaptionWindowController;
class HudController;
}  // namespace windows::hud
namespace windows::main {
class FrameController;
class FullRecordController;
class LiveViewController;
class LoginGate;
class ModeController;
class SavedViewController;
class TickController;
class ToolbarController;
class WarningsController;
class WindowPort;
struct FrameFacts;
struct MainWindowContext;
struct MainWindowState;
struct RailItem;
struct RailKey;
}  // namespace windows::main
namespace windows::main::detail {
class DetailHeaderController;
}

}  // namespace halvet
