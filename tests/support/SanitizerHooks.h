#pragma once

#include <cstddef>

// Whether this build runs under the address sanitizer, whose allocator lets tests watch every
// allocation (malloc as well as operator new) through hooks.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MV_TEST_ADDRESS_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) && !defined(MV_TEST_ADDRESS_SANITIZER)
#define MV_TEST_ADDRESS_SANITIZER 1
#endif

#if MV_TEST_ADDRESS_SANITIZER
// The sanitizer calls the hooks from inside its allocator, where nothing may allocate. Up to five
// pairs may be installed in one program.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*mallocHook)(const volatile void*,
                                                                            std::size_t),
                                                         void (*freeHook)(const volatile void*));
extern "C" std::size_t __sanitizer_get_allocated_size(const volatile void*);
#endif
