// Runs a program from an argument vector (never through a shell) and collects its exit status and standard error.
//
//   auto run = linux_audio::run_process({"pactl", "unload-module", "12"});
//   if (!run) return err(run.error());                 // "spawn pactl: No such file or directory"
//   if (run->exit_code != 0) return err(run->stderr_text);
//
// Thread-safe (each call has its own child and pipe).
#pragma once

#include "base/result.h"

#include <string>
#include <vector>

#include <sys/types.h>

namespace halvet::platform::linux_audio {

struct ProcessOutput {
    int exit_code = 0;  // 128 + signal for a child ended by a signal
    std::string stderr_text;
};

Result<ProcessOutput> run_process(const std::vector<std::string>& argv);

// Starts a program with standard input and output on /dev/null, standard error on `stderr_fd` (-1: /dev/null too)
// and SIGPIPE at its default; the caller reaps it.
Result<pid_t> spawn_process(const std::vector<std::string>& argv, int stderr_fd = -1);

}  // namespace halvet::platform::linux_audio
