// Telling regular files from pipes, devices and folders without opening them.

#include "base/FileKinds.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace
{
using mv::test::TempFolder;

TEST(FileKinds, OnlyRegularFilesAreRegular)
{
    TempFolder temp;
    const auto regular = temp.getChildFile("track.wav");
    ASSERT_TRUE(regular.replaceWithText("x"));
    const auto pipe = temp.getChildFile("pipe.wav");
    ASSERT_EQ(mkfifo(pipe.getFullPathName().toRawUTF8(), 0600), 0);
    const auto link = temp.getChildFile("link.wav");
    ASSERT_TRUE(regular.createSymbolicLink(link, true));

    const std::pair<juce::File, bool> cases[] = {
        {regular, true},
        {link, true}, // a link counts as what it points to
        {pipe, false},
        {temp.getFolder(), false},
        {juce::File("/dev/null"), false},
        {temp.getChildFile("missing.wav"), false},
        {juce::File(), false},
    };

    for (const auto& [file, expected] : cases)
        EXPECT_EQ(mv::isRegularFile(file), expected) << file.getFullPathName();
}

} // namespace
