// The framework's message thread and desktop, with a temporary home folder, for every test of
// this program; each test runs in a process of its own under CTest.

#include "support/GuiTestEnvironment.h"

namespace
{
[[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment(new mv::test::GuiEnvironment);
} // namespace
