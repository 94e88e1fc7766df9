// The real application keeps the user's library through a kill, and ends promptly with its files
// saved when a file it was given never answers a read (a named pipe stands in for a dead network
// share).

#include "EndToEndFixture.h"
#include "RisingToneTrack.h"
#include "support/SignalGenerators.h"

#include <csignal>
#include <memory>
#include <new>
#include <sys/stat.h>
#include <sys/wait.h>

namespace
{

using mv::test::EndToEndFixture;
using mv::test::RisingToneTrack;

constexpr int kLoadTimeoutMs = 120000; // decoding and analysing in a sanitised build on a busy machine
constexpr int kSavedTimeoutMs = 30000; // the hot cue is stored within a second and saved soon after
constexpr int kKilledTimeoutMs = 10000;
// However a file misbehaves, the program ends this soon after SIGTERM (a sanitised build).
constexpr int kExitBoundMs = 15000;

// The browser's toolbar: "Analyse" follows "Load B", each centred in its slot.
constexpr int kLoadButtonWidth = 64;
constexpr int kAnalyseButtonWidth = 72;

// Rows of the track table, sorted by title.
constexpr int kRisingRow = 0;
constexpr int kPipeRow = 1;

// Share of deck A's waveform lane that a loaded track lights up; an empty lane lights none.
constexpr double kLoadedWaveformShare = 0.03;

double brightShare(const juce::Image& shot, juce::Rectangle<int> area)
{
    area = area.getIntersection(shot.getBounds());
    if (area.isEmpty())
        return 0.0;

    int bright = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (const auto p = shot.getPixelAt(x, y); juce::jmax(p.getRed(), p.getGreen(), p.getBlue()) > 140)
                ++bright;

    return (double)bright / (area.getWidth() * area.getHeight());
}

const juce::XmlElement* findTrack(const juce::XmlElement& library, const juce::File& file)
{
    for (auto* track : library.getChildWithTagNameIterator("TRACK"))
        if (juce::File(track->getStringAttribute("path")) == file)
            return track;

    return nullptr;
}

class PersistenceEndToEnd : public EndToEndFixture
{
protected:
    const juce::File risingTrack = tracks.getChildFile("rising.wav");
    const juce::File pipeTrack = tracks.getChildFile("pipe.wav");
    const juce::File libraryFile = dataFolder.getChildFile("library.xml");

    void SetUp() override
    {
        ASSERT_TRUE(mv::test::writeWav(risingTrack, RisingToneTrack::make(kSampleRate), kSampleRate, 16));
        ASSERT_EQ(mkfifo(pipeTrack.getFullPathName().toRawUTF8(), 0600), 0);

        juce::XmlElement library("MARVOLT_LIBRARY");
        for (auto [file, title] : {std::pair(risingTrack, "Alpha Rise"), std::pair(pipeTrack, "Pipe Dream")})
        {
            auto* track = library.createNewChildElement("TRACK");
            track->setAttribute("path", file.getFullPathName());
            track->setAttribute("title", title);
            track->setAttribute("artist", "Marvolt Tests");
        }
        ASSERT_TRUE(dataFolder.createDirectory());
        ASSERT_TRUE(libraryFile.replaceWithText(library.toString()));
    }

    std::unique_ptr<juce::XmlElement> readLibrary() { return juce::parseXML(libraryFile); }

    double savedCueSeconds()
    {
        const auto library = readLibrary();
        const auto* record = library != nullptr ? findTrack(*library, risingTrack) : nullptr;
        return record != nullptr ? record->getDoubleAttribute("cue0", -1.0) : -1.0;
    }

    ::testing::AssertionResult waitUntilDeckAShowsItsTrack(const mv::test::MainWindowLayout& layout)
    {
        if (waitForScreen([&](const juce::Image& shot)
                          { return brightShare(shot, layout.deckALane()) > kLoadedWaveformShare; },
                          kLoadTimeoutMs))
            return ::testing::AssertionSuccess();

        return ::testing::AssertionFailure() << "deck A never showed its track:\n" << applicationLogTail();
    }

