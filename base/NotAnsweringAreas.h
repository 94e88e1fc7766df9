#pragma once

#include <juce_core/juce_core.h>

#include <map>
#include <vector>

namespace mv
{

// Where files stopped answering. A job stuck in a call that does not return (a dead network
// share, a disk that was pulled out) marks the folder it reads in; the stuck folders of one mount
// make one area, the folder they all lie in, since a device that stops answering does so for
// everything on it. Work in an area waits until it answers, which it does once no job in it is
// stuck any more. Areas never reach across mount points: a dead share mounted inside the home
// folder leaves the rest of the home folder alone. Paths are compared as text; nothing here
// touches the file system except readMountPoints, which reads the kernel's mount table (it never
// waits for a device). Not thread-safe: its owner locks.
class NotAnsweringAreas
{
public:
    using MountPoints = std::vector<juce::String>;

    // The mount points of this process, from /proc/self/mountinfo; empty when it cannot be read.
    static MountPoints readMountPoints();

    // The mount points used from now on, for this and later calls. Without any, a stuck folder
    // joins only an area that contains it or that it contains.
    void setMountPoints(MountPoints mountPoints);

    // A job in `folder` (an absolute path) got stuck: the area it now counts toward, widened to
    // take in the folder when there is one on the same mount. Ids stay valid until the area's last
    // stuck job has been removed.
    int addStuckJob(const juce::String& folder);

    // A stuck job of the area returned. True when that was its last one: the area answers again.
    bool removeStuckJob(int areaId);

    // The folder lies in an area that does not answer.
    bool contains(const juce::String& folder) const;

    bool isEmpty() const noexcept { return areas.empty(); }
    int getNumAreas() const noexcept { return (int)areas.size(); }
    juce::String getFolderOf(int areaId) const;

    // The mount point under which the path lies (the longest that holds it); empty when none does.
    static juce::String mountPointOf(const juce::String& path, const MountPoints& mountPoints);
    // The path is the folder or lies inside it.
    static bool isWithin(const juce::String& path, const juce::String& folder);
    // The deepest folder that holds both.
    static juce::String commonFolder(const juce::String& a, const juce::String& b);

private:
    struct Area
    {
        juce::String folder;
        juce::String mountPoint; // empty when the mount table is unknown
        int stuckJobs = 0;
    };

    std::map<int, Area> areas;
    MountPoints mounts;
    int nextId = 1;
};

} // namespace mv
