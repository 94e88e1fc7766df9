// What the track table's cells say and how they are marked: time and BPM texts, played marks at
// the six-hour edge, deck badges and row tints, the tag-agreement colour and the key pill.

#include "BrowserTestSupport.h"
#include "decks/Theme.h"
#include "library/TrackCells.h"

#include <cmath>
#include <limits>

using namespace mv;
using namespace mv::test;

TEST(TrackCells, TimeTextIsMinutesAndTwoDigitSeconds)
{
    const struct
    {
        double seconds;
        const char* text;
    } cases[] = {
        {245.7, "4:05"},   {59.9, "0:59"}, {4500.0, "75:00"}, {0.5, "0:00"},
        {3600.0, "60:00"}, {0.0, "-"},     {-3.0, "-"},       {std::numeric_limits<double>::quiet_NaN(), "-"},
    };

    for (const auto& c : cases)
        EXPECT_EQ(formatTime(c.seconds), c.text) << c.seconds;

    // An absurd stored length still gives a text, not an overflow.
    EXPECT_TRUE(formatTime(std::numeric_limits<double>::infinity()).endsWith(":40"));
}

TEST(TrackCells, BpmTextHasTwoDecimalsOrADash)
{
    EXPECT_EQ(formatBpm(128.0), "128.00");
    EXPECT_EQ(formatBpm(127.996), "128.00");
    EXPECT_EQ(formatBpm(0.0), "-");
    EXPECT_EQ(formatBpm(-1.0), "-");
}

TEST(TrackCells, KeyTextIsDarkOnBrightPillsAndWhiteOnDarkOnes)
{
    EXPECT_EQ(textColourOn(juce::Colour(0xffe0e040)), Theme::black.withAlpha((juce::uint8)217));
    EXPECT_EQ(textColourOn(juce::Colour(0xff3a2f8c)), Theme::white);
    // Alpha plays no part: a faded bright pill still takes dark text.
    EXPECT_EQ(textColourOn(juce::Colour(0x40e0e040)), Theme::black.withAlpha((juce::uint8)217));
}

namespace
{
struct CellFixture : BrowserFixture
{
    // The first track's tag tempo, which only a scan that adds the record sets.
    explicit CellFixture(double firstTagBpm = 0.0)
    {
        auto first = makeTrack("/m/a.mp3", "WWWW", "Artist", 128.0, 300.0, {9, true}); // A minor, 8A
        first.tagBpm = firstTagBpm;
        library->addTrack(first);
        add("/m/b.mp3", "Zulu", "Artist", 0.0, 0.0, {});
        open();
    }

    const TrackLibrary::Track& first() const { return library->getTracks().getReference(0); }

    // The first track marked as played at that time; 0 clears every mark.
    void setFirstPlayed(juce::int64 millis)
    {
        nowMillis = millis;
        if (millis != 0)
            library->markPlayed(first().file);
        else
            library->clearPlayed();
    }
};
} // namespace

TEST(BrowserTableCells, PlayedMarkLastsJustUnderSixHours)
{
    CellFixture f;
    const auto now = juce::Time::currentTimeMillis();

    const struct
    {
        juce::int64 lastPlayed;
        bool marked;
    } cases[] = {
        {now - 6 * kMillisPerHour + kMillisPerMinute, true}, // 5 h 59 min ago
        {now - 6 * kMillisPerHour, false},
        {now + kMillisPerHour, true}, // a stamp in the future counts as recent
        {0, false},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.lastPlayed);
        f.setFirstPlayed(c.lastPlayed);

        // The dot left of the row number, and the title dimmed to alpha 107.
        const auto number = f.paintCell(0, BrowserPanel::kNumberColumn);
        const auto dot = number.getPixelAt(6, BrowserPanel::kRowHeight / 2);
        EXPECT_EQ(coloursNear(dot, Theme::amber, 16) && dot.getAlpha() > 150, c.marked)
            << dot.toDisplayString(true);
        EXPECT_NEAR(strongestAlpha(f.paintCell(0, BrowserPanel::kTitleColumn)), c.marked ? 107 : 255, 3);

        // A selected row keeps bright text even when played.
        EXPECT_NEAR(strongestAlpha(f.paintCell(0, BrowserPanel::kTitleColumn, true)), 255, 3);
    }
}

