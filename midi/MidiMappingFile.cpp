#include "analysis/DataFolder.h"
#include "base/SafeFiles.h"
#include "library/GuardedXml.h"
#include "midi/MidiController.h"

#include <cstring>
#include <limits>

namespace mv
{

namespace
{
const char* const kMappingFileName = "midimap.xml";
const char* const kRootTag = "MARVOLT_MIDI";
const char* const kDeviceTag = "DEVICE";
const char* const kBindingTag = "BINDING";
const char* const kUnreadableSuffix = "-unreadable";
const char* const kOriginalSuffix = ".original-";

// The reason a write gives when the file as first read could not be copied aside first.
const char* const kOriginalNotKept = "a copy of the file as it was read could not be kept";

juce::MemoryBlock writeDocument(const juce::Array<MidiController::Binding>& bindings,
                                const juce::StringArray& enabledInputs)
{
    juce::XmlElement root(kRootTag);

    // Prepending in reverse keeps building linear in the number of children.
    for (int i = bindings.size(); --i >= 0;)
    {
        const auto& b = bindings.getReference(i);
        auto* e = new juce::XmlElement(kBindingTag);
        e->setAttribute("channel", b.channel);
        e->setAttribute("note", b.note ? 1 : 0);
        e->setAttribute("number", b.number);
        e->setAttribute("type", static_cast<int>(b.action.type));
        e->setAttribute("deck", b.action.deck);
        e->setAttribute("index", b.action.index);
        root.prependChildElement(e);
    }

    for (int i = enabledInputs.size(); --i >= 0;)
    {
        auto* e = new juce::XmlElement(kDeviceTag);
        e->setAttribute("identifier", enabledInputs[i]);
        root.prependChildElement(e);
    }

    juce::MemoryOutputStream out;
    root.writeTo(out);
    return out.getMemoryBlock();
}
} // namespace

juce::File MidiController::getMappingFile()
{
    const auto folder = getDataFolder();
    if (folder == juce::File())
        return {};
    return folder.getChildFile(kMappingFileName);
}

void MidiController::moveUnreadableMappingFileAside(const juce::File& file)
{
    // Never over an earlier unreadable file: each one may be the only copy of someone's mapping.
    const auto stem = file.getFileNameWithoutExtension() + kUnreadableSuffix;
    auto aside = file.getSiblingFile(stem + file.getFileExtension());
    for (int n = 2; aside.exists(); ++n)
        aside = file.getSiblingFile(stem + "-" + juce::String(n) + file.getFileExtension());

    if (file.moveFileTo(aside))
        movedAside = aside;
    else
        mappingFileProtected = true;
}

juce::String MidiController::describeLoadProblems() const
{
    if (mappingFileProtected && movedAside == juce::File() && droppedBindings == 0)
        return "midimap.xml could not be read and is left as it is: MIDI changes in this session will not be "
               "saved";

    if (movedAside != juce::File())
        return "midimap.xml could not be read; it was kept as " + movedAside.getFileName();

    if (droppedBindings == 0)
        return {};

    return juce::String(droppedBindings) + (droppedBindings == 1 ? " MIDI binding" : " MIDI bindings") +
           " in midimap.xml could not be read; the original is kept as " + keptOriginal.getFileName();
}

void MidiController::load()
{
    const juce::ScopedLock sl(lock);

    bindings.clear();
    enabledInputs.clear();
    droppedBindings = 0;
    originalToKeep = false;

    const auto& file = mappingFile;
    if (file == juce::File() || !file.existsAsFile() || file.getSize() == 0)
        return;

    // A file that is there but cannot be read keeps the user's bindings: it is moved aside rather
    // than overwritten by the next save.
    std::unique_ptr<juce::XmlElement> root;
    juce::FileInputStream in(file);
    if (in.openedOk())
    {
        root = parseGuardedXml(in.readEntireStreamAsString());
    }

    if (root == nullptr)
    {
        moveUnreadableMappingFileAside(file);
        return;
    }

    for (const auto* child : root->getChildIterator())
    {
        const auto& tag = child->getTagName();

        if (tag.equalsIgnoreCase(kDeviceTag))
        {
            enabledInputs.add(child->getStringAttribute("identifier"));
        }
        else if (tag.equalsIgnoreCase(kBindingTag))
        {
            Binding binding;
            binding.channel = parseLeadingInt(child->getStringAttribute("channel"));
            binding.note = child->getBoolAttribute("note", false);
            binding.number = parseLeadingInt(child->getStringAttribute("number"));
            binding.action.type = static_cast<ActionType>(parseLeadingInt(child->getStringAttribute("type")));
            binding.action.deck = parseLeadingInt(child->getStringAttribute("deck"));
            binding.action.index = parseLeadingInt(child->getStringAttribute("index"));

            if (isValidBinding(binding))
                bindings.add(binding);
            else
                ++droppedBindings;
        }
    }

    // The next save writes what was read; what could not be read survives in a copy.
    if (droppedBindings > 0)
    {
        const auto stamp = juce::Time::getCurrentTime().formatted("%Y%m%d-%H%M%S");
        keptOriginal = file.getParentDirectory().getNonexistentChildFile(
            file.getFileName() + kOriginalSuffix + stamp, {}, false);
        originalToKeep = true;
    }
}

juce::MemoryBlock MidiController::makeDocument() const
{
    const juce::ScopedLock sl(lock);
    return writeDocument(bindings, enabledInputs);
}

BackgroundSaver::Write MidiController::makeSnapshotWrite(juce::MemoryBlock document) const
{

    // Only the first write that finds no copy yet makes it, so a later one never copies over it
    // what an earlier one wrote.
    return [file = mappingFile, keepOriginalAs = originalToKeep ? keptOriginal : juce::File(),
            document = std::move(document)]
    {
        // Without the copy, this write would be the end of the bindings that could not be read.
        if (keepOriginalAs != juce::File() && !keepOriginalAs.exists() && file.existsAsFile() &&
            !file.copyFileTo(keepOriginalAs))
            return FileWriteResult{false, kOriginalNotKept};

        file.getParentDirectory().createDirectory();
        return replaceFileAtomically(file, document.getData(), document.getSize());
    };
}

BackgroundSaver& MidiController::getSaver()
{
    if (saver == nullptr)
        saver = std::make_unique<BackgroundSaver>(
            [this](const FileWriteResult& result) { handleSaveResult(result); }, "MIDI map saver");
    return *saver;
}

void MidiController::handleSaveResult(const FileWriteResult& result)
{
    if (result.ok)
    {
        originalToKeep = false; // it is kept now
        return;
    }

    if (result.error == kOriginalNotKept)
    {
        // Saving would lose the bindings that could not be read: this run leaves the file alone.
        if (!mappingFileProtected && onSaveFailed)
            onSaveFailed(
                "Could not keep a copy of midimap.xml: MIDI changes in this session will not be saved");
        mappingFileProtected = true;
        return;
    }

    if (onSaveFailed)
        onSaveFailed("Could not save the MIDI mapping to midimap.xml (" + result.error +
                     "); the last saved copy is kept");
}

bool MidiController::save(int waitMs)
{
    if (!canSave())
        return false;

    auto document = makeDocument();
    if (skipUnchangedSave && document == lastSavedDocument)
        return true;

    const auto result = getSaver().writeAndWait(makeSnapshotWrite(document), waitMs);

    // Still being written (a slow or dead disk): its result is reported when it ends.
    if (!result.has_value())
        return false;

    if (result->ok)
        lastSavedDocument = std::move(document);

    handleSaveResult(*result);
    return result->ok;
}

void MidiController::saveInBackground()
{
    if (canSave())
        getSaver().submit(makeSnapshotWrite(makeDocument()));
}

} // namespace mv
