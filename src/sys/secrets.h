// Keeping passwords that the process holds out of core files and away from other processes.
#pragma once

namespace platform {

/// Makes this process unable to dump core (PR_SET_DUMPABLE 0: no core file, no ptrace and no
/// /proc/<pid>/mem of the same user) and sets its core limit to 0, which the programs it starts
/// inherit; as sudo and ssh-agent do. main calls it first in every run, for nearly every run
/// reads bilgiler.yml or asks a password. False when either call failed (the process goes on:
/// nothing better can be done).
bool guardSecrets();

}  // namespace platform
