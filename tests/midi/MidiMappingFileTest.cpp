/*
 * Tests how MidiController reads and writes midimap.xml. It covers the exact layout of a save,
 * tolerant reading of names and numbers, dropping bindings whose fields are out of range, keeping
 * a copy of a file that lost bindings, moving unreadable files aside, keeping the old file when a
 * save fails, and saving to a folder that stops answering without blocking the message thread. A
 * global test environment redirects HOME before any test runs, so the default path falls inside a
 * temporary folder. Most tests build the controller from given file text, make a change, destroy
 * the controller to force the exit save, and read the file back.
 */
#include "MidiTestFixture.h"
#include "support/HostileXml.h"
#include "support/LeftoverFiles.h"
#include "support/StoredTexts.h"
#include "support/StuckFiles.h"
#include "support/StuckShareGuard.h"

#include <cstdlib>

namespace mv::test
{
namespace
{
// The data folder follows $XDG_CONFIG_HOME, else $HOME/.config; point it at a temporary folder
// before any test runs so that nothing here can reach the user's real midimap.xml.
class TemporaryHome : public ::testing::Environment
{
public:
    // Runs once before any test in the program, so every controller built with the default path
    // resolves it under the temporary folder.
    void SetUp() override
    {
        home = std::make_unique<TempFolder>();
        // The final argument 1 overwrites any existing HOME, and the ASSERT stops the setup if the
        // variable cannot be set.
        ASSERT_EQ(setenv("HOME", home->getFolder().getFullPathName().toRawUTF8(), 1), 0);
        // XDG_CONFIG_HOME would take precedence over HOME, so it has to be removed for the
        // redirect to apply.
        unsetenv("XDG_CONFIG_HOME");
    }

