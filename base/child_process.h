// Starts programs from an argument vector (never through a shell): standard output on /dev/null, standard input
// and standard error on /dev/null or on the caller's descriptors, SIGPIPE back at its default in the child.
//
//   auto run = process::run_process({"pactl", "unload-module", "12"});
//   if (!run) return err(run.error());                 // "spawn pactl: No such file or directory"
//   if (run->exit_code != 0) return err(run->stderr_text);
//
//   auto child = process::spawn_piped({"/usr/bin/halvet-diarizer", "--sample-rate", "24000"});
//   fd::write_all(child->stdin_write.get(), pcm);      // closing stdin_write ends the child's input
//   // read child->stderr_read; the caller reaps child->pid
//
// Every descriptor made here is close-on-exec, so a pipe end never leaks into another child: a stdin write end held
// by a second child would keep the first from ever seeing the end of its input.
//
// Thread-safe (each call has its own child and pipes).
#pragma once

#include "base/fd.h"
#include "base/result.h"

#include <expected>
#include <string>
#include <vector>

#include <sys/types.h>

namespace halvet::process {

struct ProcessOutput {
    int exit_code = 0;  // 128 + signal for a child ended by a signal
    std::string stderr_text;
};

// Where the child's standard input and error come from; -1 is /dev/null. The descriptors stay the caller's.
struct ChildStdio {
    int stdin_fd = -1;
    int stderr_fd = -1;
};

// Starts the program; the error is the errno of the failed start. The caller reaps the child.
Expected<pid_t, int> start(const std::vector<std::string>& argv, ChildStdio stdio);

// start() with standard input on /dev/null. Error: "spawn {program}: {cause}".
Result<pid_t> spawn_process(const std::vector<std::string>& argv, int stderr_fd = -1);

// A child whose standard input and standard error are pipes held by the caller.
struct PipedChild {
    pid_t pid = 0;
    fd::UniqueFd stdin_write;
    fd::UniqueFd stderr_read;
};

// Error: the cause alone ("No such file or directory"), for callers that word their own message.
Result<PipedChild> spawn_piped(const std::vector<std::string>& argv);

// Runs the program to its end and collects its standard error.
Result<ProcessOutput> run_process(const std::vector<std::string>& argv);

}  // namespace halvet::process
