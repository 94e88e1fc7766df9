#pragma once

#include "LibraryTestSupport.h"
#include "library/BrowserPanel.h"
#include "support/ComponentSnapshot.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace mv::test
{

constexpr juce::int64 kMillisPerMinute = 60 * 1000;
constexpr juce::int64 kMillisPerHour = 60 * kMillisPerMinute;

// A browser panel on a library kept in a temporary folder, laid out at the size it has in the
// main window at its reference size.
struct BrowserFixture : LibraryFixture
{
    static constexpr int kWidth = 1300;
    static constexpr int kHeight = 258;

    std::unique_ptr<TrackLibrary> library = make();
    std::unique_ptr<BrowserPanel> panel;

    // Builds the panel on what the library holds now.
    BrowserPanel& open(int width = kWidth, int height = kHeight)
    {
        library->rebuildView();
        panel = std::make_unique<BrowserPanel>(*library);
        panel->setSize(width, height);
        panel->setVisible(true);
        settle();
        return *panel;
    }

    ~BrowserFixture() { panel.reset(); }

    // Delivers what the framework posts (the header's sort report, listings, modal callbacks).
    static void settle(int millis = 20) { juce::MessageManager::getInstance()->runDispatchLoopUntil(millis); }

    void add(const juce::String& path, const juce::String& title, const juce::String& artist = {},
             double bpm = 0.0, double length = 0.0, MusicalKey key = {})
    {
        library->addTrack(makeTrack(path, title, artist, bpm, length, key));
    }

    juce::StringArray rowTitles() const
    {
        juce::StringArray titles;
        for (int row = 0; row < library->getView().size(); ++row)
            titles.add(library->getTrackAtRow(row)->title);
        return titles;
    }

    juce::StringArray selectedTitles() const
    {
        juce::StringArray titles;
        for (const auto& file : panel->getSelectedFiles())
            titles.add(library->findTrack(file)->title);
        return titles;
    }

    void selectRows(std::initializer_list<int> rows)
    {
        juce::SparseSet<int> set;
        for (auto row : rows)
            set.addRange({row, row + 1});
        panel->trackTable.setSelectedRows(set);
    }

    // Types into the search box; the box reports the change through the message loop.
    void type(const juce::String& text)
    {
        panel->searchBox.setText(text, true);
        settle();
    }

    int rowOf(const juce::String& title) const { return rowTitles().indexOf(title); }

    // Clicks a column header as the user would, then lets the table hear of it.
    void sortBy(int column, bool forwards)
    {
        panel->trackTable.getHeader().setSortColumnId(column, forwards);
        settle();
    }

    // One cell painted alone onto a transparent image.
    juce::Image paintCell(int row, int column, bool selected = false, int width = 120) const
    {
        juce::Image image(juce::Image::ARGB, width, BrowserPanel::kRowHeight, true);
        juce::Graphics g(image);
        panel->paintCell(g, row, column, width, BrowserPanel::kRowHeight, selected);
        return image;
    }
};

// The most opaque pixel's alpha: how strongly something was drawn.
inline int strongestAlpha(const juce::Image& image)
{
    int strongest = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            strongest = juce::jmax(strongest, (int)image.getPixelAt(x, y).getAlpha());
    return strongest;
}

// The colour of the most opaque pixel, unpremultiplied.
inline juce::Colour strongestColour(const juce::Image& image)
{
    juce::Colour strongest = juce::Colours::transparentBlack;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (image.getPixelAt(x, y).getAlpha() > strongest.getAlpha())
                strongest = image.getPixelAt(x, y);
    return strongest;
}

} // namespace mv::test

namespace juce
{
inline void PrintTo(const Colour& c, std::ostream* os)
{
    *os << c.toDisplayString(true).toStdString();
}
} // namespace juce
