#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

namespace mv
{

// Keeps a component's keyboard shortcuts answering whatever inside it was clicked last. A click
// leaves the keyboard focus where it landed only when the clicked thing types (a text box) or has
// keys of its own (a list, a tree, registered here); anywhere else the owner takes the focus
// back, so a clicked button keeps no focus for Return to press it again. A registered widget
// hands every key to the shortcuts first and keeps only what they leave (Up, Down, Delete).
// A text box keeps every key it uses: typing never plays a deck. Message thread only.
class ShortcutFocus : private juce::MouseListener, private juce::KeyListener
{
public:
    // `handleShortcut` returns true when it used the key.
    ShortcutFocus(juce::Component& owner, std::function<bool(const juce::KeyPress&)> handleShortcut);
    ~ShortcutFocus() override;

    // A widget that keeps the focus a click gives it; the shortcuts see its keys first, also
    // where a part of it holds the focus (a tree's scrolling viewport).
    void addWidget(juce::Component& widget);

    // A drag that began in the owner, from its drag-and-drop container. The drag's image window
    // takes the keyboard focus while it shows (so that Escape cancels the drag) and, when it goes,
    // leaves it to the window system; without a window manager nothing hands it back to the
    // owner's window and the shortcuts would stay deaf until the next click. A drag begins with a
    // click in the owner, so its end gives the owner the focus as a click does.
    void dragStarted();
    void dragEnded();

private:
    void mouseDown(const juce::MouseEvent& event) override;
    bool keyPressed(const juce::KeyPress& key, juce::Component* originatingComponent) override;

    // The click landed in the component that holds the focus now, and that one keeps it.
    bool keepsFocusAfterClickOn(const juce::Component& focused, const juce::Component& clicked) const;

    juce::Component& owner;
    std::function<bool(const juce::KeyPress&)> handleShortcut;
    std::vector<juce::Component::SafePointer<juce::Component>> widgets;
    // The drag's image window holds the focus that the owner had.
    bool focusTakenByDrag = false;

    JUCE_DECLARE_NON_COPYABLE(ShortcutFocus)
};

} // namespace mv
