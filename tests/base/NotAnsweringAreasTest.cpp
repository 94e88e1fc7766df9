// Where files stopped answering: the stuck folders of one device make one area, which holds back
// work there and nowhere else, and which answers again once its last stuck job came back.

#include "base/NotAnsweringAreas.h"

#include <gtest/gtest.h>

namespace
{
using mv::NotAnsweringAreas;

const NotAnsweringAreas::MountPoints kMounts{"/", "/home", "/home/dj/nas", "/media/usb"};

TEST(NotAnsweringAreas, PathsAreComparedFolderByFolder)
{
    struct Case
    {
        const char* path;
        const char* folder;
        bool within;
    };
    const Case cases[] = {
        {"/home/dj/nas/a.flac", "/home/dj/nas", true},
        {"/home/dj/nas", "/home/dj/nas", true},
        {"/home/dj/nasty/a.flac", "/home/dj/nas", false},
        {"/home/dj", "/home/dj/nas", false},
        {"/anything", "/", true},
        {"/anything", "", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NotAnsweringAreas::isWithin(c.path, c.folder), c.within) << c.path << " in " << c.folder;

    EXPECT_EQ(NotAnsweringAreas::commonFolder("/home/dj/nas/A/B", "/home/dj/nas/C"), "/home/dj/nas");
    EXPECT_EQ(NotAnsweringAreas::commonFolder("/home/dj/nas/A", "/home/dj/nas/A/B"), "/home/dj/nas/A");
    EXPECT_EQ(NotAnsweringAreas::commonFolder("/srv/x", "/media/usb/y"), "/");

    EXPECT_EQ(NotAnsweringAreas::mountPointOf("/home/dj/nas/A/t.mp3", kMounts), "/home/dj/nas");
    EXPECT_EQ(NotAnsweringAreas::mountPointOf("/home/dj/Music/t.mp3", kMounts), "/home");
    EXPECT_EQ(NotAnsweringAreas::mountPointOf("/home/dj/nasty/t.mp3", kMounts), "/home");
    EXPECT_EQ(NotAnsweringAreas::mountPointOf("/srv/t.mp3", kMounts), "/");
}

TEST(NotAnsweringAreas, StuckFoldersOfOneMountMakeOneAreaThatStopsAtOtherMounts)
{
    NotAnsweringAreas areas;
    areas.setMountPoints(kMounts);

    // Two albums on the dead share: everything on the share waits, nothing beside it.
    const int first = areas.addStuckJob("/home/dj/nas/Music/Album A");
    EXPECT_TRUE(areas.contains("/home/dj/nas/Music/Album A"));
    EXPECT_FALSE(areas.contains("/home/dj/nas/Music/Album B"));

    const int second = areas.addStuckJob("/home/dj/nas/Music/Album B/CD 1");
    EXPECT_EQ(second, first);
    EXPECT_EQ(areas.getNumAreas(), 1);
    EXPECT_EQ(areas.getFolderOf(first), "/home/dj/nas/Music");
    EXPECT_TRUE(areas.contains("/home/dj/nas/Music/Album C"));
    EXPECT_FALSE(areas.contains("/home/dj/nas/Podcasts"));
    EXPECT_FALSE(areas.contains("/home/dj/Music"));

    // A USB disk that stops too is an area of its own.
    const int usb = areas.addStuckJob("/media/usb/Sets");
    EXPECT_NE(usb, first);
    EXPECT_EQ(areas.getNumAreas(), 2);

    // Stuck folders of the home disk itself widen up to its mount point, but a share mounted
    // inside it stays out.
    const int home = areas.addStuckJob("/home/dj/Music/House");
    areas.addStuckJob("/home/other/Music");
    EXPECT_EQ(areas.getFolderOf(home), "/home");
    EXPECT_TRUE(areas.contains("/home/dj/Music/Techno"));
    EXPECT_FALSE(areas.contains("/home/dj/nas/Podcasts"));

    // An area answers once its last stuck job came back.
    EXPECT_FALSE(areas.removeStuckJob(first));
    EXPECT_TRUE(areas.contains("/home/dj/nas/Music/Album C"));
    EXPECT_TRUE(areas.removeStuckJob(first));
    EXPECT_FALSE(areas.contains("/home/dj/nas/Music/Album C"));
    EXPECT_FALSE(areas.removeStuckJob(first)); // gone
    EXPECT_TRUE(areas.contains("/media/usb/Sets"));
}

TEST(NotAnsweringAreas, WithoutAMountTableOnlyNestedFoldersJoin)
{
    NotAnsweringAreas areas;

    const int share = areas.addStuckJob("/srv/share/A");
    EXPECT_EQ(areas.addStuckJob("/srv/share/A/B"), share);
    EXPECT_EQ(areas.addStuckJob("/srv/share"), share);
    EXPECT_EQ(areas.getFolderOf(share), "/srv/share");

    // Two unrelated folders never widen to the root, which would hold back everything.
    EXPECT_NE(areas.addStuckJob("/media/usb/x"), share);
    EXPECT_FALSE(areas.contains("/home/dj/Music"));
}

TEST(NotAnsweringAreas, TheKernelsMountTableIsRead)
{
    const auto mounts = NotAnsweringAreas::readMountPoints();
    ASSERT_FALSE(mounts.empty());
    EXPECT_EQ(NotAnsweringAreas::mountPointOf("/", mounts), "/");
    for (const auto& mount : mounts)
        EXPECT_TRUE(mount.startsWith("/")) << mount;
}
} // namespace
