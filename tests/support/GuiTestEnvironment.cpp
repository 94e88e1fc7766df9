#include "support/GuiTestEnvironment.h"

#include <cstdlib>
#include <dlfcn.h>

namespace mv::test
{

namespace
{
// Without a window manager (Xvfb) some window properties the framework sets fail with BadAtom.
// The application's own start-up installs the framework's handler, which only logs; a test has
// no application object, so Xlib's default handler would end the process. Install one that
// ignores the error, as the application does.
void ignoreXErrors()
{
    using ErrorHandler = int (*)(void*, void*);
    using SetErrorHandler = ErrorHandler (*)(ErrorHandler);

    if (auto* xlib = dlopen("libX11.so.6", RTLD_LAZY | RTLD_GLOBAL))
        if (auto setHandler = reinterpret_cast<SetErrorHandler>(dlsym(xlib, "XSetErrorHandler")))
            setHandler([](void*, void*) { return 0; });
}
} // namespace

void GuiEnvironment::SetUp()
{
    home = std::make_unique<TempFolder>();
    const auto path = home->getFolder().getFullPathName();
    ::setenv("HOME", path.toRawUTF8(), 1);
    ::setenv("XDG_CONFIG_HOME", (path + "/.config").toRawUTF8(), 1);

    ignoreXErrors();
    initialiser = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
}

void GuiEnvironment::TearDown()
{
    initialiser.reset();
    home.reset();
}

} // namespace mv::test
