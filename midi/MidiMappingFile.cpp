/*
 * Reads and writes the mapping file behind MidiController. load parses it under the lock, keeping
 * the enabled device identifiers and the bindings that pass isValidBinding. A file that cannot be
 * parsed is moved aside, and a kept original is arranged when bindings were dropped. save and
 * saveInBackground snapshot the state into an XML document and hand a write closure to a
 * BackgroundSaver, whose results come back through handleSaveResult. describeLoadProblems turns
 * what load recorded into one status line.
 */
#include "analysis/DataFolder.h"
#include "base/GuardedXml.h"
#include "base/KeptOriginal.h"
#include "base/SafeFiles.h"
#include "base/XmlWriter.h"
#include "midi/MidiController.h"

namespace mv
{

namespace
{
const char* const kMappingFileName = "midimap.xml";
const char* const kRootTag = "MARVOLT_MIDI";
const char* const kDeviceTag = "DEVICE";
const char* const kBindingTag = "BINDING";
const char* const kUnreadableSuffix = "-unreadable";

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
        // Stored as 1 or 0 and read back with getBoolAttribute.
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

    return writeXmlDocument(root);
}
} // namespace

juce::File MidiController::getMappingFile()
{
    const auto folder = getDataFolder();
    // Without a data folder the mapping file stays empty, so this run neither reads nor saves one.
    if (folder == juce::File())
        return {};
    return folder.getChildFile(kMappingFileName);
}

void MidiController::moveUnreadableMappingFileAside(const juce::File& file)
{
    // Never over an earlier unreadable file: each one may be the only copy of someone's mapping.
    const auto stem = file.getFileNameWithoutExtension() + kUnreadableSuffix;
    auto aside = file.getSiblingFile(stem + file.getFileExtension());
    // For midimap.xml: midimap-unreadable.xml, then midimap-unreadable-2.xml, -3 and so on while
    // earlier ones exist.
    for (int n = 2; aside.exists(); ++n)
        aside = file.getSiblingFile(stem + "-" + juce::String(n) + file.getFileExtension());

    // A failed move protects the file, so saves in this run leave it where it is.
    if (file.moveFileTo(aside))
        movedAside = aside;
    else
        mappingFileProtected = true;
}

juce::String MidiController::describeLoadProblems() const
{
    // This first case is a failed move aside: protection is set, nothing was moved and nothing was
    // dropped.
    if (mappingFileProtected && movedAside == juce::File() && droppedBindings == 0)
        return "midimap.xml could not be read and is left as it is: MIDI changes in this session will not be "
               "saved";

    if (movedAside != juce::File())
        return "midimap.xml could not be read; it was kept as " + movedAside.getFileName();

    if (droppedBindings == 0)
        return {};

    return juce::String(droppedBindings) + (droppedBindings == 1 ? " MIDI binding" : " MIDI bindings") +
           " in midimap.xml could not be read; the original is kept as " +
           keptOriginal.getCopy().getFileName();
}

void MidiController::load()
{
    const juce::ScopedLock sl(lock);

    // Everything is reset first, so a failed or partial read leaves none of the earlier state
    // behind.
    bindings.clear();
    enabledInputs.clear();
    droppedBindings = 0;
    keptOriginal.clear();

    const auto& file = mappingFile;
    // A missing file, or an empty one, means an empty mapping and nothing is moved aside.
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

    // Both a file that cannot be opened and one that does not parse are moved aside.
    if (root == nullptr)
    {
        moveUnreadableMappingFileAside(file);
        return;
    }

    for (const auto* child : root->getChildIterator())
    {
        const auto& tag = child->getTagName();

        // Tags match case-insensitively and any other tag is skipped. Device identifiers are taken
        // as they stand.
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
            // An out-of-range type number is cast here and then rejected by isValidBinding.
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
        keptOriginal.keepBeforeSaving(file);
}

juce::MemoryBlock MidiController::makeDocument() const
{
    const juce::ScopedLock sl(lock);
    return writeDocument(bindings, enabledInputs);
}

BackgroundSaver::Write MidiController::makeSnapshotWrite(juce::MemoryBlock document) const
{
    // The closure holds its own copies of the file, the copy to make and the document, so a later
    // change to the controller cannot alter a write already queued.
    return [file = mappingFile, copyToMake = keptOriginal.getCopyToMake(), document = std::move(document)]
    { return writeKeepingOriginal(file, copyToMake, document.getData(), document.getSize()); };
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
    // A plain success ends here. Failing to keep the original and any other failure are reported
    // below.
    const auto outcome = keptOriginal.noteWriteResult(result);
    if (outcome == KeptOriginal::Outcome::written)
        return;

    if (outcome == KeptOriginal::Outcome::originalNotKept)
    {
        // Saving would lose the bindings that could not be read: this run leaves the file alone.
        if (!mappingFileProtected && onSaveFailed)
            onSaveFailed(
                "Could not keep a copy of midimap.xml: MIDI changes in this session will not be saved");
        // Protection is set on every such result, but onSaveFailed hears about it only the first
        // time.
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
    // Only the destructor sets skipUnchangedSave, so only the exit save compares the new document
    // with the last one written.
    if (skipUnchangedSave && document == lastSavedDocument)
        return true;

    // No value comes back when the write has not ended within waitMs.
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
    // Silently does nothing when canSave is false: no mapping file, or a protected one.
    if (canSave())
        getSaver().submit(makeSnapshotWrite(makeDocument()));
}

} // namespace mv
