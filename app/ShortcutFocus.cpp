#include "app/ShortcutFocus.h"

#include <utility>

namespace mv
{

ShortcutFocus::ShortcutFocus(juce::Component& ownerComponent,
                             std::function<bool(const juce::KeyPress&)> shortcutHandler)
    : owner(ownerComponent), handleShortcut(std::move(shortcutHandler))
{
    owner.addMouseListener(this, true);
}

ShortcutFocus::~ShortcutFocus()
{
    owner.removeMouseListener(this);

    for (auto& widget : widgets)
        if (auto* component = widget.getComponent())
            component->removeKeyListener(this);
}

void ShortcutFocus::addWidget(juce::Component& widget)
{
    // Keys go to whatever part holds the focus, and a part may not ask the widget's listeners (a
    // tree's viewport hands them straight to the tree): every part that can hold it listens.
    std::vector<juce::Component*> parts{&widget};
    for (size_t i = 0; i < parts.size(); ++i)
        for (auto* child : parts[i]->getChildren())
            parts.push_back(child);

    for (auto* part : parts)
    {
        if (part != &widget && !part->getWantsKeyboardFocus())
            continue;

        part->addKeyListener(this);
        widgets.emplace_back(part);
    }
}

void ShortcutFocus::dragStarted()
{
    // The image window has taken the focus already, when it shows at all.
    auto* focused = juce::Component::getCurrentlyFocusedComponent();
    focusTakenByDrag = focused != nullptr && focused != &owner && !owner.isParentOf(focused);
}

void ShortcutFocus::dragEnded()
{
    // Hidden, the image window has given the focus away to no one; one that holds it now has been
    // given it since, and keeps it.
    if (std::exchange(focusTakenByDrag, false) && owner.isShowing() &&
        juce::Component::getCurrentlyFocusedComponent() == nullptr)
        owner.grabKeyboardFocus();
}

void ShortcutFocus::mouseDown(const juce::MouseEvent& event)
{
    // The framework has moved the focus for this click already.
    auto* focused = juce::Component::getCurrentlyFocusedComponent();
    if (focused == &owner || !owner.isShowing() || event.eventComponent == nullptr)
        return;

    if (focused != nullptr &&
        (!owner.isParentOf(focused) || keepsFocusAfterClickOn(*focused, *event.eventComponent)))
        return;

    owner.grabKeyboardFocus();
}

bool ShortcutFocus::keepsFocusAfterClickOn(const juce::Component& focused,
                                           const juce::Component& clicked) const
{
    const auto contains = [](const juce::Component& outer, const juce::Component& inner)
    { return &outer == &inner || outer.isParentOf(&inner); };

    if (dynamic_cast<const juce::TextEditor*>(&focused) != nullptr)
        return contains(focused, clicked);

    for (auto& widget : widgets)
        if (auto* component = widget.getComponent())
            if (contains(*component, focused) && contains(*component, clicked))
                return true;

    return false;
}

bool ShortcutFocus::keyPressed(const juce::KeyPress& key, juce::Component*)
{
    return handleShortcut != nullptr && handleShortcut(key);
}

} // namespace mv