    // What the data folder holds besides library.xml and midimap.xml: copies kept aside because
    // a start could not read something, or a temporary file left by a torn write.
    juce::StringArray strayFiles() const
    {
        juce::StringArray names;
        for (const auto& file : dataFolder.findChildFiles(juce::File::findFiles, false))
            if (file.getFileName() != "library.xml" && file.getFileName() != "midimap.xml")
                names.add(file.getFileName());
        return names;
    }
};

TEST_F(PersistenceEndToEnd, AHotCueSetBeforeTheProgramIsKilledIsThereWhenItStartsAgain)
{
    launch(1920, 1080, {"import"});
    if (IsSkipped() || HasFatalFailure())
        return;

    const auto layout = mainWindowLayout();
    ASSERT_TRUE(layout.has_value());
    ASSERT_TRUE(click(layout->tableRow(kRisingRow)));
    ASSERT_TRUE(click(layout->loadAButton));
    ASSERT_TRUE(waitUntilDeckAShowsItsTrack(*layout));

    // Play for a moment, then set hot cue 1 where the track is.
    ASSERT_TRUE(pressKeys("w"));
    juce::Thread::sleep(1500);
    ASSERT_TRUE(pressKeys("1"));

    // Saved while the program runs, without any exit.
    double cueSeconds = -1.0;
    for (auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32)kSavedTimeoutMs;
         cueSeconds < 0.0 && juce::Time::getMillisecondCounter() < deadline;)
    {
        juce::Thread::sleep(200);
        cueSeconds = savedCueSeconds();
    }
    ASSERT_GT(cueSeconds, 0.5) << "library.xml never got the hot cue while the program ran:\n"
                               << libraryFile.loadFileAsString();

    // Killed outright: no exit code of the program runs.
    ASSERT_TRUE(application.sendSignal(SIGKILL));
    const auto killed = application.waitForExit(kKilledTimeoutMs);
    ASSERT_TRUE(killed.has_value());
    ASSERT_TRUE(WIFSIGNALED(*killed));
    juce::Thread::sleep(1000); // the server lets go of the dead client

    // The next run reads the cue into the track's record and keeps it when it saves again. The
    // process handle of the killed run is spent; the next run gets a fresh one.
    std::destroy_at(&application);
    new (&application) mv::test::SpawnedProcess();
    ASSERT_TRUE(startApplication());
    juce::Thread::sleep(2000);
    ASSERT_TRUE(quitWithSigterm());

    EXPECT_NEAR(savedCueSeconds(), cueSeconds, 1e-9) << libraryFile.loadFileAsString();
    EXPECT_TRUE(strayFiles().isEmpty()) << strayFiles().joinIntoString(", ");
}

TEST_F(PersistenceEndToEnd, AFileThatNeverAnswersAReadNeitherHoldsUpTheExitNorCostsTheLibrary)
{
    launch(1920, 1080);
    if (IsSkipped() || HasFatalFailure())
        return;

    const auto layout = mainWindowLayout();
    ASSERT_TRUE(layout.has_value());

    // The pipe's row onto deck A (the road of the Load dialog and of a desktop drop too), then the
    // whole list into the analysis, which meets the pipe as a record of library.xml.
    ASSERT_TRUE(click(layout->tableRow(kPipeRow)));
    ASSERT_TRUE(click(layout->loadAButton));
    const auto analyseButton =
        layout->loadBButton.translated((kLoadButtonWidth + kAnalyseButtonWidth) / 2, 0);
    ASSERT_TRUE(click(analyseButton));

    // The analysis of the real track ends up in its record.
    bool analysed = false;
    for (auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32)kLoadTimeoutMs;
         !analysed && juce::Time::getMillisecondCounter() < deadline;)
    {
        juce::Thread::sleep(500);
        const auto library = readLibrary();
        const auto* record = library != nullptr ? findTrack(*library, risingTrack) : nullptr;
        analysed = record != nullptr && record->getDoubleAttribute("bpm") > 0.0;
    }
    EXPECT_TRUE(analysed) << "the analysis never reached library.xml:\n" << libraryFile.loadFileAsString();

    ASSERT_TRUE(application.isRunning()) << applicationLogTail();
    const auto asked = juce::Time::getMillisecondCounter();
    ASSERT_TRUE(quitWithSigterm());
    EXPECT_LT((int)(juce::Time::getMillisecondCounter() - asked), kExitBoundMs);

    const auto library = readLibrary();
    ASSERT_NE(library, nullptr);
    EXPECT_NE(findTrack(*library, pipeTrack), nullptr) << library->toString();
    EXPECT_NE(findTrack(*library, risingTrack), nullptr) << library->toString();
    EXPECT_TRUE(strayFiles().isEmpty()) << strayFiles().joinIntoString(", ");
}

} // namespace
