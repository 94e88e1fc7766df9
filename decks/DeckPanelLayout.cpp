// The deck panel's layout, background painting and its two drop targets (files from the desktop
// and rows dragged out of the browser's table).

#include "decks/DeckPanel.h"

#include "analysis/TrackFormats.h"
#include "decks/PanelBackground.h"
#include "decks/Theme.h"

namespace mv
{

namespace
{
constexpr int kMargin = 8;

constexpr int kHeaderHeight = 18;
constexpr int kDeckLabelWidth = 62;
constexpr int kGridButtonWidth = 46;
constexpr int kTapButtonWidth = 38;
constexpr int kNudgeButtonWidth = 24;
constexpr int kHeaderGap = 4;

constexpr int kTempoColumnWidth = 52;
constexpr int kRangeButtonHeight = 18;
constexpr int kPitchLabelHeight = 14;
constexpr int kTempoColumnGap = 8;

constexpr int kInfoHeight = 46;
constexpr int kInfoInsetX = 8;
constexpr int kInfoInsetY = 5;
constexpr int kInfoLineHeight = 16;
constexpr int kTimeLabelWidth = 96;
constexpr int kKeyLabelWidth = 84;

constexpr int kTransportGap = 6;
constexpr int kTransportHeight = 34;
constexpr int kTransportUnits = 8;

constexpr int kJumpRowHeight = 26;
constexpr int kJumpUnits = 5;

constexpr int kPadsGap = 4;
constexpr int kMinPadSide = 28;
constexpr int kMaxPadSide = 58;
constexpr int kPadWidthMargin = 6;
constexpr int kPadRowGap = 4;
constexpr int kPadInset = 3;

constexpr int kLoopRowGap = 3;
constexpr int kLoopRowHeight = 22;
constexpr int kLoopStepButtonWidth = 18;
constexpr int kLoopActiveWidth = 52;
constexpr int kLoopOutWidth = 32;
constexpr int kLoopInWidth = 30;
constexpr int kMinAutoLoopWidth = 16;

constexpr int kFxGap = 10;
constexpr int kFxHeight = 56;
constexpr int kFxButtonWidth = 44;
constexpr int kFxButtonInsetY = 16;
constexpr int kFxLabelHeight = 12;

// When the panel is too low for the effects row under the pads, the effects sit beside the pads:
// the FX switch in a strip on top, the knobs under it, each knob at least this wide so that its
// caption stays readable.
constexpr int kBesideFxGap = 8;
constexpr int kBesideFxButtonHeight = 20;
constexpr int kBesideMinKnobWidth = 34;

const juce::Colour kInfoStripColour{0xff04070a};
constexpr float kInfoCorner = 4.0f;
constexpr juce::uint8 kDragTintAlpha = 26;
constexpr juce::uint8 kInfoOutlineAlpha = 153;
constexpr juce::uint8 kInfoHighlightAlpha = 13;

// The pad side that two pad rows and their gap fit into `height`.
int padSideForHeight(int height)
{
    return (height - kPadRowGap) / 2;
}

int padBlockHeight(int side)
{
    return 2 * side + kPadRowGap;
}
} // namespace

bool isSupportedAudioFile(const juce::String& path)
{
    // The extension starts at the last dot of the file name; a dot in a folder name does not count.
    const int dot = path.lastIndexOfChar('.');

    if (dot < 0 || dot < path.lastIndexOfChar(juce::File::getSeparatorChar()))
        return false;

    const auto extension = path.substring(dot + 1);

    for (const auto* supported : kTrackFileExtensions)
        if (extension.equalsIgnoreCase(supported))
            return true;

    return false;
}

void DeckPanel::resized()
{
    auto body = getLocalBounds().reduced(kMargin);

    auto header = body.removeFromTop(kHeaderHeight);
    deckLabel.setBounds(header.removeFromLeft(kDeckLabelWidth));
    gridButton.setBounds(header.removeFromRight(kGridButtonWidth).reduced(1));
    tapButton.setBounds(header.removeFromRight(kTapButtonWidth).reduced(1));
    nudgeForwardButton.setBounds(header.removeFromRight(kNudgeButtonWidth).reduced(1));
    nudgeBackButton.setBounds(header.removeFromRight(kNudgeButtonWidth).reduced(1));
    body.removeFromTop(kHeaderGap);

    auto column =
        tempoColumnLeft ? body.removeFromLeft(kTempoColumnWidth) : body.removeFromRight(kTempoColumnWidth);
    rangeButton.setBounds(column.removeFromTop(kRangeButtonHeight).reduced(2, 1));
    pitchLabel.setBounds(column.removeFromBottom(kPitchLabelHeight));
    tempoFader.setBounds(column.reduced(4, 2));

    if (tempoColumnLeft)
        body.removeFromLeft(kTempoColumnGap);
    else
        body.removeFromRight(kTempoColumnGap);

    const auto info = body.removeFromTop(kInfoHeight);
    infoArea = info.toFloat();
    auto inner = juce::Rectangle<int>(info.getX() + kInfoInsetX, info.getY() + kInfoInsetY,
                                      juce::jmax(info.getWidth() - 2 * kInfoInsetX, 0),
                                      juce::jmax(info.getHeight() - 2 * kInfoInsetY, 0));
    auto firstLine = inner.removeFromTop(kInfoLineHeight);
    timeLabel.setBounds(firstLine.removeFromRight(kTimeLabelWidth));
    titleLabel.setBounds(firstLine);
    keyLabel.setBounds(inner.removeFromRight(kKeyLabelWidth));
    bpmLabel.setBounds(inner);

    body.removeFromTop(kTransportGap);
    auto transport = body.removeFromTop(kTransportHeight);
    const int transportUnit = body.getWidth() / kTransportUnits;
    loadButton.setBounds(transport.removeFromLeft(transportUnit).reduced(2, 1));
    playButton.setBounds(transport.removeFromLeft(2 * transportUnit).reduced(2, 1));

    for (auto* b : {&cueButton, &cuePlayButton, &syncButton, &masterButton})
        b->setBounds(transport.removeFromLeft(transportUnit).reduced(2, 1));

    keyLockButton.setBounds(transport.reduced(2, 1));

    auto jumpRow = body.removeFromTop(kJumpRowHeight);
    const int jumpUnit = body.getWidth() / kJumpUnits;
    exitLoopButton.setBounds(jumpRow.removeFromLeft(jumpUnit).reduced(2, 2));

    for (auto& b : beatJumpButtons)
        b.setBounds(jumpRow.removeFromLeft(jumpUnit).reduced(2, 2));

    body.removeFromTop(kPadsGap);
    layOutPadsAndLowerRows(body);
}

void DeckPanel::layOutPadsAndLowerRows(juce::Rectangle<int> body)
{
    const auto placePads = [this](int left, int top, int side)
    {
        for (size_t i = 0; i < hotCueButtons.size(); ++i)
        {
            const int x = left + (int)i * side;
            hotCueButtons[i].setBounds(juce::Rectangle<int>(x, top, side, side).reduced(kPadInset));
            loopButtons[i].setBounds(
                juce::Rectangle<int>(x, top + side + kPadRowGap, side, side).reduced(kPadInset));
        }
    };

    const auto placeLoopSizeRow = [this](juce::Rectangle<int> row)
    {
        loopHalveButton.setBounds(row.removeFromLeft(kLoopStepButtonWidth).reduced(1));
        loopActiveButton.setBounds(row.removeFromRight(kLoopActiveWidth).reduced(1));
        loopOutButton.setBounds(row.removeFromRight(kLoopOutWidth).reduced(1));
        loopInButton.setBounds(row.removeFromRight(kLoopInWidth).reduced(1));
        loopDoubleButton.setBounds(row.removeFromRight(kLoopStepButtonWidth).reduced(1));

        // On a narrow panel the last sizes may get less room, or none.
        const int sizeWidth = juce::jmax(kMinAutoLoopWidth, row.getWidth() / kNumAutoLoopSizes);

        for (auto& b : autoLoopButtons)
            b.setBounds(row.removeFromLeft(sizeWidth).reduced(1));
    };

    const auto placeKnobs = [this](juce::Rectangle<int> area)
    {
        const int knobWidth = area.getWidth() / kNumEffects;

        for (size_t k = 0; k < fxKnobs.size(); ++k)
        {
            auto cell = area.removeFromLeft(knobWidth);
            fxLabels[k].setBounds(cell.removeFromBottom(kFxLabelHeight));
            fxKnobs[k].setBounds(cell);
        }
    };

    // Pads as large as the width allows, but no larger than the height left under them for the
    // loop-size and effects rows; when even the smallest pads leave too little height, the
    // effects move beside the pads. Whichever arrangement gives the larger pads is used, the
    // stacked one on a tie, so the pads never jump in size as the panel's height changes.
    const int widthSide = juce::jlimit(kMinPadSide, kMaxPadSide, body.getWidth() / 4 - kPadWidthMargin);
    const int stackedSide = juce::jmin(
        widthSide, padSideForHeight(body.getHeight() - (kLoopRowGap + kLoopRowHeight + kFxGap + kFxHeight)));
    const int besideSide = juce::jmax(
        0, juce::jmin(widthSide, padSideForHeight(body.getHeight() - (kLoopRowGap + kLoopRowHeight)),
                      (body.getWidth() - kBesideFxGap - kNumEffects * kBesideMinKnobWidth) / 4));

    if (stackedSide >= kMinPadSide && stackedSide >= besideSide)
    {
        const int side = stackedSide;
        const auto strip = body.removeFromTop(padBlockHeight(side));
        placePads(body.getX() + (body.getWidth() - 4 * side) / 2,
                  strip.getY() + (strip.getHeight() - padBlockHeight(side)) / 2, side);

        body.removeFromTop(kLoopRowGap);
        placeLoopSizeRow(body.removeFromTop(kLoopRowHeight));

        body.removeFromTop(kFxGap);
        auto fxArea = body.removeFromTop(kFxHeight);
        fxButton.setBounds(fxArea.removeFromLeft(kFxButtonWidth).reduced(2, kFxButtonInsetY));
        placeKnobs(fxArea);
        return;
    }

    const int side = besideSide;
    auto band = body.removeFromTop(padBlockHeight(side));
    placePads(band.getX(), band.getY(), side);
    band.removeFromLeft(4 * side + kBesideFxGap);
    fxButton.setBounds(
        band.removeFromTop(kBesideFxButtonHeight).removeFromLeft(kFxButtonWidth).reduced(2, 1));
    placeKnobs(band);

    body.removeFromTop(kLoopRowGap);
    placeLoopSizeRow(body.removeFromTop(kLoopRowHeight));
}

void DeckPanel::paint(juce::Graphics& g)
{
    const auto r = getPanelArea(getLocalBounds());
    fillPanelBackground(g, getLocalBounds());

    if (dragHover)
    {
        g.setColour(deckColour);
        g.drawRoundedRectangle(r.reduced(0.5f), kPanelCornerSize, 2.0f);
        g.setColour(deckColour.withAlpha(kDragTintAlpha));
        g.fillRoundedRectangle(r, kPanelCornerSize);
    }
    else
    {
        drawPanelOutline(g, getLocalBounds());
    }

    if (infoArea.getWidth() > 0.0f && infoArea.getHeight() > 0.0f)
    {
        g.setColour(kInfoStripColour);
        g.fillRoundedRectangle(infoArea, kInfoCorner);
        g.setColour(Theme::black.withAlpha(kInfoOutlineAlpha));
        g.drawRoundedRectangle(infoArea.reduced(0.5f), kInfoCorner, 1.0f);

        const float left = infoArea.getX() + 3.0f;
        const float right = infoArea.getRight() - 3.0f;

        if (right > left)
        {
            const float y = (float)((int)infoArea.getY() + 1);
            g.setColour(Theme::white.withAlpha(kInfoHighlightAlpha));
            g.drawLine(left, y, right, y, 1.0f);
        }
    }
}

void DeckPanel::setDragHover(bool hover)
{
    if (dragHover == hover)
        return;

    dragHover = hover;
    repaint();
}

bool DeckPanel::isInterestedInFileDrag(const juce::StringArray& files)
{
    // Only the first file of a drop is loaded, so only it is looked at.
    return !files.isEmpty() && isSupportedAudioFile(files[0]);
}

void DeckPanel::fileDragEnter(const juce::StringArray&, int, int)
{
    setDragHover(true);
}

void DeckPanel::fileDragExit(const juce::StringArray&)
{
    setDragHover(false);
}

void DeckPanel::filesDropped(const juce::StringArray& files, int, int)
{
    setDragHover(false);

    // A missing file still goes to the load flow, which reports it.
    if (!files.isEmpty() && isSupportedAudioFile(files[0]) && juce::File::isAbsolutePath(files[0]) &&
        onFileDropped)
        onFileDropped(juce::File(files[0]));
}

bool DeckPanel::isInterestedInDragSource(const SourceDetails& details)
{
    // The browser's rows carry the track's full path as a string.
    return details.description.isString() && isSupportedAudioFile(details.description.toString());
}

void DeckPanel::itemDragEnter(const SourceDetails&)
{
    setDragHover(true);
}

void DeckPanel::itemDragExit(const SourceDetails&)
{
    setDragHover(false);
}

void DeckPanel::itemDropped(const SourceDetails& details)
{
    setDragHover(false);

    const auto path = details.description.toString();

    if (path.isEmpty() || !juce::File::isAbsolutePath(path))
        return;

    // A row whose file has gone since the browser listed it loads nothing. Whether it is there is
    // asked of a worker: the row may lie on a share that has stopped answering.
    const auto request = ++dropRequest;
    ++dropChecksUnanswered;
    dropChecks.ask(
        juce::File(path), [](const juce::File& file) { return file.existsAsFile(); },
        [this, file = juce::File(path), request](bool exists)
        {
            --dropChecksUnanswered;
            if (exists && request == dropRequest && onFileDropped)
                onFileDropped(file);
        });
}

} // namespace mv
