// Threads with names. Linux keeps at most 15 bytes of a thread's name, so the
// system gets the first 15 bytes (cut back to a whole UTF-8 character) and the
// full name is logged at debug level when the thread starts. An exception that
// escapes the body is caught at the top of the thread and logged as an error
// (target "quiravo::common::thread"), never terminating the process.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <thread>

namespace quiravo {

// Starts `body` on a new thread named `name`. Join or detach the result as with
// any std::thread.
std::thread spawn_named(std::string name, std::function<void()> body);

// Lowers the calling thread's scheduling priority by `steps` nice steps (the
// rest of the process keeps its own). A thread cannot raise its priority again
// without privileges, nor can the threads it starts: only short-lived threads
// that start none call this. False when the system refused.
bool lower_current_thread_priority(int steps);

// Runs `work` on a short-lived thread named `name`, `steps` nice steps below
// the caller, and waits for it; in place when no thread can be started. For
// heavy preparation that other processes' work should come before when the
// machine is busy (the web view's processes while the window starts), on
// callers that must keep their own priority for the threads they start later.
void run_at_lowered_priority(std::string name, int steps, const std::function<void()>& work);

// The calling thread's nice value.
int current_thread_nice();

// Names the calling thread (first 15 bytes, see above).
void set_current_thread_name(std::string_view name);

// The calling thread's name as the system holds it ("" when it cannot be read).
std::string current_thread_name();

// The name as the system will keep it: at most 15 bytes, ending on a whole character.
std::string system_thread_name(std::string_view name);

}  // namespace quiravo
