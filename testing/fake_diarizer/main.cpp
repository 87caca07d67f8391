// halvet-fake-diarizer: a diarizer child for tests, run by the script file named in HALVET_FAKE_DIARIZER_SCRIPT.
// One command per line, run in order; at the end of the script the program exits 0.
//
//   argv <file>       writes its arguments (after the program), one per line, and then "pid=<pid>"
//   stderr <text>     writes <text> and a line feed to standard error
//   read <n>          reads until <n> input bytes were read in all, or the input ends
//   drain             reads until the input ends
//   input <file>      writes every input byte read so far
//   profiles          writes "[]" to the path after "--profiles-out"
//   profiles-from <f> writes the contents of <f> to the path after "--profiles-out"
//   exit <code>       exits with <code>
//   signal <number>   ends itself with that signal
//   hang              never exits by itself, whatever happens to its input
//   stamps <n>        reads <n>-byte frames until the input ends; each starts with a CLOCK_MONOTONIC time in ns
//                     (8 bytes, little-endian), and "lag_ns=<now - that time>" goes to standard error per frame
//
// Files are written beside their target and renamed over it, so a reader never sees half a file.
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <time.h>
#include <unistd.h>

namespace {

bool write_file(const std::string& path, const std::string& contents) {
    const std::string temporary = path + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << contents;
        if (!out) {
            return false;
        }
    }
    return std::rename(temporary.c_str(), path.c_str()) == 0;
}

// Returns false once the input has ended.
bool read_until(std::string& input, std::size_t total) {
    char buffer[4096];
    while (input.size() < total) {
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return false;
        }
        input.append(buffer, static_cast<std::size_t>(got));
    }
    return true;
}

std::uint64_t monotonic_ns() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000u + static_cast<std::uint64_t>(now.tv_nsec);
}

// Reports how long after its stamp each frame arrived.
void report_stamps(std::string& input, std::size_t frame_bytes) {
    std::size_t done = input.size();
    while (read_until(input, done + frame_bytes)) {
        const std::uint64_t arrived = monotonic_ns();
        std::uint64_t stamp = 0;
        for (int i = 7; i >= 0; --i) {
            stamp = (stamp << 8) | static_cast<unsigned char>(input[done + static_cast<std::size_t>(i)]);
        }
        std::fprintf(stderr, "lag_ns=%llu\n", static_cast<unsigned long long>(arrived - stamp));
        std::fflush(stderr);
        done += frame_bytes;
    }
}

[[noreturn]] void fail(const std::string& why) {
    std::fprintf(stderr, "fake diarizer: %s\n", why.c_str());
    std::exit(99);
}

}  // namespace

int main(int argc, char** argv) {
    const char* script_path = std::getenv("HALVET_FAKE_DIARIZER_SCRIPT");
    if (script_path == nullptr) {
        fail("HALVET_FAKE_DIARIZER_SCRIPT is not set");
    }
    std::ifstream script(script_path);
    if (!script) {
        fail(std::string("cannot open ") + script_path);
    }
    const std::vector<std::string> args(argv + 1, argv + argc);
    std::string input;
    std::string line;
    while (std::getline(script, line)) {
        const std::size_t space = line.find(' ');
        const std::string command = line.substr(0, space);
        const std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
        if (command.empty()) {
            continue;
        }
        if (command == "argv") {
            std::string text;
            for (const auto& arg : args) {
                text += arg + "\n";
            }
            text += "pid=" + std::to_string(::getpid()) + "\n";
            if (!write_file(rest, text)) {
                fail("cannot write " + rest);
            }
        } else if (command == "stderr") {
            const std::string text = rest + "\n";
            std::fwrite(text.data(), 1, text.size(), stderr);
            std::fflush(stderr);
        } else if (command == "read") {
            read_until(input, std::stoul(rest));
        } else if (command == "drain") {
            read_until(input, static_cast<std::size_t>(-1));
        } else if (command == "input") {
            if (!write_file(rest, input)) {
                fail("cannot write " + rest);
            }
        } else if (command == "profiles" || command == "profiles-from") {
            std::string path;
            for (std::size_t i = 0; i + 1 < args.size(); ++i) {
                if (args[i] == "--profiles-out") {
                    path = args[i + 1];
                }
            }
            std::string profiles = "[]";
            if (command == "profiles-from") {
                std::ifstream source(rest, std::ios::binary);
                std::ostringstream contents;
                contents << source.rdbuf();
                profiles = contents.str();
            }
            if (path.empty() || !write_file(path, profiles)) {
                fail("cannot write the profiles");
            }
        } else if (command == "exit") {
            return std::stoi(rest);
        } else if (command == "signal") {
            std::signal(std::stoi(rest), SIG_DFL);
            std::raise(std::stoi(rest));
        } else if (command == "stamps") {
            report_stamps(input, std::stoul(rest));
        } else if (command == "hang") {
            while (true) {
                ::pause();
            }
        } else {
            fail("unknown command " + command);
        }
    }
    return 0;
}
