#include "DeckPanelFixture.h"

#include <map>

namespace mv::test
{
namespace
{

using Bounds = juce::Rectangle<int>;

// Deck A at the reference size (481 x 428, from a 1320 x 940 window), worked out by hand from the
// row heights and widths of the design.
const std::map<juce::String, Bounds> referenceBoundsDeckA{
    {"deckLabel", {8, 8, 62, 18}},      {"grid", {428, 9, 44, 16}},        {"tap", {390, 9, 36, 16}},
    {"nudgeForward", {366, 9, 22, 16}}, {"nudgeBack", {342, 9, 22, 16}},   {"range", {10, 31, 48, 16}},
    {"pitch", {8, 406, 52, 14}},        {"tempo", {12, 50, 44, 354}},      {"time", {369, 35, 96, 16}},
    {"title", {76, 35, 293, 16}},       {"key", {381, 51, 84, 20}},        {"bpm", {76, 51, 305, 20}},
    {"load", {70, 83, 46, 32}},         {"play", {120, 83, 96, 32}},       {"cue", {220, 83, 46, 32}},
    {"cuePlay", {270, 83, 46, 32}},     {"sync", {320, 83, 46, 32}},       {"master", {370, 83, 46, 32}},
    {"keyLock", {420, 83, 51, 32}},     {"exitLoop", {70, 118, 77, 22}},   {"beatJump0", {151, 118, 77, 22}},
    {"beatJump3", {394, 118, 77, 22}},  {"hotCue0", {157, 149, 52, 52}},   {"hotCue3", {331, 149, 52, 52}},
    {"loop0", {157, 211, 52, 52}},      {"loop3", {331, 211, 52, 52}},     {"loopHalve", {69, 270, 16, 20}},
    {"autoLoop0", {87, 270, 34, 20}},   {"autoLoop6", {303, 270, 34, 20}}, {"loopDouble", {342, 270, 16, 20}},
    {"loopIn", {360, 270, 28, 20}},     {"loopOut", {390, 270, 30, 20}},   {"loopActive", {422, 270, 50, 20}},
    {"fx", {70, 317, 40, 24}},          {"fxKnob0", {112, 301, 90, 44}},   {"fxLabel0", {112, 345, 90, 12}},
    {"fxKnob3", {382, 301, 90, 44}},    {"fxLabel3", {382, 345, 90, 12}},
};

const juce::StringArray tempoColumn{"range", "pitch", "tempo"};

class DeckPanelLayoutA : public DeckPanelFixture
{
};

class DeckPanelLayoutB : public DeckPanelFixture
{
protected:
    DeckPanelLayoutB() : DeckPanelFixture(AudioEngine::deckB) {}
};

TEST_F(DeckPanelLayoutA, ReferenceSizePlacesEveryRowAsDesigned)
{
    for (const auto& [id, expected] : referenceBoundsDeckA)
        EXPECT_EQ(child(id).getBounds(), expected) << id;
}

TEST_F(DeckPanelLayoutB, TempoColumnMovesToTheRightEdgeAndTheControlsMoveLeft)
{
    // Deck B's column takes the right edge; the gap of 8 stays between it and the controls.
    const std::map<juce::String, Bounds> column{
        {"range", {423, 31, 48, 16}}, {"pitch", {421, 406, 52, 14}}, {"tempo", {425, 50, 44, 354}}};

    for (const auto& [id, expected] : referenceBoundsDeckA)
    {
        const bool inHeader = expected.getY() < 30;
        const auto shifted =
            tempoColumn.contains(id) ? column.at(id) : expected.translated(inHeader ? 0 : -60, 0);
        EXPECT_EQ(child(id).getBounds(), shifted) << id;
    }
}

TEST_F(DeckPanelLayoutA, NarrowPanelFollowsTheWidthRules)
{
    // 300 wide: controls 224 wide, transport unit 28, pads 50; the loop-size row leaves 74 pixels
    // for the seven sizes, which take 16 each until the room runs out.
    panel->setSize(300, kReferenceHeight);

    EXPECT_EQ(child("load").getWidth(), 28 - 4);
    EXPECT_EQ(child("play").getWidth(), 56 - 4);
    EXPECT_EQ(child("keyLock").getWidth(), 28 - 4);
    EXPECT_EQ(child("hotCue0").getWidth(), 50 - 6);

    // Each button is inset by one pixel on both sides.
    const int expectedWidths[] = {14, 14, 14, 14, 8, 0, 0};

    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(child("autoLoop" + juce::String(i)).getWidth(), expectedWidths[i]) << i;
}

TEST_F(DeckPanelLayoutA, WidePanelCentresPadsOfAtMost58Pixels)
{
    panel->setSize(1400, kReferenceHeight);
    const auto first = child("hotCue0").getBounds().expanded(3);
    const auto last = child("hotCue3").getBounds().expanded(3);

    EXPECT_EQ(first.getWidth(), 58);
    const int controlsLeft = 68, controlsRight = 1400 - 8;
    EXPECT_EQ(first.getX() - controlsLeft, controlsRight - last.getRight());
}

// Every size the main window allows: width 1000 ... and height 640 ... give deck panels of at
// least 359 x 260. Every control must be on the panel, of a usable size and clear of the others.
TEST_F(DeckPanelLayoutA, EveryControlStaysWholeAndApartAtEveryWindowSize)
{
    const int widths[] = {359, 400, 481, 700, 1200};
    const int heights[] = {260, 268, 289, 300, 304, 305, 317, 330, 364, 365, 428, 700};

    for (auto deckId : {AudioEngine::deckA, AudioEngine::deckB})
    {
        DeckPanel p(engine, deckId, Theme::deckA);

        for (int w : widths)
        {
            int lastPadSide = 0;

            for (int h : heights)
            {
                p.setSize(w, h);
                const auto inside = p.getLocalBounds().reduced(8);
                const auto where = "deck " + std::to_string(deckId) + " at " + std::to_string(w) + " x " +
                                   std::to_string(h) + ": ";

                for (auto* c : p.getChildren())
                {
                    const auto id = c->getComponentID().toStdString();
                    EXPECT_TRUE(inside.contains(c->getBounds())) << where << id;
                    EXPECT_GE(c->getHeight(), 12) << where << id;
                    EXPECT_GE(c->getWidth(), 14) << where << id;

                    for (auto* other : p.getChildren())
                        if (other != c && !(c->getBounds().getIntersection(other->getBounds()).isEmpty()))
                            ADD_FAILURE() << where << id << " overlaps " << other->getComponentID();
                }

                // Knobs big enough to grab.
                EXPECT_GE(p.findChildWithID("fxKnob0")->getHeight(), 30) << where;

                // The pads never shrink as the panel grows.
                const int padSide = p.findChildWithID("hotCue0")->getWidth();
                EXPECT_GE(padSide, lastPadSide) << where;
                lastPadSide = padSide;
            }
        }
    }
}

TEST_F(DeckPanelLayoutA, LowPanelPutsTheEffectsBesideThePads)
{
    // The smallest window (1000 x 640) gives 359 x 260: the stacked rows would need 305.
    panel->setSize(359, 260);

    const std::map<juce::String, Bounds> expected{
        {"hotCue0", {71, 149, 28, 28}},   {"loop0", {71, 187, 28, 28}},       {"fx", {214, 147, 40, 18}},
        {"fxKnob0", {212, 166, 34, 40}},  {"fxLabel0", {212, 206, 34, 12}},   {"fxKnob3", {314, 166, 34, 40}},
        {"loopHalve", {69, 222, 16, 20}}, {"loopActive", {300, 222, 50, 20}},
    };

    for (const auto& [id, bounds] : expected)
        EXPECT_EQ(child(id).getBounds(), bounds) << id;
}

TEST_F(DeckPanelLayoutA, MediumHeightCapsThePadsByTheHeightLeft)
{
    // 359 wide leaves room for only 34-pixel pads beside the effects, so between the heights
    // that fit 34-pixel and 58-pixel pads over the stacked rows the pads shrink with the height.
    panel->setSize(359, 340);

    // Margins 16, header to jump row 134, gap 4, rows under the pads 91, gap between pad rows 4.
    const int side = (340 - 16 - 134 - 4 - 91 - 4) / 2;
    EXPECT_EQ(child("hotCue0").getWidth(), side - 6);
    EXPECT_GT(child("fxKnob0").getY(), child("loopActive").getBottom()) << "effects stay under the loop row";
}

} // namespace
} // namespace mv::test
