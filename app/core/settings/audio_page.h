// The Audio page: the mode of new meetings, the interpreted directions, the microphone, the routing of the
// translated voice, its volume, the sentence pause, the speaker sensitivity and the diarizer engine. Rows read the
// live preferences; each field's mapping between its value and the dropdown's code is a pure function here.
//
//   PageModel page = settings::audio_page(store, microphones);   // microphones: read off the UI thread, by the view
//
// Thread rule: UI thread only.
#pragma once

#include "app/core/audio/coreaudio.h"
#include "app/core/settings/setting_rows.h"
#include "app/core/view_model/config_types.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvet::settings {

// "translate", "record_only", "presenter" (offered nowhere), "face_to_face"; any other code gives Translate.
std::string session_mode_code(SessionMode mode);
SessionMode session_mode_from_code(std::string_view code);

// The volume rounded half away from zero, at least 1 ("1", "2", "3" are offered); text that does not parse gives 1.0.
std::string tts_amp_code(float amp);
float tts_amp_from_code(std::string_view code);

// Milliseconds as decimal text; text that is not an unsigned 32-bit decimal gives 1500.
std::string silence_code(std::uint32_t silence_ms);
std::uint32_t silence_from_code(std::string_view code);

// "conservative", "balanced", "sensitive"; any other code gives Balanced.
std::string sensitivity_code(SpeakerSensitivity sensitivity);
SpeakerSensitivity sensitivity_from_code(std::string_view code);

// "fluidaudio" for a stored "fluid" or "fluidaudio" (exact case), "campplus" for anything else.
std::string diarizer_engine_code(std::string_view stored);

// The empty code follows the system default (the field absent); any other code is a microphone's name.
std::string input_device_code(const std::optional<std::string>& device);
std::optional<std::string> input_device_from_code(const std::string& code);

// "Automatic" first, then each microphone by name, the system default one labelled "{name} · system default".
std::vector<SettingOption> microphone_options(const std::vector<DeviceListing>& microphones);

PageModel audio_page(PreferencesStore& store, const std::vector<DeviceListing>& microphones);

}  // namespace halvet::settings
