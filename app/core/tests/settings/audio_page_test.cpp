/*
 * Builds the Audio page as a plain value from a preferences store and checks both directions: how
 * stored fields read as row codes, and how a row's write callback changes the store. Nothing is
 * rendered. Rows are addressed by group and item position, so reordering the page breaks these
 * tests even when its behaviour is unchanged. The tables pair a preference change or a chosen code
 * with its expected result, and the page is rebuilt from the inherited m_prefs before each read.
 */
#include "app/core/settings/audio_page.h"

#include "app/core/i18n/i18n.h"
#include "app/core/tests/settings/settings_ground.h"

#include <gtest/gtest.h>

namespace halvet::test {
namespace {

using settings::DropdownItem;
using settings::SettingOption;

class AudioPageTest : public SettingsViewTest {
protected:
    // Sets the locale first because the expected titles are English text. A new model is built on
    // each call, so it reflects the store as it is now.
    settings::PageModel page(const std::vector<DeviceListing>& mics = {}) {
        i18n::set_locale("en-US");
        return settings::audio_page(*m_prefs, mics);
    }

    // The dropdown of `group` at `index`.
    DropdownItem dropdown(std::size_t group, std::size_t index, const std::vector<DeviceListing>& mics = {}) {
        // Returns a copy, since the page it is taken from dies with this call. A wrong position or
        // a row of another type throws, which fails the test instead of reading a neighbour.
        return std::get<DropdownItem>(page(mics).groups.at(group).items.at(index));
    }