TEST(BrowserTableCells, DeckBadgeAndRowTintNameTheDeckAndDeckAWinsATie)
{
    CellFixture f;
    const auto badgeAt = [&] { return f.paintCell(0, BrowserPanel::kNumberColumn).getPixelAt(4, 5); };
    const auto rowTint = [&]
    {
        juce::Image image(juce::Image::ARGB, 20, BrowserPanel::kRowHeight, true);
        juce::Graphics g(image);
        f.panel->paintRowBackground(g, 0, 20, BrowserPanel::kRowHeight, false);
        return image.getPixelAt(10, 10);
    };

    EXPECT_EQ(f.panel->deckOfRow(0), -1);
    EXPECT_EQ(badgeAt().getAlpha(), 0);

    f.panel->deckFiles[1] = juce::File("/m/a.mp3");
    EXPECT_EQ(f.panel->deckOfRow(0), 1);
    EXPECT_TRUE(coloursNear(badgeAt(), juce::Colour(0xffff9a3c), 4)) << badgeAt().toDisplayString(true);
    EXPECT_EQ(rowTint().getAlpha(), 41);
    EXPECT_TRUE(coloursNear(rowTint(), juce::Colour(0xffff9a3c), 4));

    f.panel->deckFiles[0] = juce::File("/m/a.mp3");
    EXPECT_EQ(f.panel->deckOfRow(0), 0);
    EXPECT_TRUE(coloursNear(badgeAt(), Theme::accent, 4));
    EXPECT_TRUE(coloursNear(rowTint(), Theme::accent, 4));

    // A deck with no file never matches a row, and rows past the end have no deck.
    f.panel->deckFiles = {};
    EXPECT_EQ(f.panel->deckOfRow(1), -1);
    EXPECT_EQ(f.panel->deckOfRow(2), -1);
    EXPECT_EQ(f.panel->deckOfRow(-1), -1);
}

TEST(BrowserTableCells, BpmIsAccentedOnlyWhenTheTagAgreesWithinAHundredth)
{
    const auto bpmColour = [](CellFixture& f, bool selected = false)
    { return strongestColour(f.paintCell(0, BrowserPanel::kBpmColumn, selected)); };

    {
        CellFixture f(128.004);
        EXPECT_TRUE(coloursNear(bpmColour(f), Theme::accent, 12)) << bpmColour(f).toDisplayString(true);
        // Selected rows keep their text colour.
        EXPECT_TRUE(coloursNear(bpmColour(f, true), Theme::textBright, 12));
    }

    for (const double tagBpm : {128.02, 0.0})
    {
        SCOPED_TRACE(tagBpm);
        CellFixture f(tagBpm);
        EXPECT_TRUE(coloursNear(bpmColour(f), Theme::textDim, 12)) << bpmColour(f).toDisplayString(true);
    }
}

TEST(BrowserTableCells, KeyPillTakesTheKeyColourAndAnOutlineForHarmonicMatches)
{
    CellFixture f;
    const auto pillFill = [&]
    { return f.paintCell(0, BrowserPanel::kKeyColumn, false, 80).getPixelAt(7, 10); };
    const auto outline = [&](bool selected)
    { return f.paintCell(0, BrowserPanel::kKeyColumn, selected, 80).getPixelAt(4, 10); };

    EXPECT_TRUE(coloursNear(pillFill(), getKeyColour(f.first().key), 4));
    // The key's usual name ("Am") stands right of the pill.
    EXPECT_GT(
        strongestAlpha(f.paintCell(0, BrowserPanel::kKeyColumn, false, 80).getClippedImage({39, 0, 33, 21})),
        200);

    // Absent deck keys never match; the relative major (8B) and a neighbour (9A) do; 10A does not.
    const auto unmatched = outline(false);
    f.panel->deckKeys[1] = {0, false};
    EXPECT_TRUE(coloursNear(outline(false), Theme::textBright, 40)) << outline(false).toDisplayString(true);
    EXPECT_TRUE(coloursNear(outline(true), unmatched, 4)); // not outlined on a selected row
    f.panel->deckKeys[1] = {4, true};
    EXPECT_TRUE(coloursNear(outline(false), Theme::textBright, 40));
    f.panel->deckKeys[1] = {11, true};
    EXPECT_TRUE(coloursNear(outline(false), unmatched, 4));

    // A played track's pill fades to 45 % of its alpha.
    f.setFirstPlayed(juce::Time::currentTimeMillis());
    EXPECT_EQ(pillFill().getAlpha(), 115);

    // No key: a dash and no pill.
    EXPECT_EQ(
        strongestAlpha(f.paintCell(1, BrowserPanel::kKeyColumn, false, 80).getClippedImage({0, 0, 40, 21})),
        0);
    EXPECT_GT(strongestAlpha(f.paintCell(1, BrowserPanel::kKeyColumn, false, 80)), 0);
}

TEST(BrowserTableCells, LockColumnDrawsAPadlockOnlyForLockedTracks)
{
    CellFixture f;
    EXPECT_EQ(strongestAlpha(f.paintCell(0, BrowserPanel::kLockColumn, false, 22)), 0);

    f.library->setGridLocked(f.first().file, true);
    EXPECT_TRUE(
        coloursNear(strongestColour(f.paintCell(0, BrowserPanel::kLockColumn, false, 22)), Theme::accent, 8));
    EXPECT_EQ(strongestAlpha(f.paintCell(0, BrowserPanel::kLockColumn, false, 22)), 242);

    f.setFirstPlayed(juce::Time::currentTimeMillis());
    EXPECT_EQ(strongestAlpha(f.paintCell(0, BrowserPanel::kLockColumn, true, 22)), 128);
}

TEST(BrowserTableCells, RowsWithoutARecordPaintNothing)
{
    CellFixture f;
    for (int column = BrowserPanel::kNumberColumn; column <= BrowserPanel::kTimeColumn; ++column)
    {
        EXPECT_EQ(strongestAlpha(f.paintCell(2, column)), 0) << column;
        EXPECT_EQ(strongestAlpha(f.paintCell(-1, column)), 0) << column;
    }
}
