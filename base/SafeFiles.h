#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>

namespace mv
{

// How the program writes the files it keeps (library.xml, midimap.xml, the analysis cache), so
// that a crash, a power cut, a full disk or a second copy of the program writing at the same time
// never leaves one torn. What kind of thing sits at a path is told in base/FileKinds.h.
//
// A write goes to a temporary file of its own beside the file (a name no other writer, thread or
// process, uses at the same time; created only when nothing is at that name, so a link, a pipe
// or another writer's file found there is never opened), is flushed to the disk and renamed over
// the file, and the folder is flushed too. The file holds at every moment either its old or its
// new content. It keeps its permission bits, and when it is a symbolic link, the link stays and
// the file it leads to is replaced. A failure leaves the file byte for byte as it was and removes
// the temporary file.

// What a write did; `error` is a short reason in plain words when it failed.
struct FileWriteResult
{
    bool ok = false;
    juce::String error;
};

// Writes the whole new content into the stream; false when it cannot, which drops the write.
using ContentWriter = std::function<bool(juce::OutputStream&)>;

struct AtomicWriteOptions
{
    // Asked once the new content is on the disk, right before it replaces the old: false drops the
    // write and leaves the file as it was. For content that may go out of date while it is written.
    std::function<bool()> stillWanted;

    // Temporary files that dead writers left behind are looked for in the folder after every
    // successful write, or only after the first one into each folder in this run: for a folder of
    // many thousand files written all the time (the analysis cache), a look at every write would
    // cost more than the write.
    enum class LeftoverSweep
    {
        afterEveryWrite,
        oncePerFolder
    };
    LeftoverSweep leftoverSweep = LeftoverSweep::afterEveryWrite;

    // The name of the next temporary file to try in the file's folder, given the file's name. Empty:
    // the writer's own unique names. Lets a test plant things at the names a write will try.
    std::function<juce::String(const juce::String& fileName)> nameTemporaryFile;
};

// Replaces `target` with what `writeContent` writes (buffered, so it may write in small pieces).
FileWriteResult replaceFileAtomically(const juce::File& target, const ContentWriter& writeContent,
                                      const AtomicWriteOptions& options = {});

// Replaces `target` with the given bytes.
FileWriteResult replaceFileAtomically(const juce::File& target, const void* data, size_t numBytes);

// The name that the `serial`th temporary file of the process `processId` gets beside the file
// named `fileName`: "." + fileName + "." + processId + "-" + serial + ".tmp".
juce::String temporaryFileNameFor(const juce::String& fileName, int processId, juce::uint64 serial);

// A temporary file left over is removed only once nothing has written it for this long: a writer
// on another machine sharing the folder keeps writing its own, and a process id says nothing there.
constexpr int kStaleTemporaryFileAgeSeconds = 60 * 60;

// Removes, from the folder of `target`, the temporary files that writers which died on the way
// left there: regular files named as temporaryFileNameFor names them (or `target`'s own name
// followed by ".tmp", as one earlier version named it; other names of earlier versions are not
// matched), owned by this user, not written for kStaleTemporaryFileAgeSeconds, and, where the
// name holds one, named for a process that no longer runs on this machine. Opens nothing it finds
// and waits for no one. Returns how many were removed. The writer calls it; it is public so that
// its rules can be tested.
int removeStaleTemporaryFiles(const juce::File& target);

// How far the writes of this process have got on the disk: the bytes that write() took and one for
// each flush (of a file or a folder) that returned, all added up since the start. Any thread,
// without a lock, so that a thread watching a stuck writer is never held by it. A count that does
// not grow while a write is under way means the disk has stopped answering, however large the file.
std::uint64_t getWriteProgressInProcess() noexcept;

// The system's reason for an errno value, in plain words.
juce::String describeErrno(int error);

// Takes a folder's entries (a file just made or renamed into it) down to the disk. Some file
// systems cannot sync a folder; what was written into the files is safe there all the same, so
// it is no failure and nothing is reported.
void syncFolder(const char* folderPath);

} // namespace mv