    // Static so that the default-path test can check that the resolved file lies inside this
    // folder; it lives until the program exits.
    static inline std::unique_ptr<TempFolder> home;
};

// googletest takes ownership of the environment; the variable exists only so that registration
// happens during static initialisation, before the tests run.
[[maybe_unused]] auto* const temporaryHome = ::testing::AddGlobalTestEnvironment(new TemporaryHome);

// Encloses the bindings in the mapping's root element, so each test supplies only the body.
juce::String wrap(const juce::String& body)
{
    return "<MARVOLT_MIDI>" + body + "</MARVOLT_MIDI>";
}
} // namespace

TEST_F(MidiControllerTest, MappingFileRoundTripKeepsDevicesAndBindingsInOrder)
{
    // An empty identifier is a device like any other and must be saved and read back too.
    controller->setDeviceEnabled("hw:2,0,0", true);
    controller->setDeviceEnabled("", true);
    controller->startLearn({Type::hotCue, 1, 3});
    // Velocity 1, the lowest a note-on can have and still count as a note-on, completes the learn.
    send(juce::MidiMessage::noteOn(10, 36, (juce::uint8)1));
    controller->startLearn({Type::beatJump, 0, -8});
    // Channel 16 and controller 127 are the top of their ranges; the value 0 still completes a
    // learn.
    sendCc(16, 127, 0);
    controller->startLearn({Type::cueMasterBlend, 0, 0});
    sendCc(1, 0, 0);
    const auto before = controller->getBindings();
    // Destroying the controller triggers its exit save.
    controller.reset(); // saves

    const auto text = mapFile.loadFileAsString();
    // The file opens with an XML declaration and uses CRLF line endings.
    EXPECT_TRUE(text.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n")) << text;
    // Devices come first in the order they were enabled, then bindings in learn order, with
    // attributes in the order channel, note, number, type, deck, index and the note flag written
    // as 0 or 1.
    EXPECT_TRUE(text.contains(
        "\r\n<MARVOLT_MIDI>\r\n  <DEVICE identifier=\"hw:2,0,0\"/>\r\n"
        "  <DEVICE identifier=\"\"/>\r\n"
        "  <BINDING channel=\"10\" note=\"1\" number=\"36\" type=\"8\" deck=\"1\" index=\"3\"/>"))
        << text;
    // Beat jump is stored as type 14, and its index is written signed, as -8.
    EXPECT_TRUE(text.contains(
        "<BINDING channel=\"16\" note=\"0\" number=\"127\" type=\"14\" deck=\"0\" index=\"-8\"/>"));

    makeController();
    EXPECT_TRUE(controller->isDeviceEnabled("hw:2,0,0"));
    EXPECT_TRUE(controller->isDeviceEnabled(""));
    const auto after = controller->getBindings();
    ASSERT_EQ(after.size(), before.size());
    for (int i = 0; i < after.size(); ++i)
    {
        EXPECT_EQ(after[i].channel, before[i].channel);
        EXPECT_EQ(after[i].note, before[i].note);
        EXPECT_EQ(after[i].number, before[i].number);
        EXPECT_EQ(after[i].action, before[i].action);
    }

    controller.reset();
    // Reading the file and saving it again reproduces the same text, so the save depends only on
    // the loaded contents.
    EXPECT_EQ(mapFile.loadFileAsString(), text); // rewritten unchanged
}

TEST_F(MidiControllerTest, DeviceIdentifiersOfEveryKindOfTextAreSavedAndReadBackWhole)
{
    // Megabytes written while the machine may be busy: more patient than the program's own wait.
    constexpr int kPatientSaveMs = 60'000;

    // Each case supplies an identifier to save and the text it is expected to read back as.
    const auto cases = textCases();
    for (const auto& c : cases)
        controller->setDeviceEnabled(c.text, true);
    // save returns false if it could not finish within the wait it is given.
    ASSERT_TRUE(controller->save(kPatientSaveMs));

    makeController();
    // An empty report means no entry of the file was dropped while reading it.
    EXPECT_TRUE(controller->describeLoadProblems().isEmpty());
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(controller->isDeviceEnabled(c.readsBackAs));
    }
}

TEST_F(MidiControllerTest, MappingFileIsReadTolerantly)
{
    // Element names match without regard to case and the root may be any element; numbers are read
    // from their leading digits (" 2" gives 2, "36xyz" gives 36, "7.9" gives 7), "yes" and "True"
    // mean a note, and a missing deck or index reads as 0.
    makeControllerWithFile(
        "<?xml version=\"1.0\"?>\n<anything>\n"
        "  <binding channel=\" 2\" note=\"yes\" number=\"36xyz\" type=\"1\" deck=\"+1\" index=\"0\"/>\n"
        "  <device identifier=\"second\"/>\n"
        "  <Device/>\n"
        "  <BINDING channel=\"0\" note=\"True\" number=\"7.9\" type=\"16\"/>\n"
        "  <BINDING channel=\"1\" note=\"0\" number=\"8\"/>\n"                 // no type: dropped
        "  <BINDING channel=\"1\" note=\"1\" number=\"9\" type=\"0\"/>\n"      // type 0: dropped
        "  <BINDING CHANNEL=\"4\" note=\"nope\" number=\"10\" type=\"22\"/>\n" // CHANNEL ignored
        "  <DEVICE identifier=\"second\"/>\n"
        "  <OTHER number=\"11\" type=\"16\"/>\n"
        "</anything>\n");

    const auto b = controller->getBindings();
    ASSERT_EQ(b.size(), 3);
    EXPECT_EQ(b[0].channel, 2);
    EXPECT_TRUE(b[0].note);
    EXPECT_EQ(b[0].number, 36);
    EXPECT_EQ(b[0].action, (Action{Type::playPause, 1, 0}));
    EXPECT_EQ(b[1].channel, 0);
    EXPECT_TRUE(b[1].note);
    EXPECT_EQ(b[1].number, 7);
    EXPECT_EQ(b[1].action, (Action{Type::volume, 0, 0}));
    EXPECT_EQ(b[2].channel, 0);
    EXPECT_FALSE(b[2].note);
    // The upper-case CHANNEL attribute is not read, so this binding has channel 0, and "nope"
    // reads as a controller rather than a note.
    EXPECT_EQ(b[2].action.type, Type::filter);

    EXPECT_TRUE(controller->isDeviceEnabled("second"));
    // The DEVICE element without an identifier counts as the device with the empty identifier.
    EXPECT_TRUE(controller->isDeviceEnabled(""));
    // Identifiers are compared case-sensitively.
    EXPECT_FALSE(controller->isDeviceEnabled("Second"));

    // Listed twice, disabled once: both entries go.
    controller->setDeviceEnabled("second", false);
    // Disabling removes both copies of the duplicated "second" entry.
    EXPECT_FALSE(controller->isDeviceEnabled("second"));
    // Reads the saved mapping once the empty-identifier device is present and "second" is gone.
    const auto text = mapFileOnceItHolds("<DEVICE identifier=\"\"/>", "second");
    EXPECT_FALSE(text.contains("second"));
    EXPECT_TRUE(text.contains("<DEVICE identifier=\"\"/>"));
}

TEST_F(MidiControllerTest, OutOfRangeBindingsAreDroppedOnReading)
{
    struct Case
    {
        const char* attributes;
    };
    // Each line breaks one range: channel 0 to 16, number 0 to 127, type 1 to 27, deck 0 or 1, hot
    // cue and effect index 0 to 3, loop beats 1 to 64, jump beats nonzero between -64 and 64, and
    // index 0 for other types.
    const Case hostile[] = {
        {R"(channel="17" number="1" type="16" deck="0" index="0")"},
        {R"(channel="-1" number="1" type="16" deck="0" index="0")"},
        {R"(channel="4294967297" number="1" type="16" deck="0" index="0")"}, // would wrap to 1
        {R"(channel="1" number="128" type="16" deck="0" index="0")"},
        {R"(channel="1" number="-1" type="16" deck="0" index="0")"},
        {R"(channel="1" number="99999999999999999999" type="16" deck="0" index="0")"},
        {R"(channel="1" number="1" type="28" deck="0" index="0")"},
        {R"(channel="1" number="1" type="-2" deck="0" index="0")"},
        {R"(channel="1" number="1" type="16" deck="2" index="0")"},
        {R"(channel="1" number="1" type="16" deck="5" index="0")"},
        {R"(channel="1" number="1" type="16" deck="-1" index="0")"},
        {R"(channel="1" number="1" type="24" deck="4294967296" index="0")"}, // would wrap to 0
        {R"(channel="1" number="1" type="8" deck="0" index="4")"},           // fifth hot cue
        {R"(channel="1" number="1" type="8" deck="0" index="-1")"},
        {R"(channel="1" number="1" type="8" deck="0" index="4294967298")"}, // would wrap to 2
        {R"(channel="1" number="1" type="23" deck="1" index="4")"},         // fifth effect slot
        {R"(channel="1" number="1" type="9" deck="0" index="0")"},          // zero-beat loop
        {R"(channel="1" number="1" type="9" deck="0" index="-4")"},
        {R"(channel="1" number="1" type="9" deck="0" index="65")"},
        {R"(channel="1" number="1" type="14" deck="0" index="0")"}, // zero-beat jump
        {R"(channel="1" number="1" type="14" deck="0" index="-65")"},
        {R"(channel="1" number="1" type="1" deck="0" index="3")"}, // play/pause takes no index
    };

    juce::String body;
    for (const auto& c : hostile)
        body << "<BINDING " << c.attributes << "/>";
    // The only valid binding comes last, so the reader must go on past each rejected entry to keep
    // it.
    body << R"(<BINDING channel="1" number="1" type="8" deck="1" index="3"/>)";
    makeControllerWithFile(wrap(body));

    const auto b = controller->getBindings();
    ASSERT_EQ(b.size(), 1);
    EXPECT_EQ(b[0].action, (Action{Type::hotCue, 1, 3}));

    // Neither the dropped bindings nor anything past the hot cues can be reached.
    sendCc(1, 1, 127);
    const auto commands = drainMidiQueue(1);
    ASSERT_EQ(commands.size(), 1u);
    // Index 3 is the fourth hot cue on deck B, the highest slot the reader accepts.
    EXPECT_EQ(commands[0].index, 3);
    EXPECT_TRUE(drainMidiQueue(0).empty());
    // The volume and crossfader bindings among the rejected entries would have moved these from
    // their defaults of 1.0 and 0.5.
    EXPECT_EQ(engine->controls[0].volume.load(), 1.0f);
    EXPECT_EQ(engine->crossfader.load(), 0.5f);
}

TEST_F(MidiControllerTest, DroppedBindingsSurviveInACopyOfTheOriginalAndAreReported)
{
    // Of the three bindings, type 99 and deck 7 are out of range, leaving only controller 7.
    const auto original = wrap(R"(<BINDING channel="1" number="7" type="16" deck="0" index="0"/>)"
                               R"(<BINDING channel="1" number="8" type="99" deck="0" index="0"/>)"
                               R"(<BINDING channel="1" number="9" type="16" deck="7" index="0"/>)");
    makeControllerWithFile(original);
    ASSERT_EQ(controller->getBindings().size(), 1);
    const auto problems = controller->describeLoadProblems();
    // The report counts the dropped bindings and names the file they were read from.
    EXPECT_TRUE(problems.startsWith("2 MIDI bindings in midimap.xml could not be read")) << problems;

    // A change saves in the background, and the exit saves again before the first save's result
    // has come back to the message thread: the copy is made once, of the file as it was read.
    controller->setDeviceEnabled("dev", true);
    // Polls in 5 ms steps, for at most kSaveTimeoutMs, until the background save shows the new
    // device.
    for (int waited = 0; !mapFile.loadFileAsString().contains("dev") && waited < kSaveTimeoutMs; waited += 5)
        juce::Thread::sleep(5);
    controller.reset();

    // Copies are named midimap.xml.original- followed by a suffix, so a pattern finds them all.
    const auto copies =
        temp.getFolder().findChildFiles(juce::File::findFiles, false, "midimap.xml.original-*");
    ASSERT_EQ(copies.size(), 1);
    // The report ends with the copy's file name, which is known when the file is read.
    EXPECT_TRUE(problems.endsWith(copies[0].getFileName())) << problems;
    // The copy matches the file exactly as it was before the controller rewrote it.
    EXPECT_TRUE(copies[0].loadFileAsString() == original);
    EXPECT_TRUE(mapFile.loadFileAsString().contains("number=\"7\""));
    EXPECT_TRUE(mapFile.loadFileAsString().contains("dev"));
    EXPECT_FALSE(mapFile.loadFileAsString().contains("number=\"8\""));
    // Neither save leaves a temporary file behind next to the mapping.
    EXPECT_TRUE(temporaryFilesBeside(mapFile).isEmpty());

    // What was read whole is not reported, and no further copy is made.
    makeController();
    EXPECT_TRUE(controller->describeLoadProblems().isEmpty());
    controller.reset();
    // Still a single copy: saving a file that was read whole makes no new one.
    EXPECT_EQ(temp.getFolder().findChildFiles(juce::File::findFiles, false, "midimap.xml.original-*").size(),
              1);
}

TEST_F(MidiControllerTest, ASaveThatFailsKeepsTheOldFileByteForByteAndSaysSo)
{
    makeControllerWithBindings(bindingXml(1, false, 7, Type::volume, 0, 0));
    ASSERT_TRUE(controller->save());
    const auto before = mapFile.loadFileAsString();
    juce::StringArray failures;
    // Collects every failure report so that the test can count them.
    controller->onSaveFailed = [&](const juce::String& message) { failures.add(message); };

    {
        // A full disk: the mapping with one more device does not fit any more. The write runs in
        // the background, while the disk is still full.
        const FileSizeLimit diskFull((rlim_t)before.getNumBytesAsUTF8());
        controller->setDeviceEnabled("a device that was just plugged in", true);
        // Pumps messages until the failure is reported or the timeout passes; the block keeps the
        // limit in force while the background write runs.
        ASSERT_TRUE(pumpMessagesUntil([&] { return !failures.isEmpty(); }, kSaveTimeoutMs));
    }

    // The failed write leaves the previous file byte for byte, with no partial content.
    EXPECT_EQ(mapFile.loadFileAsString(), before);
    EXPECT_TRUE(temporaryFilesBeside(mapFile).isEmpty());
    // One change that failed gives exactly one report.
    ASSERT_EQ(failures.size(), 1);
    EXPECT_TRUE(failures[0].startsWith("Could not save the MIDI mapping to midimap.xml")) << failures[0];
}

// midimap.xml on a share that stops answering: learning, clearing and enabling a device go on at
// once, the exit's save gives up after its bound, and the newest mapping lands once it answers.
TEST_F(MidiControllerTest, ChangesOnAStuckShareNeverHoldUpTheWindowAndLandOnceItAnswers)
{
    StuckShareControl share(temp.getChildFile("share"));
    const auto stuckMap = share.folder().getChildFile("midimap.xml");
    // The controller is built on a file inside the share, not on the fixture's mapFile.
    controller = std::make_unique<MidiController>(*engine, stuckMap);
    juce::StringArray failures;
    controller->onSaveFailed = [&](const juce::String& message) { failures.add(message); };

    // From here on, calls on the share block until it is released.
    share.stick();
    {
        // Shorter than the exit save's bound, so that a change waiting as long as that shows.
        StuckShareGuard guard(share, MidiController::kSaveWaitMs / 2);
        controller->setDeviceEnabled("dev", true);
        controller->startLearn({Type::volume, 0, 0});
        sendCc(1, 7, 0);
        runMessageLoop();
        controller->startLearn({Type::cue, 1, 0});
        sendCc(1, 8, 127);
        runMessageLoop();
        // Clearing volume removes the controller-7 binding learned above, so the final file must
        // not contain number 7.
        controller->clearBinding({Type::volume, 0, 0});
        EXPECT_FALSE(guard.hadToRelease()) << "the message thread waited for the share";
    }
    // At least one background write has reached the share and is blocked there.
    ASSERT_TRUE(StuckShareControl::waitForStuckCalls(1)) << "no write reached the share";
    // The exit save returns false once its bound runs out, rather than waiting on the share.
    EXPECT_FALSE(controller->save()) << "the exit's save gives up while the share is stuck";

    share.release();
    // After release, reads the mapping once it holds the newest state: the cue binding present and
    // the cleared volume binding absent.
    const auto text = mappingTextOnceItHolds(stuckMap, "number=\"8\"", "number=\"7\"");
    EXPECT_TRUE(text.contains("<DEVICE identifier=\"dev\"/>")) << text;
    // Cue is stored as type 2 here, bound on deck 1.
    EXPECT_TRUE(text.contains("number=\"8\" type=\"2\" deck=\"1\"")) << text;
    EXPECT_FALSE(text.contains("number=\"7\"")) << text;
    // A write that was only delayed by the share is never reported as a failure.
    EXPECT_TRUE(failures.isEmpty()) << failures.joinIntoString("\n");
}

TEST_F(MidiControllerTest, AnUnreadableMappingFileIsMovedAsideNotOverwritten)
{
    // Three texts the XML parser cannot load: cut off mid-element, not XML, and 200000 nested
    // opening tags.
    const juce::String broken[] = {
        "<MARVOLT_MIDI><BINDING channel=\"1\" number=\"7\" type=\"16\"",       // truncated
        "this is not XML at all", juce::String::repeatedString("<a>", 200000), // nested past any sane depth
    };

    for (int attempt = 0; attempt < (int)std::size(broken); ++attempt)
    {
        SCOPED_TRACE(attempt);
        makeControllerWithFile(broken[attempt]);
        EXPECT_TRUE(controller->getBindings().isEmpty());
        // The unreadable file is moved away, so nothing is left at the mapping path.
        EXPECT_FALSE(mapFile.existsAsFile());

        // The first file moved aside is midimap-unreadable.xml, and later ones take numbers from 2
        // upwards (attempt 1 gives -2, attempt 2 gives -3), so no earlier copy is overwritten.
        const auto aside =
            temp.getChildFile(attempt == 0 ? "midimap-unreadable.xml"
                                           : "midimap-unreadable-" + juce::String(attempt + 1) + ".xml");
        EXPECT_TRUE(aside.loadFileAsString() == broken[attempt]);

        // The next save starts a fresh file beside the preserved one.
        controller->startLearn({Type::volume, 0, 0});
        sendCc(1, 7, 0);
        runMessageLoop();
        EXPECT_TRUE(mapFileOnceItHolds("type=\"16\"").contains("type=\"16\""));
        // The save does not touch the copy moved aside.
        EXPECT_TRUE(aside.loadFileAsString() == broken[attempt]);
    }
}

TEST_F(MidiControllerTest, HostileMappingFilesAreMovedAsideOrLoadExactlyWhatTheyHold)
{
    // The identifier uses named and numeric character references, and the channel and number use
    // numeric references that the checks below expect to read as 3 and 36.
    const juce::String record =
        R"(<DEVICE identifier="a&amp;b &lt;&#233;&#x41;&quot;&apos;&gt;"/>)"
        R"(<BINDING channel="&#51;" note="1" number="3&#54;" type="1" deck="0" index="0"/>)";
    // The identifier as it should read after the references are resolved, written in UTF-8.
    const auto identifier = juce::String(juce::CharPointer_UTF8("a&b <\xc3\xa9"
                                                                "A\"'>"));
    const auto aside = temp.getChildFile("midimap-unreadable.xml");

    // Each case embeds the record in some variation of the file and is marked as refused, meaning
    // moved aside, or as one that must load exactly the record.
    for (const auto& c : hostileXmlCases(record))
    {
        SCOPED_TRACE(c.name);
        // Deleting any earlier copy means a copy found now can only come from this case.
        aside.deleteFile();
        makeControllerWithFile(c.text);

        if (c.refused)
        {
            EXPECT_TRUE(controller->getBindings().isEmpty());
            EXPECT_FALSE(controller->isDeviceEnabled(identifier));
            // A refused file is moved aside, not left in place.
            EXPECT_FALSE(mapFile.exists());
            EXPECT_TRUE(aside.loadFileAsString() == c.text);
        }
        else
        {
            const auto bindings = controller->getBindings();
            ASSERT_EQ(bindings.size(), 1);
            EXPECT_EQ(bindings[0].channel, 3);
            EXPECT_EQ(bindings[0].number, 36);
            EXPECT_EQ(bindings[0].action, (Action{Type::playPause, 0, 0}));
            EXPECT_TRUE(controller->isDeviceEnabled(identifier));
            // An accepted file is read in place and leaves no copy.
            EXPECT_FALSE(aside.exists());
        }
    }
}

TEST_F(MidiControllerTest, AnEmptyOrMissingMappingFileGivesAnEmptyMap)
{
    // An empty file is treated as no bindings rather than as unreadable, so nothing is moved
    // aside.
    makeControllerWithFile("");
    EXPECT_TRUE(controller->getBindings().isEmpty());
    EXPECT_FALSE(temp.getChildFile("midimap-unreadable.xml").exists());

    controller.reset();
    // Removes the file entirely, so the controller below starts with no mapping on disk.
    ASSERT_TRUE(mapFile.deleteFile());
    makeController();
    EXPECT_TRUE(controller->getBindings().isEmpty());
}

TEST_F(MidiControllerTest, TheDefaultMappingFileIsMidimapXmlInTheDataFolder)
{
    // The data folder follows HOME, which the environment above points at the temporary folder.
    const auto expected = juce::File::getSpecialLocation(juce::File::userApplicationDataDirectory)
                              .getChildFile("Marvolt/midimap.xml");
    // Stops the test if the default path would fall outside the temporary folder.
    ASSERT_TRUE(expected.isAChildOf(TemporaryHome::home->getFolder()));

    // Constructed without a path, the controller uses the default location.
    controller = std::make_unique<MidiController>(*engine);
    controller->setDeviceEnabled("dev", true);
    // Enabling a device saves, so the file appears at the default path with the new entry.
    EXPECT_TRUE(mappingTextOnceItHolds(expected, "<DEVICE identifier=\"dev\"/>")
                    .contains("<DEVICE identifier=\"dev\"/>"));
}

} // namespace mv::test
