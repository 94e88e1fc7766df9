/*
 * Renders the component's whole local bounds into an image at the given scale.
 */
#include "support/ComponentSnapshot.h"

namespace mv::test
{

juce::Image snapshot(juce::Component& component, float scale)
{
    return component.createComponentSnapshot(component.getLocalBounds(), true, scale);
}

} // namespace mv::test
