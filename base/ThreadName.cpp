#include "base/ThreadName.h"

#include <cstring>
#include <sys/prctl.h>

namespace mv
{

namespace
{
// The bytes of the name that the system keeps.
std::size_t fittedLength(const char* name) noexcept
{
    auto length = ::strnlen(name, kMaxThreadNameBytes + 1);
    if (length <= kMaxThreadNameBytes)
        return length;

    // Back up over the continuation bytes (10xxxxxx) of a character the cut would split.
    length = kMaxThreadNameBytes;
    while (length > 0 && ((unsigned char)name[length] & 0xc0) == 0x80)
        --length;
    return length;
}
} // namespace

void nameCurrentThread(const char* name) noexcept
{
    if (name == nullptr)
        return;

    char fitted[kMaxThreadNameBytes + 1] = {};
    std::memcpy(fitted, name, fittedLength(name));

    // The calling thread's own name: a system call, where naming another thread writes a file.
    ::prctl(PR_SET_NAME, fitted, 0, 0, 0);
}

} // namespace mv
