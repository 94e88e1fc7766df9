// Telling regular files from pipes and devices, and replacing a file so that it is never torn.

#include "base/SafeFiles.h"
#include "support/StuckFiles.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace
{
using mv::test::TempFolder;

juce::MemoryBlock bytesOf(const juce::String& text)
{
    return {text.toRawUTF8(), text.getNumBytesAsUTF8()};
}

TEST(SafeFiles, OnlyRegularFilesAreRegular)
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

TEST(SafeFiles, ReplacingWritesTheWholeFileAndLeavesNoTemporaryFile)
{
    TempFolder temp;
    const auto target = temp.getChildFile("library.xml");
    ASSERT_TRUE(target.replaceWithText("old"));

    // What a crash in the middle of an earlier write left behind: a torn file, or worse.
    const auto leftover = mv::temporaryFileFor(target);
    for (const bool leftoverIsFolder : {false, true})
    {
        SCOPED_TRACE(leftoverIsFolder ? "folder left over" : "file left over");
        if (leftoverIsFolder)
            ASSERT_TRUE(leftover.createDirectory());
        else
            ASSERT_TRUE(leftover.replaceWithText("<MARVOLT_LIB"));

        const auto content = bytesOf("new content " + juce::String((int)leftoverIsFolder));
        const auto result = mv::replaceFileAtomically(target, content.getData(), content.getSize());
        ASSERT_TRUE(result.ok) << result.error;

        juce::MemoryBlock written;
        ASSERT_TRUE(target.loadFileAsData(written));
        EXPECT_EQ(written, content);
        EXPECT_FALSE(leftover.exists());
    }
}

TEST(SafeFiles, AFailedWriteLeavesTheOldFileByteForByteAndSaysWhy)
{
    TempFolder temp;
    const auto target = temp.getChildFile("library.xml");
    const auto old = bytesOf("<MARVOLT_LIBRARY><TRACK path=\"/a.wav\"/></MARVOLT_LIBRARY>");
    ASSERT_TRUE(target.replaceWithData(old.getData(), old.getSize()));

    const juce::MemoryBlock larger(64 * 1024, true);
    mv::FileWriteResult result;
    {
        const mv::test::FileSizeLimit diskFull(4096);
        result = mv::replaceFileAtomically(target, larger.getData(), larger.getSize());
    }

    EXPECT_FALSE(result.ok);
    EXPECT_TRUE(result.error.isNotEmpty());
    juce::MemoryBlock kept;
    ASSERT_TRUE(target.loadFileAsData(kept));
    EXPECT_EQ(kept, old);
    EXPECT_FALSE(mv::temporaryFileFor(target).exists());

    // A folder that does not exist fails the same way.
    const auto nowhere = temp.getChildFile("missing").getChildFile("library.xml");
    EXPECT_FALSE(mv::replaceFileAtomically(nowhere, old.getData(), old.getSize()).ok);
}

} // namespace
