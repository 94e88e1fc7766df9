// Replacing a file so that it is never torn, whatever else writes it at the same time, keeping its
// permission bits and its symbolic link, and opening nothing found at a temporary name.

#include "base/SafeFiles.h"
#include "support/LeftoverFiles.h"
#include "support/StuckFiles.h"
#include "support/StuckShareControl.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <future>
#include <stdexcept>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
using mv::test::TempFolder;

// Copies the text's UTF-8 bytes without a terminating zero, so the block's size is exactly the
// byte count and it compares equal to a file that holds only that text.
juce::MemoryBlock bytesOf(const juce::String& text)
{
    return {text.toRawUTF8(), text.getNumBytesAsUTF8()};
}

// Everything in the file that the name led to when it was opened. The framework's loadFileAsData
// stops at the size that the name leads to later, which cuts short a file read while another
// process renames a smaller one over it.
juce::MemoryBlock contentOf(const juce::File& file)
{
    // A missing or unopenable file gives an empty block, the same result as an empty file.
    juce::MemoryBlock data;
    // O_CLOEXEC keeps this descriptor from being inherited by a process started while it is open,
    // such as the second writer below.
    const int fd = ::open(file.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return data;

    // Reads in 64 KiB chunks until end of file, so the whole content of the file that was opened
    // is gathered, however large it is.
    char buffer[65536];
    for (;;)
    {
        const auto got = ::read(fd, buffer, sizeof(buffer));
        // A read interrupted by a signal is retried, because it does not mean end of file.
        if (got < 0 && errno == EINTR)
            continue;
        // Zero is end of file. Any other error also ends the loop and keeps what was read so far.
        if (got <= 0)
            break;
        data.append(buffer, (size_t)got);
    }
    ::close(fd);
    return data;
}

// The framework's comparison passes a null pointer to memcmp for an empty block.
bool sameBytes(const juce::MemoryBlock& a, const juce::MemoryBlock& b)
{
    // Sizes are compared first. Two empty blocks count as equal without reaching operator==, and
    // two 3-byte blocks go on to a byte comparison.
    return a.getSize() == b.getSize() && (a.isEmpty() || a == b);
}

mv::ContentWriter writing(const juce::MemoryBlock& content)
{
    // The lambda holds content by reference, so the block must outlive every call of the returned
    // writer. The writer reports whether the stream took every byte.
    return [&content](juce::OutputStream& out) { return out.write(content.getData(), content.getSize()); };
}

// What sits at a path, looked at without following a link.
juce::String kindOf(const juce::File& file)
{
    struct stat info;
    // lstat does not follow a link, so a dangling link reports "link" rather than "nothing". Links
    // are checked before every other kind.
    if (::lstat(file.getFullPathName().toRawUTF8(), &info) != 0)
        return "nothing";
    if (S_ISLNK(info.st_mode))
        return "link";
    if (S_ISFIFO(info.st_mode))
        return "pipe";
    if (S_ISDIR(info.st_mode))
        return "folder";
    return S_ISREG(info.st_mode) ? "file" : "other";
}

mode_t permissionsOf(const juce::File& file)
{
    struct stat info;
    // stat follows links, so this gives the mode of the file a link leads to. Only the 0777 bits
    // are kept. A missing file gives 0, which is none of the modes the tests set.
    return ::stat(file.getFullPathName().toRawUTF8(), &info) == 0 ? (info.st_mode & 0777) : 0;
}

juce::String linkTextOf(const juce::File& link)
{
    char text[4096];
    // readlink writes no terminating zero, so the returned length bounds the string. A result of
    // zero or -1 gives an empty string.
    const auto length = ::readlink(link.getFullPathName().toRawUTF8(), text, sizeof(text));
    return length > 0 ? juce::String(juce::CharPointer_UTF8(text), (size_t)length) : juce::String();
}

// A write that opened a named pipe waits for a reader for ever. This one runs on a thread of its
// own; if it has not ended after kStuckWriteMs, the pipes are opened for reading so that it can
// end, and it counts as stuck.
struct TimedWrite
{
    // Set only when the write had not ended within the wait.
    bool stuck = false;
    mv::FileWriteResult result;
};

// Waits up to kStuckWriteMs for the write. If it has not ended, opens each pipe for reading
// without blocking, which lets a write blocked on opening a pipe go on. The reads are then closed
// after the result is in.
TimedWrite writeLettingPipesGo(const juce::File& target, const juce::MemoryBlock& content,
                               const mv::AtomicWriteOptions& options, const juce::Array<juce::File>& pipes)
{
    constexpr int kStuckWriteMs = 10000;
    // std::launch::async forces a thread of its own. The lambda captures by reference, which holds
    // because get() is called on every path before this function returns.
    auto write = std::async(std::launch::async,
                            [&] { return mv::replaceFileAtomically(target, writing(content), options); });
    if (write.wait_for(std::chrono::milliseconds(kStuckWriteMs)) == std::future_status::ready)
        return {false, write.get()};

    // A failed open leaves -1 in the list, and that entry is skipped when the descriptors are
    // closed.
    std::vector<int> readers;
    for (const auto& pipe : pipes)
        readers.push_back(::open(pipe.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK));
    const auto result = write.get();
    for (const int fd : readers)
        if (fd >= 0)
            ::close(fd);
    return {true, result};
}

TEST(SafeFiles, WritesTheWholeContentGivenInAnyPiecesAndLeavesNoTemporaryFile)
{
    TempFolder temp;
    const auto target = temp.getChildFile("library.xml");
    ASSERT_TRUE(target.replaceWithText("old"));

    // Bytes that vary with their position, unlike a zero-filled block, so a piece written at the
    // wrong offset changes the result.
    juce::MemoryBlock large(300'000);
    for (size_t i = 0; i < large.getSize(); ++i)
        large[i] = (char)((i * 31 + i / 257) & 0xff);

    struct Case
    {
        const char* name;
        juce::MemoryBlock content;
        std::vector<size_t> pieceBytes; // taken in turn until the content is written
    };
    // With empty content the writer's loop never runs, because done < 0 is false at once. The
    // write then succeeds with nothing written.
    const Case cases[] = {
        {"nothing", {}, {1}},
        {"a few bytes", bytesOf("<MARVOLT_LIBRARY/>"), {1000}},
        {"a large file at once", large, {large.getSize()}},
        {"a large file in pieces of every size", large, {1, 7, 16383, 16384, 16385, 40000, 3}},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto result =
            mv::replaceFileAtomically(target,
                                      [&](juce::OutputStream& out)
                                      {
                                          size_t done = 0;
                                          for (size_t i = 0; done < c.content.getSize(); ++i)
                                          {
                                              // Piece sizes cycle and the last one is capped by
                                              // what remains. For 300000 bytes, one cycle of the
                                              // seven sizes is 89163 bytes. After three cycles
                                              // 32511 bytes remain, taken as 1, 7, 16383 and then
                                              // a capped 16120.
                                              const auto n = std::min(c.pieceBytes[i % c.pieceBytes.size()],
                                                                      c.content.getSize() - done);
                                              // A false from the stream is passed back, so the
                                              // replacement fails instead of going on.
                                              if (!out.write(c.content.begin() + done, n))
                                                  return false;
                                              done += n;
                                          }
                                          return true;
                                      });
        ASSERT_TRUE(result.ok) << result.error;
        // Every case rewrites the same target, so each one also replaces the previous case's
        // content.
        EXPECT_TRUE(sameBytes(contentOf(target), c.content));
        EXPECT_TRUE(mv::test::temporaryFilesBeside(target).isEmpty());
    }
}

// What a watcher of a slow disk goes by: the bytes that write() took and each flush that returned
// (the file's, then its folder's), never a call that has not returned. Any thread reads it while a
// write is stuck.
TEST(SafeFiles, ProgressCountsTheBytesTheDiskTookAndTheFlushesThatReturned)
{
    TempFolder temp;
    mv::test::StuckShareControl share(temp.getChildFile("stick"));
    const auto target = share.folder().getChildFile("library.xml");
    // One million zero bytes.
    const juce::MemoryBlock content(1'000'000, true);
    // One flush of the file and one of its folder. A finished write therefore adds 1,000,002 to
    // the counter.
    constexpr std::uint64_t kFlushes = 2;

    struct Case
    {
        const char* stuckCall;
        std::uint64_t progressWhileStuck; // beyond where it stood
    };
    const Case cases[] = {
        {"write", 0},               // not a byte taken
        {"sync", content.getSize()} // every byte taken, no flush ended
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.stuckCall);
        share.stick(c.stuckCall);
        // The counter is process-wide and earlier cases add to it, so only the growth since this
        // point is checked.
        const auto before = mv::getWriteProgressInProcess();
        auto write =
            std::async(std::launch::async, [&]
                       { return mv::replaceFileAtomically(target, content.getData(), content.getSize()); });
        // The counter is read only once a call is stuck, so it shows progress while the write
        // hangs: 0 in the "write" case and 1,000,000 in the "sync" case.
        ASSERT_TRUE(mv::test::StuckShareControl::waitForStuckCalls(1));
        EXPECT_EQ(mv::getWriteProgressInProcess() - before, c.progressWhileStuck);

        // Released before get(), which would otherwise wait on a write that cannot end.
        share.release();
        const auto result = write.get();
        ASSERT_TRUE(result.ok) << result.error;
        EXPECT_EQ(mv::getWriteProgressInProcess() - before, content.getSize() + kFlushes);
    }
}

TEST(SafeFiles, AFailedWriteLeavesTheOldFileByteForByteAndSaysWhy)
{
    TempFolder temp;
    const auto target = temp.getChildFile("library.xml");
    const auto old = bytesOf("<MARVOLT_LIBRARY><TRACK path=\"/a.wav\"/></MARVOLT_LIBRARY>");
    // 64 KiB, larger than the 4096-byte limit of the first case.
    const juce::MemoryBlock larger(64 * 1024, true);

    const std::pair<const char*, std::function<mv::FileWriteResult()>> cases[] = {
        {"the disk is full",
         [&]
         {
             // Made inside this lambda, so the limit belongs to this case alone and not to the
             // setup write at the top of the loop.
             const mv::test::FileSizeLimit diskFull(4096);
             return mv::replaceFileAtomically(target, larger.getData(), larger.getSize());
         }},
        {"the content cannot be made",
         [&]
         {
             return mv::replaceFileAtomically(target,
                                              [&](juce::OutputStream& out)
                                              {
                                                  // A partial temporary file exists once the 100 bytes
                                                  // are written, yet the failing writer must leave the
                                                  // old target untouched.
                                                  out.write(larger.getData(), 100);
                                                  return false;
                                              });
         }},
        {"the content writer throws",
         [&]
         {
             // The exception passes out of replaceFileAtomically. Turning it into a failed result
             // lets the loop still check the old content and confirm that no temporary file was
             // left.
             try
             {
                 mv::replaceFileAtomically(target,
                                           [&](juce::OutputStream& out) -> bool
                                           {
                                               out.write(larger.getData(), larger.getSize());
                                               throw std::bad_alloc();
                                           });
             }
             catch (const std::bad_alloc&)
             {
                 return mv::FileWriteResult{false, "threw"};
             }
             // Reached only if nothing was thrown. The ok result then fails the expectation in the
             // loop.
             return mv::FileWriteResult{true, {}};
         }},
        {"the content went out of date while it was written",
         [&]
         {
             mv::AtomicWriteOptions options;
             options.stillWanted = [] { return false; };
             return mv::replaceFileAtomically(target, writing(larger), options);
         }},
    };

    for (const auto& [name, write] : cases)
    {
        SCOPED_TRACE(name);
        // Each case starts from the same old content.
        ASSERT_TRUE(target.replaceWithData(old.getData(), old.getSize()));

        const auto result = write();
        EXPECT_FALSE(result.ok);
        EXPECT_TRUE(result.error.isNotEmpty());
        EXPECT_EQ(contentOf(target), old);
        EXPECT_TRUE(mv::test::temporaryFilesBeside(target).isEmpty());
    }

    // The parent folder does not exist, so there is nowhere beside the target to write.
    const auto nowhere = temp.getChildFile("missing").getChildFile("library.xml");
    const auto result = mv::replaceFileAtomically(nowhere, old.getData(), old.getSize());
    EXPECT_FALSE(result.ok);
    EXPECT_TRUE(result.error.isNotEmpty());
    // A default juce::File has an empty path.
    EXPECT_FALSE(mv::replaceFileAtomically(juce::File(), old.getData(), old.getSize()).ok);
}

TEST(SafeFiles, TheFileKeepsItsPermissionBits)
{
    TempFolder temp;
    const auto target = temp.getChildFile("library.xml");
    const auto content = bytesOf("<MARVOLT_LIBRARY/>");

    // 0400 makes the old file read-only for its owner, yet the replacement must succeed and keep
    // that mode. 0755 checks that execute bits are kept as well.
    for (const mode_t mode : {0600, 0640, 0664, 0400, 0755})
    {
        SCOPED_TRACE(mode);
        // Deleted first so that setting up the file does not depend on the mode the previous pass
        // left, such as 0400.
        target.deleteFile();
        ASSERT_TRUE(target.replaceWithText("old"));
        ASSERT_EQ(::chmod(target.getFullPathName().toRawUTF8(), mode), 0);

        const auto result = mv::replaceFileAtomically(target, content.getData(), content.getSize());
        ASSERT_TRUE(result.ok) << result.error;
        EXPECT_EQ(permissionsOf(target), mode);
        EXPECT_EQ(contentOf(target), content);
    }

    // A file made anew gets what any new file gets here.
    const auto made = temp.getChildFile("made.xml");
    // A file made by the framework serves as the baseline for a new file's mode in this folder.
    ASSERT_TRUE(made.replaceWithText("x"));
    const auto fresh = temp.getChildFile("midimap.xml");
    ASSERT_TRUE(mv::replaceFileAtomically(fresh, content.getData(), content.getSize()).ok);
    EXPECT_EQ(permissionsOf(fresh), permissionsOf(made));
}

TEST(SafeFiles, ASymbolicLinkStaysAndTheFileItLeadsToIsReplaced)
{
    const auto content = bytesOf("<MARVOLT_LIBRARY><TRACK path=\"/new.wav\"/></MARVOLT_LIBRARY>");

    struct Case
    {
        const char* name;
        const char* linkTextOfLibraryXml; // the link at <temp>/config/library.xml
        const char* fileItLeadsTo;        // relative to <temp>
        bool fileExists;
    };
    // In every case <temp>/config is itself a link to <temp>/home/config, so that ".." in a link
    // leads from the real folder (<temp>/home), not from <temp>.
    const Case cases[] = {
        {"a relative link", "../sync/library.xml", "home/sync/library.xml", true},
        {"an absolute link", "@/elsewhere/library.xml", "elsewhere/library.xml", true},
        {"a link to a link", "@/chain/first.xml", "elsewhere/library.xml", true},
        {"a link to a file not made yet", "../sync/new.xml", "home/sync/new.xml", false},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        TempFolder temp;
        const auto root = temp.getFolder().getFullPathName();
        for (const auto* folder : {"home/config", "home/sync", "elsewhere", "chain"})
            ASSERT_TRUE(temp.getChildFile(folder).createDirectory());
        // <temp>/config becomes an absolute link to <temp>/home/config.
        ASSERT_EQ(::symlink((root + "/home/config").toRawUTF8(), (root + "/config").toRawUTF8()), 0);
        // chain/first.xml leads to elsewhere/library.xml. The "link to a link" case therefore
        // resolves config/library.xml to chain/first.xml and then to elsewhere/library.xml.
        ASSERT_EQ(
            ::symlink((root + "/elsewhere/library.xml").toRawUTF8(), (root + "/chain/first.xml").toRawUTF8()),
            0);

        // "@" becomes the temp root, so "@/elsewhere/library.xml" turns into
        // "<root>/elsewhere/library.xml", an absolute link.
        const auto linkText = juce::String(c.linkTextOfLibraryXml).replace("@", root);
        // Made through the real folder. It is the same entry that <root>/config/library.xml names.
        const auto link = temp.getChildFile("home/config/library.xml");
        ASSERT_EQ(::symlink(linkText.toRawUTF8(), link.getFullPathName().toRawUTF8()), 0);

        const auto real = temp.getChildFile(c.fileItLeadsTo);
        if (c.fileExists)
        {
            ASSERT_TRUE(real.replaceWithText("old"));
            // A mode unlike the default, so the check after the write shows that the mode was
            // carried through the link.
            ASSERT_EQ(::chmod(real.getFullPathName().toRawUTF8(), 0600), 0);
        }

        // Written as the program names it: through the linked folder.
        const juce::File target(root + "/config/library.xml");
        const auto result = mv::replaceFileAtomically(target, content.getData(), content.getSize());
        ASSERT_TRUE(result.ok) << result.error;

        EXPECT_EQ(kindOf(link), "link");
        EXPECT_EQ(linkTextOf(link), linkText);
        EXPECT_EQ(kindOf(real), "file");
        EXPECT_EQ(contentOf(real), content);
        if (c.fileExists)
            EXPECT_EQ(permissionsOf(real), 0600u);
        EXPECT_TRUE(mv::test::temporaryFilesBeside(link).isEmpty());
        EXPECT_TRUE(mv::test::temporaryFilesBeside(real).isEmpty());
        // Resolving "../sync" from the name <temp>/config would have led to <temp>/sync.
        EXPECT_FALSE(temp.getChildFile("sync").exists())
            << "\"..\" was taken from the link's name, not its folder";
    }

    // Links that lead round in a circle fail, and stay as they were.
    TempFolder temp;
    const auto a = temp.getChildFile("library.xml"), b = temp.getChildFile("other.xml");
    // juce's createSymbolicLink makes the link at its argument. This call makes library.xml lead
    // to other.xml, and the next call makes other.xml lead back.
    ASSERT_TRUE(b.createSymbolicLink(a, true));
    ASSERT_TRUE(a.createSymbolicLink(b, true));
    const auto result = mv::replaceFileAtomically(a, content.getData(), content.getSize());
    EXPECT_FALSE(result.ok);
    EXPECT_TRUE(result.error.isNotEmpty());
    EXPECT_EQ(kindOf(a), "link");
    EXPECT_EQ(kindOf(b), "link");
}

TEST(SafeFiles, NothingFoundAtATemporaryNameIsOpenedOrWrittenThrough)
{
    TempFolder temp;
    const auto target = temp.getChildFile("library.xml");
    const auto victim = temp.getChildFile("victim.xml");
    const auto victimContent = bytesOf("what the link leads to");
    const auto othersContent = bytesOf("another writer's half-written library");
    const auto content = bytesOf("<MARVOLT_LIBRARY/>");

    struct Planted
    {
        const char* kind;
        std::function<void(const juce::File&)> plant;
    };
    // Two planted kinds are links: one to the victim file and one dangling to nowhere.xml. Writing
    // through the dangling link would create nowhere.xml, so the trace adds the index to tell the
    // two apart.
    const Planted planted[] = {
        {"file",
         [&](const juce::File& at) { at.replaceWithData(othersContent.getData(), othersContent.getSize()); }},
        {"link", [&](const juce::File& at) { victim.createSymbolicLink(at, true); }},
        {"link",
         [&](const juce::File& at) { temp.getChildFile("nowhere.xml").createSymbolicLink(at, true); }},
        {"pipe", [&](const juce::File& at) { ::mkfifo(at.getFullPathName().toRawUTF8(), 0600); }},
        {"folder", [&](const juce::File& at) { at.createDirectory(); }},
    };

    // Checks that the planted thing keeps its kind and, for a file, its content. Also checks that
    // the victim is unchanged and nowhere.xml was never created.
    const auto checkUntouched = [&](const juce::File& at, const char* kind)
    {
        EXPECT_EQ(kindOf(at), juce::String(kind)) << at.getFileName();
        if (juce::String(kind) == "file")
            EXPECT_EQ(contentOf(at), othersContent);
        EXPECT_EQ(contentOf(victim), victimContent);
        EXPECT_FALSE(temp.getChildFile("nowhere.xml").exists());
    };

    for (int i = 0; i < (int)std::size(planted); ++i)
    {
        SCOPED_TRACE(juce::String("a ") + planted[i].kind + " " + juce::String(i));
        ASSERT_TRUE(victim.replaceWithData(victimContent.getData(), victimContent.getSize()));
        ASSERT_TRUE(target.replaceWithText("old"));

        // The first name the write tries is taken; the second is free.
        const auto taken = temp.getChildFile(".library.xml.taken-" + juce::String(i) + ".tmp");
        planted[i].plant(taken);
        ASSERT_EQ(kindOf(taken), planted[i].kind);

        int tried = 0;
        mv::AtomicWriteOptions options;
        // Called with the target's file name each time a name is needed. The first call returns
        // the taken name and later calls return a free one, so tried reaching 2 means exactly one
        // retry.
        options.nameTemporaryFile = [&](const juce::String& fileName)
        {
            EXPECT_EQ(fileName, "library.xml");
            return ++tried == 1 ? taken.getFileName() : ".library.xml.free-" + juce::String(i) + ".tmp";
        };

        // The taken name is passed as a pipe, so a write that opened the fifo ends rather than
        // hanging, and then shows up as stuck.
        const auto write = writeLettingPipesGo(target, content, options, {taken});
        EXPECT_FALSE(write.stuck) << "the write opened the pipe";
        EXPECT_TRUE(write.result.ok) << write.result.error;
        EXPECT_EQ(tried, 2);
        EXPECT_EQ(contentOf(target), content);
        checkUntouched(taken, planted[i].kind);
        // The free name must be gone because the write renamed it over the target.
        EXPECT_FALSE(temp.getChildFile(".library.xml.free-" + juce::String(i) + ".tmp").exists());
    }

    // The name earlier versions wrote through, with a pipe or a link at it: the write, with its own
    // names, neither waits nor writes through.
    for (const int i : {1, 3})
    {
        // Pass 1 plants a link to the victim and pass 3 a fifo.
        SCOPED_TRACE(juce::String("a ") + planted[i].kind + " at the name earlier versions used");
        const auto earlierName = temp.getChildFile("library.xml.tmp");
        ::unlink(earlierName.getFullPathName().toRawUTF8());
        planted[i].plant(earlierName);

        // Default options, so the write picks its own names and must neither open the pipe nor
        // follow the link.
        const auto write = writeLettingPipesGo(target, content, {}, {earlierName});
        EXPECT_FALSE(write.stuck) << "the write opened the pipe";
        EXPECT_TRUE(write.result.ok) << write.result.error;
        checkUntouched(earlierName, planted[i].kind);
    }

    // Every name taken: the write gives up and says so.
    ASSERT_TRUE(target.replaceWithText("old"));
    mv::AtomicWriteOptions allTaken;
    // Every request returns the plain file planted in pass 0, so no name is ever free.
    allTaken.nameTemporaryFile = [&](const juce::String&) { return ".library.xml.taken-0.tmp"; };
    const auto result = mv::replaceFileAtomically(target, writing(content), allTaken);
    EXPECT_FALSE(result.ok);
    EXPECT_TRUE(result.error.isNotEmpty());
    EXPECT_EQ(target.loadFileAsString(), "old");
    checkUntouched(temp.getChildFile(".library.xml.taken-0.tmp"), "file");
}

TEST(SafeFiles, OnlyStaleTemporaryFilesOfWritersThatAreGoneAreRemoved)
{
    TempFolder temp;
    const auto target = temp.getChildFile("library.xml");
    ASSERT_TRUE(target.replaceWithText("<MARVOLT_LIBRARY/>"));

    // Sixty seconds on either side of the age limit, so each case falls clearly on one side of it.
    constexpr int kOld = mv::kStaleTemporaryFileAgeSeconds + 60;
    constexpr int kRecent = mv::kStaleTemporaryFileAgeSeconds - 60;
    const int gone = mv::test::processIdOfNoProcess();
    const int self = (int)::getpid();
    const int init = 1; // runs as long as the machine does

    // Sets the modification time ageSeconds in the past and returns the file for use inside a case
    // list.
    const auto aged = [](const juce::File& file, int ageSeconds)
    {
        file.setLastModificationTime(juce::Time::getCurrentTime() - juce::RelativeTime::seconds(ageSeconds));
        return file;
    };
    const auto plainFile = [&](const juce::String& name, int ageSeconds)
    {
        const auto file = temp.getChildFile(name);
        file.replaceWithText("left over");
        return aged(file, ageSeconds);
    };

    struct Case
    {
        const char* name;
        juce::File file;
        bool removed;
    };
    // Only the three cases marked true may be removed. The recent case below uses a name from
    // temporaryFileNameFor with a writer that is gone, and is kept only because of its age.
    std::vector<Case> cases = {
        {"a writer that is gone, long ago", mv::test::plantTemporaryFile(target, gone, kOld), true},
        {"a writer that is gone, of another file",
         mv::test::plantTemporaryFile(temp.getChildFile("midimap.xml"), gone, kOld), true},
        {"the name earlier versions used, long ago", plainFile("library.xml.tmp", kOld), true},
        {"a writer that is gone, recently (it may run on another machine)",
         plainFile(mv::temporaryFileNameFor("library.xml", gone, 8), kRecent), false},
        {"this process", mv::test::plantTemporaryFile(target, self, kOld), false},
        {"a process that runs", mv::test::plantTemporaryFile(target, init, kOld), false},
        {"the name earlier versions used, recently", plainFile("midimap.xml.tmp", kRecent), false},
        {"the name earlier versions used for another file", plainFile("other.xml.tmp", kOld), false},
        {"a file of the user's", plainFile("notes.tmp", kOld), false},
        {"a name of nearly the same shape", plainFile(".library.xml.12-x.tmp", kOld), false},
        {"a name without the file's name", plainFile("..12-3.tmp", kOld), false},
        {"a name without a process", plainFile(".library.xml.0-3.tmp", kOld), false},
    };

    // Things that are no file of ours, at names that are.
    const auto folder = temp.getChildFile(mv::temporaryFileNameFor("library.xml", gone, 20));
    ASSERT_TRUE(folder.createDirectory());
    // A folder, a link and a pipe at names in the writer's own shape, with a writer that is gone.
    // None may be removed.
    cases.push_back({"a folder", aged(folder, kOld), false});
    const auto link = temp.getChildFile(mv::temporaryFileNameFor("library.xml", gone, 21));
    ASSERT_TRUE(target.createSymbolicLink(link, true));
    cases.push_back({"a link", link, false});
    const auto pipe = temp.getChildFile(mv::temporaryFileNameFor("library.xml", gone, 22));
    ASSERT_EQ(::mkfifo(pipe.getFullPathName().toRawUTF8(), 0600), 0);
    cases.push_back({"a pipe", aged(pipe, kOld), false});
    // Only root can give a file another owner. This case is added only when the suite runs as
    // root.
    if (::geteuid() == 0)
    {
        const auto others = mv::test::plantTemporaryFile(target, gone + 1, kOld);
        ASSERT_EQ(::chown(others.getFullPathName().toRawUTF8(), 65534, 65534), 0);
        cases.push_back({"another user's", aged(others, kOld), false});
    }

    int expectedRemoved = 0;
    for (const auto& c : cases)
    {
        // Checks that every case was actually made, so a planting that failed cannot pass as "not
        // removed".
        ASSERT_TRUE(kindOf(c.file) != "nothing") << c.name;
        expectedRemoved += c.removed ? 1 : 0;
    }

    // The return value must equal the number of entries marked true.
    EXPECT_EQ(mv::removeStaleTemporaryFiles(target), expectedRemoved);
    for (const auto& c : cases)
        EXPECT_EQ(kindOf(c.file) == "nothing", c.removed) << c.name;
    EXPECT_EQ(target.loadFileAsString(), "<MARVOLT_LIBRARY/>");

    // A write looks for them afterwards: every time, or once per folder in a run.
    const auto content = bytesOf("<MARVOLT_LIBRARY/>");
    for (const auto sweep : {mv::AtomicWriteOptions::LeftoverSweep::afterEveryWrite,
                             mv::AtomicWriteOptions::LeftoverSweep::oncePerFolder})
    {
        const bool everyWrite = sweep == mv::AtomicWriteOptions::LeftoverSweep::afterEveryWrite;
        SCOPED_TRACE(everyWrite ? "after every write" : "once per folder");
        TempFolder other;
        const auto file = other.getChildFile("f4046.mva");
        mv::AtomicWriteOptions options;
        options.leftoverSweep = sweep;

        // Each pass plants a fresh leftover and then writes. With afterEveryWrite both leftovers
        // are removed. With oncePerFolder only the first write in this new folder sweeps, so the
        // second leftover stays.
        for (const bool firstWrite : {true, false})
        {
            const auto leftover = mv::test::plantTemporaryFile(file, gone, kOld);
            ASSERT_TRUE(mv::replaceFileAtomically(file, writing(content), options).ok);
            EXPECT_EQ(leftover.exists(), !everyWrite && !firstWrite);
        }
    }
}

// Two copies of the program saving one library.xml: each write is one writer's whole document.
constexpr const char* kSecondWriterTarget = "MARVOLT_TEST_SECOND_WRITER_TARGET";
constexpr const char* kSecondWriterStop = "MARVOLT_TEST_SECOND_WRITER_STOP";
// Bounds how long the second writer runs if the stop file never appears.
constexpr int kSecondWriterLimitSeconds = 120;

// "<writer> <serial> <size>\n", then size bytes of one letter, then "\nend <writer> <serial>\n".
juce::MemoryBlock documentOf(const juce::String& writer, int serial, int bodyBytes)
{
    // For example, documentOf("first", 2, 3) gives "first 2 3\n", then "ccc" because 'a' + 2 % 26
    // is 'c', then "\nend first 2\n".
    juce::MemoryOutputStream out;
    out << writer << " " << serial << " " << bodyBytes << "\n";
    out.writeRepeatedByte((juce::uint8)('a' + serial % 26), (size_t)bodyBytes);
    out << "\nend " << writer << " " << serial << "\n";
    return out.getMemoryBlock();
}

// The writer whose whole document the data is; empty when it is anything else (torn, mixed, cut).
juce::String writerOfWholeDocument(const juce::MemoryBlock& data)
{
    const auto text = data.toString();
    // The header is the first line split on spaces. Anything but three tokens means the data is
    // not a whole document.
    const auto header =
        juce::StringArray::fromTokens(text.upToFirstOccurrenceOf("\n", false, false), " ", "");
    if (header.size() != 3)
        return {};
    // Rebuilds the document the header describes. A file cut short, padded or mixed from two
    // writers differs from it.
    const auto expected = documentOf(header[0], header[1].getIntValue(), header[2].getIntValue());
    return expected == data ? header[0] : juce::String();
}

// The second process: run by ConcurrentWritesFromTwoProcessesLeaveAWholeFileEveryTime, never on its own.
TEST(SafeFilesSecondWriter, DISABLED_WritesUntilToldToStop)
{
    const auto* targetPath = std::getenv(kSecondWriterTarget);
    const auto* stopPath = std::getenv(kSecondWriterStop);
    // Without both variables set, the test has not been started by the two-process test and does
    // nothing.
    if (targetPath == nullptr || stopPath == nullptr)
        GTEST_SKIP() << "started only by the two-process test";

    const juce::File target(targetPath), stop(stopPath);
    const auto deadline =
        juce::Time::getCurrentTime() + juce::RelativeTime::seconds(kSecondWriterLimitSeconds);
    int writes = 0, failures = 0;
    while (!stop.exists() && juce::Time::getCurrentTime() < deadline)
    {
        // The serial rises with every write. The body is 150000 bytes against the first writer's
        // 250000, so documents from the two writers never match each other.
        const auto document = documentOf("second", writes++, 150'000);
        const auto result = mv::replaceFileAtomically(target, document.getData(), document.getSize());
        // Every failure is counted, but only the first ten are printed.
        if (!result.ok && ++failures <= 10)
            std::printf("failed: %s\n", result.error.toRawUTF8());
    }
    // The parent looks for "failures=0" in this output.
    std::printf("writes=%d failures=%d\n", writes, failures);
    EXPECT_EQ(failures, 0);
}

TEST(SafeFiles, ConcurrentWritesFromTwoProcessesLeaveAWholeFileEveryTime)
{
    TempFolder temp;
    const auto target = temp.getChildFile("library.xml");
    const auto stop = temp.getChildFile("stop");

    juce::ChildProcess second;
    // Runs this same executable again through /usr/bin/env, which sets both variables. The gtest
    // flags run only the disabled second-writer test.
    ASSERT_TRUE(second.start(
        juce::StringArray{"/usr/bin/env", juce::String(kSecondWriterTarget) + "=" + target.getFullPathName(),
                          juce::String(kSecondWriterStop) + "=" + stop.getFullPathName(),
                          juce::File::getSpecialLocation(juce::File::currentExecutableFile).getFullPathName(),
                          "--gtest_also_run_disabled_tests",
                          "--gtest_filter=SafeFilesSecondWriter.DISABLED_WritesUntilToldToStop"}));

    // Both write from here on.
    const auto startedBy = juce::Time::getCurrentTime() + juce::RelativeTime::seconds(60);
    // Waits up to 60 s for the second writer's first file. It stops waiting early if the child
    // process has ended.
    while (!target.exists() && second.isRunning() && juce::Time::getCurrentTime() < startedBy)
        juce::Thread::sleep(5);
    // If the file never appeared, the child's output is shown to explain why.
    ASSERT_TRUE(target.exists()) << second.readAllProcessOutput();

    constexpr int kWrites = 150;
    int failures = 0, torn = 0, readsOfSecond = 0;
    for (int i = 0; i < kWrites; ++i)
    {
        const auto document = documentOf("first", i, 250'000);
        const auto result = mv::replaceFileAtomically(target, document.getData(), document.getSize());
        if (!result.ok)
            ADD_FAILURE() << "write " << i << ": " << result.error << " (" << ++failures << ")";

        // A read may find the second writer's document if it renamed one over the target in
        // between. Only a document that is not whole counts as torn.
        const auto writer = writerOfWholeDocument(contentOf(target));
        torn += writer.isEmpty() ? 1 : 0;
        readsOfSecond += writer == "second" ? 1 : 0;
    }

    // The stop file ends the second writer's loop.
    ASSERT_TRUE(stop.replaceWithText("stop"));
    // Allows the child its 120-second limit plus 60 seconds, given in milliseconds.
    ASSERT_TRUE(second.waitForProcessToFinish((kSecondWriterLimitSeconds + 60) * 1000));
    const auto output = second.readAllProcessOutput();
    EXPECT_EQ(second.getExitCode(), 0u) << output;
    EXPECT_TRUE(output.contains("failures=0")) << output;
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(torn, 0);
    // Seeing the second writer's document at least once shows that the two processes overlapped.
    EXPECT_GT(readsOfSecond, 0) << "the two processes never wrote at the same time";
    EXPECT_TRUE(writerOfWholeDocument(contentOf(target)).isNotEmpty());
    EXPECT_TRUE(mv::test::temporaryFilesBeside(target).isEmpty());
}

} // namespace
