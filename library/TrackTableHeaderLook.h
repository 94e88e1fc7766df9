#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace mv
{

// Draws the track table's column headers on the dark theme. The framework's own header column
// draws its sort arrow in a fixed near-black, which vanishes on a dark header; this one draws it in
// the header's text colour. Everything else is the framework's drawing with the header's colours.
class TrackTableHeaderLook : public juce::LookAndFeel_V4
{
public:
    void drawTableHeaderColumn(juce::Graphics& g, juce::TableHeaderComponent& header,
                               const juce::String& columnName, int columnId, int width, int height,
                               bool isMouseOver, bool isMouseDown, int columnFlags) override;
};

} // namespace mv
