#include "RefusedThreads.h"

#include <atomic>
#include <cerrno>
#include <dlfcn.h>
#include <pthread.h>

namespace
{
std::atomic<int> refusing{0};
std::atomic<int> refused{0};

using CreateThread = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
} // namespace

// Ahead of the C library's (and of the sanitizers' wrapper, which comes next): the standard
// library's threads and the framework's both start here.
extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*),
                              void* argument)
{
    if (refusing.load() > 0)
    {
        ++refused;
        return EAGAIN;
    }

    static const auto next = reinterpret_cast<CreateThread>(::dlsym(RTLD_NEXT, "pthread_create"));
    return next(thread, attributes, start, argument);
}

namespace mv::test
{

RefusedThreads::RefusedThreads() : refusalsBefore(refused.load())
{
    ++refusing;
}

RefusedThreads::~RefusedThreads()
{
    --refusing;
}

int RefusedThreads::refusals() const
{
    return refused.load() - refusalsBefore;
}

} // namespace mv::test
