// The text model's answer to a live beat as a careful model gives it, for the developer tool's loopback model: a
// split where a speaker, heard before under the same label, says who they are ("I am Carol", "my name is Carol"),
// so that a voice the diarizer cannot tell from another's still becomes a speaker of its own.
//
//   if (beat_answers::is_beat(request_body)) reply(beat_answers::answer(request_body, "Sales grew."));
//
// Thread rule: pure functions.
#pragma once

#include <string>
#include <string_view>

namespace halvet::testing::beat_answers {

// True when the request (the model request's JSON body) asks for a beat: its answer has splits.
bool is_beat(std::string_view request);

// The beat's answer object with `gist`: a split for each transcript line "[seq] label: text" that introduces a
// person by name while an earlier line carries the same label; none besides.
std::string answer(std::string_view request, std::string_view gist);

}  // namespace halvet::testing::beat_answers
