/*
 * Pins the action table that MidiController::getActions returns, the stored number and kind of
 * every action type, and the mapWithCentre curve. The first test walks the table as two blocks of
 * 37 deck rows, deck A then deck B with each name prefixed, followed by four global rows. The
 * second checks that every row is a binding isValidBinding accepts and that no two rows hold the
 * same action. The third ties each ActionType to the integer written into midimap.xml and to the
 * button, continuous and global predicates.
 */
#include "midi/MidiController.h"

#include <gtest/gtest.h>

namespace
{
using Type = mv::MidiController::ActionType;

// One expected table entry: the display name without its deck prefix, the action type, and the
// index the action carries, such as the hot cue slot, beat count or effect slot, or 0 for actions
// that take none.
struct Row
{
    const char* name;
    Type type;
    int index;
};

// The rows each deck gets, in order, after its "Deck A " / "Deck B " prefix.
const Row kDeckRows[] = {
    {"Play/Pause", Type::playPause, 0},
    {"Cue", Type::cue, 0},
    {"Sync", Type::sync, 0},
    {"Master", Type::master, 0},
    {"PFL", Type::pfl, 0},
    {"Key Lock", Type::keyLock, 0},
    {"Hot Cue 1", Type::hotCue, 0},
    {"Hot Cue 2", Type::hotCue, 1},
    {"Hot Cue 3", Type::hotCue, 2},
    {"Hot Cue 4", Type::hotCue, 3},
    {"Loop 1 beat", Type::beatLoop, 1},
    {"Loop 2 beat", Type::beatLoop, 2},
    {"Loop 4 beat", Type::beatLoop, 4},
    {"Loop 8 beat", Type::beatLoop, 8},
    {"Loop Exit", Type::loopExit, 0},
    {"Loop In", Type::loopIn, 0},
    {"Loop Out", Type::loopOut, 0},
    {"Loop Active", Type::loopActive, 0},
    {"Cue Play (CUP)", Type::cuePlay, 0},
    {"Beat Jump -8", Type::beatJump, -8},
    {"Beat Jump -4", Type::beatJump, -4},
    {"Beat Jump -1", Type::beatJump, -1},
    {"Beat Jump +1", Type::beatJump, 1},
    {"Beat Jump +4", Type::beatJump, 4},
    {"Beat Jump +8", Type::beatJump, 8},
    {"Volume", Type::volume, 0},
    {"Gain", Type::gain, 0},
    {"EQ High", Type::eqHigh, 0},
    {"EQ Mid", Type::eqMid, 0},
    {"EQ Low", Type::eqLow, 0},
    {"Filter", Type::filter, 0},
    {"Pitch", Type::pitch, 0},
    {"FX On", Type::fxOn, 0},
    {"FX Echo", Type::fxAmount, 0},
    {"FX Reverb", Type::fxAmount, 1},
    {"FX Flanger", Type::fxAmount, 2},
    {"FX Gater", Type::fxAmount, 3},
};

// Rows with no deck prefix; the first test expects them right after both deck blocks, at positions
// 74 to 77, with deck and index both 0.
const Row kGlobalRows[] = {
    {"Crossfader", Type::crossfader, 0},
    {"Master Level", Type::masterLevel, 0},
    {"Cue Level", Type::cueLevel, 0},
    {"Cue/Master Blend", Type::cueMasterBlend, 0},
};
} // namespace

TEST(MidiActionTable, ListsDeckARowsThenDeckBRowsThenGlobalRowsInOrder)
{
    const auto actions = mv::MidiController::getActions();
    // std::size counts the expected deck rows, and the static_assert ties this list to the total
    // checked below: 2 × 37 + 4 global rows = 78.
    constexpr int kRowsPerDeck = (int)std::size(kDeckRows);
    static_assert(kRowsPerDeck == 37);
    // ASSERT rather than EXPECT stops the test here, so the indexed reads below never run past the
    // end of a shorter table.
    ASSERT_EQ(actions.size(), 78);

    for (int deck = 0; deck < 2; ++deck)
    {
        for (int r = 0; r < kRowsPerDeck; ++r)
        {
            // Row r of deck d sits at d × 37 + r; for example, deck B's "Hot Cue 2" (r = 7) is
            // entry 44.
            const auto& row = actions.getReference(deck * kRowsPerDeck + r);
            SCOPED_TRACE(row.name);
            EXPECT_EQ(row.name, juce::String(deck == 0 ? "Deck A " : "Deck B ") + kDeckRows[r].name);
            EXPECT_EQ(row.action.type, kDeckRows[r].type);
            // The deck field is 0 for the "Deck A " block and 1 for the "Deck B " block.
            EXPECT_EQ(row.action.deck, deck);
            EXPECT_EQ(row.action.index, kDeckRows[r].index);
        }
    }

    for (int r = 0; r < 4; ++r)
    {
        const auto& row = actions.getReference(2 * kRowsPerDeck + r);
        EXPECT_EQ(row.name, juce::String(kGlobalRows[r].name));
        EXPECT_EQ(row.action.type, kGlobalRows[r].type);
        // Global actions still carry deck 0 and index 0, so two global rows can differ only by
        // type.
        EXPECT_EQ(row.action.deck, 0);
        EXPECT_EQ(row.action.index, 0);
    }
}

