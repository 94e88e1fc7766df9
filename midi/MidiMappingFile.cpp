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

} // namespace

juce::File MidiController::getMappingFile()
{
    const auto folder = getDataFolder();
    if (folder == juce::File())
        return {};
    return folder.getChildFile(kMappingFileName);
}

juce::File MidiController::getMappingFileInUse() const
{
    return mappingFileOverride != juce::File() ? mappingFileOverride : getMappingFile();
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

    const auto file = getMappingFileInUse();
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

bool MidiController::save()
{
    auto root = std::make_unique<juce::XmlElement>(kRootTag);
    {
        const juce::ScopedLock sl(lock);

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
            root->prependChildElement(e);
        }

        for (int i = enabledInputs.size(); --i >= 0;)
        {
            auto* e = new juce::XmlElement(kDeviceTag);
            e->setAttribute("identifier", enabledInputs[i]);
            root->prependChildElement(e);
        }
    }

    const auto file = getMappingFileInUse();
    if (file == juce::File() || mappingFileProtected)
        return false;

    if (originalToKeep)
    {
        // Without the copy, this save would be the end of the bindings that could not be read.
        if (file.existsAsFile() && !file.copyFileTo(keptOriginal))
        {
            mappingFileProtected = true;
            if (onSaveFailed)
                onSaveFailed(
                    "Could not keep a copy of midimap.xml: MIDI changes in this session will not be saved");
            return false;
        }
        originalToKeep = false;
    }

    file.getParentDirectory().createDirectory();

    juce::MemoryOutputStream out;
    root->writeTo(out);
    if (skipUnchangedSave && out.getMemoryBlock() == lastSavedDocument)
        return true;

    const auto result = replaceFileAtomically(file, out.getData(), out.getDataSize());
    if (result.ok)
        lastSavedDocument = out.getMemoryBlock();

    if (!result.ok && onSaveFailed)
        onSaveFailed("Could not save the MIDI mapping to midimap.xml (" + result.error +
                     "); the last saved copy is kept");

    return result.ok;
}

} // namespace mv
