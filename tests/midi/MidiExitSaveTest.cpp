// midimap.xml at exit: the shell's save is the only write when nothing changed after it, and a
// change that no save has written yet (a learn whose posted save never ran) is written by the
// controller as it goes.

#include "MidiTestFixture.h"

#include <sys/stat.h>

namespace mv::test
{
namespace
{

// Every write replaces the file with a new one, so its inode tells whether it was written again.
ino_t inodeOf(const juce::File& file)
{
    struct stat info;
    return ::stat(file.getFullPathName().toRawUTF8(), &info) == 0 ? info.st_ino : 0;
}

TEST_F(MidiControllerTest, TheExitsSaveIsNotWrittenAgainButALearnNotYetSavedIs)
{
    controller->setDeviceEnabled("hw:1,0,0", true);
    ASSERT_TRUE(controller->save());
    const auto saved = inodeOf(mapFile);
    ASSERT_NE(saved, 0u);

    controller.reset();
    EXPECT_EQ(inodeOf(mapFile), saved) << "midimap.xml was written twice at exit";

    makeController();
    controller->startLearn({Type::playPause, 0, 0});
    send(juce::MidiMessage::noteOn(1, 36, (juce::uint8)100));
    controller.reset();

    makeController();
    ASSERT_EQ(controller->getBindings().size(), 1);
    EXPECT_EQ(controller->getBindings()[0].action, (Action{Type::playPause, 0, 0}));
}

} // namespace
} // namespace mv::test