TEST(MidiActionTable, EveryRowIsADistinctActionThatAFileMayHold)
{
    const auto actions = mv::MidiController::getActions();
    for (int i = 0; i < actions.size(); ++i)
    {
        const auto& action = actions.getReference(i).action;
        // Each action is put into a binding on channel 1, controller number 7, and every action
        // the table offers must pass isValidBinding.
        EXPECT_TRUE(mv::MidiController::isValidBinding({1, false, 7, action})) << actions[i].name;
        // Compares each row with every later one using Action's ==, so two rows with the same
        // type, deck and index would fail under the earlier row's name.
        for (int j = i + 1; j < actions.size(); ++j)
            EXPECT_FALSE(action == actions.getReference(j).action) << actions[i].name;
    }
    // A second call must yield the same table; row 40 is deck B's fourth row (40 − 37 = 3), "Deck
    // B Master".
    EXPECT_EQ(mv::MidiController::getActions()[40].name, actions[40].name);
}

TEST(MidiActionTable, EveryTypeKeepsItsStoredNumberAndKind)
{
    // Mirrors which predicates should hold: button for isButtonType only, continuous for
    // isContinuousType only, global for both isContinuousType and isGlobalType, and idle for none.
    enum Kind
    {
        idle,
        button,
        continuous,
        global
    };
    // One action type with the integer it must convert to and the predicates it must satisfy.
    struct Stored
    {
        Type type;
        int number;
        Kind kind;
    };

    // midimap.xml holds these numbers: changing one remaps every user's controller.
    const Stored table[] = {
        {Type::none, 0, idle},          {Type::playPause, 1, button},
        {Type::cue, 2, button},         {Type::cuePlay, 3, button},
        {Type::sync, 4, button},        {Type::master, 5, button},
        {Type::pfl, 6, button},         {Type::keyLock, 7, button},
        {Type::hotCue, 8, button},      {Type::beatLoop, 9, button},
        {Type::loopExit, 10, button},   {Type::loopIn, 11, button},
        {Type::loopOut, 12, button},    {Type::loopActive, 13, button},
        {Type::beatJump, 14, button},   {Type::fxOn, 15, button},
        {Type::volume, 16, continuous}, {Type::gain, 17, continuous},
        {Type::eqLow, 18, continuous},  {Type::eqMid, 19, continuous},
        {Type::eqHigh, 20, continuous}, {Type::pitch, 21, continuous},
        {Type::filter, 22, continuous}, {Type::fxAmount, 23, continuous},
        {Type::crossfader, 24, global}, {Type::masterLevel, 25, global},
        {Type::cueLevel, 26, global},   {Type::cueMasterBlend, 27, global},
    };
    // One row per value from 0 to kLastActionType, so adding a type without listing it here stops
    // this file from compiling.
    static_assert(std::size(table) == mv::MidiController::kLastActionType + 1);

    for (const auto& row : table)
    {
        SCOPED_TRACE(row.number);
        // The enum's integer value is what gets stored, so the cast must give exactly the listed
        // number.
        EXPECT_EQ(static_cast<int>(row.type), row.number);
        EXPECT_EQ(mv::MidiController::isButtonType(row.type), row.kind == button);
        // Global types count as continuous as well, so both kinds must make isContinuousType true.
        EXPECT_EQ(mv::MidiController::isContinuousType(row.type),
                  row.kind == continuous || row.kind == global);
        EXPECT_EQ(mv::MidiController::isGlobalType(row.type), row.kind == global);
    }
}

// With low −30, centre 0 and high 6, a position of 0 gives −30, 0.5 gives 0 and 1 gives 6, even
// though the two halves of the range differ in width.
TEST(MidiActionTable, MapWithCentreReachesTheCentreOnlyAtHalf)
{
    EXPECT_EQ(mv::mapWithCentre(0.0f, -30.0f, 0.0f, 6.0f), -30.0f);
    EXPECT_EQ(mv::mapWithCentre(0.5f, -30.0f, 0.0f, 6.0f), 0.0f);
    EXPECT_EQ(mv::mapWithCentre(1.0f, -30.0f, 0.0f, 6.0f), 6.0f);
    // No 7-bit value divided by 127 equals 0.5 (63/127 ≈ 0.496, 64/127 ≈ 0.504), so none of the
    // 128 controller values may produce the centre 1.0 of the 0.92 to 1.08 range.
    for (int value = 0; value <= 127; ++value)
        EXPECT_NE(mv::mapWithCentre((float)value / 127.0f, 0.92f, 1.0f, 1.08f), 1.0f) << value;
}
