/*
 * Walks a component's parent chain and returns the first ancestor that implements FullScreenHost,
 * or nullptr when none does.
 */
#include "app/FullScreenHost.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace mv
{

FullScreenHost* FullScreenHost::findFor(const juce::Component& component)
{
    for (auto* ancestor = component.getParentComponent(); ancestor != nullptr;
         ancestor = ancestor->getParentComponent())
        if (auto* host = dynamic_cast<FullScreenHost*>(ancestor))
            return host;

    return nullptr;
}

} // namespace mv