    void set(const std::function<void(AppPreferences&)>& change) { m_prefs->adopt(change); }
};

TEST_F(AudioPageTest, FiveGroupsOfNineRowsWithTheirDefaults) {
    const auto built = page();
    EXPECT_EQ(built.title, "Audio & routing");
    std::vector<std::string> titles;
    std::vector<std::string> defaults;
    for (const auto& group : built.groups) {
        for (const auto& item : group.items) {
            // Rows are flattened across groups, so the lists fix the order of the whole page. The
            // else branch accepts only a switch: std::get throws on any third row type.
            if (const auto* d = std::get_if<DropdownItem>(&item)) {
                titles.push_back(d->title);
                defaults.push_back(d->default_value);
            } else {
                const auto& s = std::get<settings::SwitchItem>(item);
                titles.push_back(s.title);
                defaults.push_back(s.default_on ? "on" : "off");
            }
        }
    }
    EXPECT_EQ(titles,
              (std::vector<std::string>{"Default mode", "Their side · interpret", "My side · interpret", "Microphone",
                                        "Output routing", "Translation volume", "Sentence-pause threshold",
                                        "Speaker-detection sensitivity", "Speaker-recognition engine"}));
    EXPECT_EQ(defaults, (std::vector<std::string>{"translate", "on", "on", "", "voice-over", "1", "1500", "balanced",
                                                  "campplus"}));
}

// Volume is stored as a float but shown as a whole-number code. 1.5 reads "2" and 2.5 reads "3",
// so halves go up rather than to the even number, and 0.4 reads "1", not "0".
TEST_F(AudioPageTest, StoredValuesReadAsTheirCodes) {
    const struct {
        const char* name;
        std::function<void(AppPreferences&)> stored;
        std::size_t group, index;
        std::string code;
        // False where the stored value has no entry in the list: 4.2 still reads "4" and a pause
        // of 1200 still reads "1200", so the row reports the value without snapping it to an
        // option.
        bool offered = true;
    } cases[] = {
        {"volume 0.4", [](AppPreferences& p) { p.tts_amp = 0.4f; }, 3, 1, "1"},
        {"volume 1.5", [](AppPreferences& p) { p.tts_amp = 1.5f; }, 3, 1, "2"},
        {"volume 2.5", [](AppPreferences& p) { p.tts_amp = 2.5f; }, 3, 1, "3"},
        {"volume 4.2 matches no option", [](AppPreferences& p) { p.tts_amp = 4.2f; }, 3, 1, "4", false},
        {"engine fluid", [](AppPreferences& p) { p.diarizer_engine = "fluid"; }, 4, 2, "fluidaudio"},
        {"engine FluidAudio", [](AppPreferences& p) { p.diarizer_engine = "FluidAudio"; }, 4, 2, "campplus"},
        {"presenter matches no option", [](AppPreferences& p) { p.default_session_mode = SessionMode::Presenter; }, 0,
         0, "presenter", false},
        {"pause 1200 matches no option", [](AppPreferences& p) { p.silence_ms = 1200; }, 4, 0, "1200", false},
        {"sensitive", [](AppPreferences& p) { p.speaker_sensitivity = SpeakerSensitivity::Sensitive; }, 4, 1,
         "sensitive"},
        {"routing kept as stored", [](AppPreferences& p) { p.routing = "elsewhere"; }, 3, 0, "elsewhere", false},
        {"no microphone pinned", [](AppPreferences& p) { p.input_device.reset(); }, 2, 0, ""},
    };
    for (const auto& c : cases) {
        set(c.stored);
        const DropdownItem item = dropdown(c.group, c.index);
        EXPECT_EQ(item.value, c.code) << c.name;
        const bool offered =
            std::ranges::any_of(item.options, [&](const SettingOption& o) { return o.value == c.code; });
        EXPECT_EQ(offered, c.offered) << c.name;
    }
}

TEST_F(AudioPageTest, ChosenCodesAreStoredAndUnparsableOnesFallBack) {
    const struct {
        const char* name;
        std::size_t group, index;
        std::string code;
        // A predicate rather than an expected value, because the cases look at fields of different
        // types.
        std::function<bool(const AppPreferences&)> stored;
    } cases[] = {
        {"200%", 3, 1, "2", [](const AppPreferences& p) { return p.tts_amp == 2.0f; }},
        {"volume junk", 3, 1, "loud", [](const AppPreferences& p) { return p.tts_amp == 1.0f; }},
        {"pause 2000", 4, 0, "2000", [](const AppPreferences& p) { return p.silence_ms == 2000; }},
        {"pause junk", 4, 0, "-5", [](const AppPreferences& p) { return p.silence_ms == 1500; }},
        {"sensitivity junk", 4, 1, "wild",
         [](const AppPreferences& p) { return p.speaker_sensitivity == SpeakerSensitivity::Balanced; }},
        {"mode junk", 0, 0, "solo",
         [](const AppPreferences& p) { return p.default_session_mode == SessionMode::Translate; }},
        {"face to face", 0, 0, "face_to_face",
         [](const AppPreferences& p) { return p.default_session_mode == SessionMode::FaceToFace; }},
        {"automatic clears the microphone", 2, 0, "", [](const AppPreferences& p) { return !p.input_device; }},
        {"a microphone by name", 2, 0, "USB Mic", [](const AppPreferences& p) { return p.input_device == "USB Mic"; }},
        {"engine as chosen", 4, 2, "fluidaudio",
         [](const AppPreferences& p) { return p.diarizer_engine == "fluidaudio"; }},
    };
    // Each case starts from values that differ from both the chosen and the fallback result.
    // "loud" must turn 3.0 into 1.0 and "-5" must turn 1000 into 1500, so a write that was simply
    // ignored would fail.
    for (const auto& c : cases) {
        set([](AppPreferences& p) {
            p.tts_amp = 3.0f;
            p.silence_ms = 1000;
            p.speaker_sensitivity = SpeakerSensitivity::Conservative;
            p.default_session_mode = SessionMode::RecordOnly;
            p.input_device = "Old Mic";
        });
        // Read after the set-up, so only the row's own write counts. One save is expected for a
        // code that falls back, too.
        const int saves = m_saves;
        dropdown(c.group, c.index).write(c.code);
        EXPECT_TRUE(c.stored(m_prefs->prefs())) << c.name;
        EXPECT_EQ(m_saves, saves + 1) << c.name;
    }
}

TEST_F(AudioPageTest, MicrophonesFollowAutomaticWithTheDefaultTagged) {
    EXPECT_EQ(dropdown(2, 0).options, (std::vector<SettingOption>{{"", "Automatic (recommended)"}}));
    // The name serves as both code and label, and the middle field shows up in neither. The
    // default device gets its suffix on the label only, so the stored code stays "USB Mic".
    const std::vector<DeviceListing> mics{{"Built-in Mic", "a", false}, {"USB Mic", "b", true}};
    EXPECT_EQ(dropdown(2, 0, mics).options, (std::vector<SettingOption>{{"", "Automatic (recommended)"},
                                                                        {"Built-in Mic", "Built-in Mic"},
                                                                        {"USB Mic", "USB Mic · system default"}}));
}

TEST_F(AudioPageTest, SwitchesWriteTheirFlags) {
    auto built = page();
    std::get<settings::SwitchItem>(built.groups[1].items[0]).write(false);
    std::get<settings::SwitchItem>(built.groups[1].items[1]).write(false);
    EXPECT_FALSE(m_prefs->prefs().sim_peer);
    EXPECT_FALSE(m_prefs->prefs().sim_self);
    // Read from a new page, which shows that the write reached the store and not just the model it
    // was called on.
    EXPECT_FALSE(std::get<settings::SwitchItem>(page().groups[1].items[0]).value);
}

}  // namespace
}  // namespace halvet::test
