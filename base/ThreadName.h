#pragma once

#include <cstddef>

namespace mv
{

// Linux keeps at most this many bytes of a thread's name (without the terminating zero).
// pthread_setname_np, and with it the framework's Thread::setCurrentThreadName, refuses a longer
// one outright and leaves the thread with the name of the thread that made it.
constexpr std::size_t kMaxThreadNameBytes = 15;

// Names the calling thread as top -H, a debugger's thread list, a core dump and
// /proc/<pid>/task/*/comm show it. A name longer than the system keeps is cut to fit, at a
// character boundary, rather than refused. Allocates nothing and never waits, so the audio thread
// may call it.
void nameCurrentThread(const char* name) noexcept;

} // namespace mv
