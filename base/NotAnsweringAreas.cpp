/*
 * Keeps the areas where jobs got stuck, each under an id, with the count of stuck jobs it holds.
 * readMountPoints parses the kernel's mount table, and setMountPoints stores what later calls
 * match folders against. addStuckJob looks up a folder's mount, then either joins and widens an
 * existing area or opens a new one; removeStuckJob counts down and erases an area at zero.
 * contains and the grouping both rest on isWithin, a text prefix test that must end at a
 * separator.
 */
#include "base/NotAnsweringAreas.h"

#include <fstream>
#include <sstream>
#include <string>

namespace mv
{

namespace
{
constexpr juce::juce_wchar kSeparator = '/';

// The kernel writes a blank, a tab, a newline and a backslash in a mount point as \ and three
// octal digits.
juce::String unescapeMountPoint(const std::string& text)
{
    std::string plain;
    plain.reserve(text.size());

    for (size_t i = 0; i < text.size(); ++i)
    {
        const auto isOctal = [&](size_t at)
        { return at < text.size() && text[at] >= '0' && text[at] <= '7'; };

        // A backslash not followed by three octal digits is copied as it is; "\040" becomes
        // 0*64+4*8+0 = 32.
        if (text[i] == '\\' && isOctal(i + 1) && isOctal(i + 2) && isOctal(i + 3))
        {
            plain.push_back((char)((text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 + (text[i + 3] - '0')));
            i += 3;
            continue;
        }

        plain.push_back(text[i]);
    }

    return juce::String::fromUTF8(plain.data(), (int)plain.size());
}
} // namespace

NotAnsweringAreas::MountPoints NotAnsweringAreas::readMountPoints()
{
    MountPoints result;
    std::ifstream table("/proc/self/mountinfo");
    std::string line;

    // Each line: mount id, parent id, device, root, mount point, and more.
    constexpr int kMountPointField = 4;

    while (std::getline(table, line))
    {
        std::istringstream fields(line);
        std::string field;

        // Reads no further than the fifth field; short lines and fields not starting with '/' add
        // nothing.
        for (int i = 0; i <= kMountPointField && fields >> field; ++i)
            if (i == kMountPointField && !field.empty() && field[0] == '/')
                result.push_back(unescapeMountPoint(field));
    }

    return result;
}

void NotAnsweringAreas::setMountPoints(MountPoints mountPoints)
{
    mounts = std::move(mountPoints);
}

bool NotAnsweringAreas::isWithin(const juce::String& path, const juce::String& folder)
{
    if (folder.isEmpty() || !path.startsWith(folder))
        return false;

    // The match must end at a separator: "/m/a/x" lies within "/m/a", "/m/ab" does not, and "/"
    // holds every absolute path.
    return path.length() == folder.length() || folder.getLastCharacter() == kSeparator ||
           path[folder.length()] == kSeparator;
}

juce::String NotAnsweringAreas::commonFolder(const juce::String& a, const juce::String& b)
{
    auto folder = a;

    // Drops the last component until b lies within: for "/m/a/x" and "/m/a/y" it stops at "/m/a";
    // "/m" cuts to "/", and a text with no separator ends empty.
    while (folder.isNotEmpty() && !isWithin(b, folder))
    {
        const auto cut = folder.lastIndexOfChar(kSeparator);
        folder =
            cut > 0 ? folder.substring(0, cut) : (cut == 0 && folder.length() > 1 ? "/" : juce::String());
    }

    return folder;
}

juce::String NotAnsweringAreas::mountPointOf(const juce::String& path, const MountPoints& mountPoints)
{
    juce::String best;

    // The longest holder wins: of "/" and "/media/share", a path under the share gets the share.
    for (const auto& mount : mountPoints)
        if (mount.length() > best.length() && isWithin(path, mount))
            best = mount;

    return best;
}

int NotAnsweringAreas::addStuckJob(const juce::String& folder)
{
    const auto mount = mountPointOf(folder, mounts);

    // The first area in id order that fits takes the job; with a known mount, nesting alone does
    // not join.
    for (auto& [id, area] : areas)
    {
        const bool sameMount = mount.isNotEmpty() && area.mountPoint == mount;
        const bool nested = isWithin(folder, area.folder) || isWithin(area.folder, folder);

        if (sameMount || (mount.isEmpty() && nested))
        {
            area.folder = commonFolder(area.folder, folder);
            ++area.stuckJobs;
            return id;
        }
    }

    const auto id = nextId++;
    areas[id] = Area{folder, mount, 1};
    return id;
}

bool NotAnsweringAreas::removeStuckJob(int areaId)
{
    const auto found = areas.find(areaId);
    if (found == areas.end())
        return false;

    // An unknown id, or one with stuck jobs left, changes nothing visible and gives false.
    if (--found->second.stuckJobs > 0)
        return false;

    areas.erase(found);
    return true;
}

bool NotAnsweringAreas::contains(const juce::String& folder) const
{
    if (areas.empty() || folder.isEmpty())
        return false;

    for (const auto& [id, area] : areas)
    {
        if (!isWithin(folder, area.folder))
            continue;

        // A mount inside the area (a working share mounted in a dead disk's folder) is not part of it.
        if (area.mountPoint.isEmpty() || mountPointOf(folder, mounts) == area.mountPoint)
            return true;
    }

    return false;
}

juce::String NotAnsweringAreas::getFolderOf(int areaId) const
{
    const auto found = areas.find(areaId);
    // An id that was never given or was already erased gives an empty folder.
    return found != areas.end() ? found->second.folder : juce::String();
}

} // namespace mv
