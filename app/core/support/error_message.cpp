/*
 * Turns a raw error into a banner text by searching its lower-cased form for known phrases. The
 * first table is tried, then the slow-audio case, then the second table, and the first hit
 * decides. Text that matches nothing is returned raw, shortened if long.
 */
#include "app/core/support/error_message.h"

#include "app/core/support/error_tail.h"
#include "base/text.h"

#include <fmt/format.h>

#include <array>
#include <initializer_list>

namespace halvet::support {

namespace {

// Needles must be written in lower case, because they are searched for in lower-cased text.
struct Rule {
    std::initializer_list<std::string_view> needles;
    std::string_view message;
};

// Tested in order on the lower-cased text; the first that matches wins.
const std::array<Rule, 6> kBeforeAudioSlow = {{
    {{"peer closed", "close_notify", "connection reset"}, "服务端关闭了连接 — 可点「重连」继续"},
    {{"openai_api_key"}, "尚未配置 OpenAI API Key — 请在设置中保存"},
    {{"no output device matching", "install blackhole"},
     "未检测到 BlackHole 2ch 输出设备 — 请先在设置里安装 BlackHole"},
    {{"no input device"}, "未检测到输入设备（麦克风）— 请检查系统输入设置"},
    {{"api key cannot be empty"}, "API Key 不能为空"},
    {{"api key is not configured", "api key not configured"}, "尚未配置 OpenAI API Key"},
}};

// These come last because "connection" is so broad: "Connection reset" has to meet its own rule in
// the first table, and a slow-audio error that mentions a connection has to keep its own message.
const std::array<Rule, 2> kAfterAudioSlow = {{
    {{"source transcript stalled"}, "原文转写暂停更新（译文仍在继续）— 这段时间的原文气泡可能缺失"},
    {{"network", "connection"}, "网络连接失败 — 请检查网络后重试"},
}};

bool contains_any(std::string_view text, std::initializer_list<std::string_view> needles) {
    for (std::string_view needle : needles) {
        if (text.find(needle) != std::string_view::npos) {
            return true;
        }
    }
    return false;
}

}  // namespace

std::string humanize_error(std::string_view raw) {
    const std::string lower = text::to_lower(raw);
    for (const Rule& rule : kBeforeAudioSlow) {
        if (contains_any(lower, rule.needles)) {
            return std::string(rule.message);
        }
    }
    // The provider's code is matched as sent; the words in any case.
    if (raw.find("45000014") != std::string_view::npos ||
        contains_any(lower, {"audiosendlow", "audio sending too slow"})) {
        return fmt::format(
            "音频推送跟不上实时节奏，语音服务结束了本次连接（45000014）{} — 如果感觉字幕/译文落后太多，可点「重连」",
            bracket_tail(raw));
    }
    for (const Rule& rule : kAfterAudioSlow) {
        if (contains_any(lower, rule.needles)) {
            return std::string(rule.message);
        }
    }
    // Length is counted in code points, so the cut cannot split a multi-byte character; 161
    // characters become 160 plus "…".
    if (text::code_point_count(raw) <= kRawErrorMaxChars) {
        return std::string(raw);
    }
    return std::string(text::slice_code_points(raw, 0, kRawErrorMaxChars)) + "…";
}

}  // namespace halvet::support
