// The framework's message thread and desktop for every test of this program; each test runs
// in a process of its own under CTest.

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <dlfcn.h>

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

class GuiEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        ignoreXErrors();
        initialiser = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
    }

    void TearDown() override { initialiser.reset(); }

private:
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> initialiser;
};

[[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment(new GuiEnvironment);

} // namespace
