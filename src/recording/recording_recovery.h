// The recovery of abandoned recordings: once per run, shortly after start-up,
// pass folders (".rec_...") that no take of this process opened are repaired
// (their WAV size fields written) and moved, under a readable name with a time
// stamp, into "Abandoned Recordings" inside the recordings folder.
//
// A folder is left alone while it belongs to a take of this process, and also
// when anything in it changed after this process started: another running
// instance may be recording there, and the next start recovers it anyway.
// Links are not followed: only real folders are collected and only regular
// files with a recorder header are rewritten.
//
// Threads: the "rec-recovery" thread, one of the core's short jobs, so that it
// ends before the active take folders it reads (shared with the recording
// commands) go; nothing else of the core reaches it.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "common/stoppable_thread.h"

namespace quiravo::recording {

// When this process started (as this library saw it at load time).
std::chrono::system_clock::time_point process_start_time();

// The first run "DDDD-DD-DD-DD-DD-DD" in `name`, if any.
std::optional<std::string> stamp_in_name(std::string_view name);

// Body of "rec-recovery". Folders with a change after `started` are skipped.
void recover_abandoned_recordings(const std::filesystem::path& recordings,
                                  std::chrono::system_clock::time_point started = process_start_time());

// Starts "rec-recovery" among `tasks`, whose join_all() waits for it; logs a
// warning when the thread cannot start.
void start_recovery_thread(TaskThreads& tasks, std::filesystem::path recordings);

}  // namespace quiravo::recording
