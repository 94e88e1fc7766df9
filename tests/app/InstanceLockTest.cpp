// One running copy per data folder.

#include "app/InstanceLock.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <memory>
#include <sys/stat.h>

namespace
{

using mv::InstanceLock;
using State = InstanceLock::State;

TEST(InstanceLock, OneCopyPerDataFolderAndTheChannelNameBelongsToTheFolder)
{
    mv::test::TempFolder temp;
    const auto mine = temp.getChildFile("mine");
    const auto theirs = temp.getChildFile("theirs");
    ASSERT_TRUE(mine.createDirectory());
    ASSERT_TRUE(theirs.createDirectory());

    auto first = std::make_unique<InstanceLock>(mine);
    ASSERT_EQ(first->getState(), State::acquired) << first->getProblem();

    // A second start with the same folder, even through a link to it, finds the first and the
    // name it listens on.
    const auto link = temp.getChildFile("link");
    ASSERT_TRUE(mine.createSymbolicLink(link, true));
    const InstanceLock second(link);
    EXPECT_EQ(second.getState(), State::heldByCopy);
    EXPECT_EQ(second.getChannelName(), first->getChannelName());
    EXPECT_TRUE(first->getChannelName().isNotEmpty());

    // Another data folder (another user, a test) runs beside it and listens elsewhere.
    const InstanceLock other(theirs);
    EXPECT_EQ(other.getState(), State::acquired);
    EXPECT_NE(other.getChannelName(), first->getChannelName());

    // Once the running copy has ended, the next start runs.
    first.reset();
    EXPECT_EQ(InstanceLock(mine).getState(), State::acquired);
}

// The exit leaves the lock to the kernel: a save still finishing on a slow disk stays the only
// writer of the data folder until the process is gone.
TEST(InstanceLock, ALockHeldUntilTheProcessEndsOutlivesItsObject)
{
    mv::test::TempFolder temp;
    auto held = std::make_unique<InstanceLock>(temp.getFolder());
    ASSERT_EQ(held->getState(), State::acquired) << held->getProblem();
    held->holdUntilProcessEnds();
    held.reset();

    EXPECT_EQ(InstanceLock(temp.getFolder()).getState(), State::heldByCopy);
}

TEST(InstanceLock, WhereNoLockCanBeTakenItSaysWhyWithoutWaiting)
{
    mv::test::TempFolder temp;

    const InstanceLock noFolder{juce::File()};
    EXPECT_EQ(noFolder.getState(), State::unavailable);
    EXPECT_TRUE(noFolder.getProblem().isNotEmpty());

    const InstanceLock missingFolder(temp.getChildFile("missing"));
    EXPECT_EQ(missingFolder.getState(), State::unavailable);
    EXPECT_TRUE(missingFolder.getProblem().isNotEmpty());

    // A named pipe in the lock file's place would block a read-only open for ever.
    const auto withPipe = temp.getChildFile("pipe");
    ASSERT_TRUE(withPipe.createDirectory());
    ASSERT_EQ(
        ::mkfifo(withPipe.getChildFile(InstanceLock::kLockFileName).getFullPathName().toRawUTF8(), 0600), 0);
    const InstanceLock pipe(withPipe);
    EXPECT_EQ(pipe.getState(), State::unavailable);
    EXPECT_TRUE(pipe.getProblem().contains("not a regular file")) << pipe.getProblem();
}

} // namespace
