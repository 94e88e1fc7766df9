// The framework's message thread and desktop, with a temporary home folder, for every test of
// this program: the browser's components need the desktop, and nothing here may read or write
// the user's real library or analysis cache (the data folder follows XDG_CONFIG_HOME, the
// framework's own lookups follow HOME, and the environment redirects both). Scans post their
// results to this thread.

#include "support/GuiTestEnvironment.h"

namespace
{
[[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment(new mv::test::GuiEnvironment);
} // namespace
