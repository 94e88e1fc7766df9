/*
 * A text grows through add() and join(), and trailing white space is cut only when the text is
 * measured or read (trimmedSize), so white space inside a value survives while that at the end is
 * ignored.
 */
#include "analysis/TagText.h"

#include <cstring>

namespace mv
{

bool TagText::add(juce::juce_wchar character)
{
    if (full)
        return false;

    if (characters.empty() && juce::CharacterFunctions::isWhitespace(character))
        return true;

    characters.push_back(character);
    // The character that reaches kMaxCharacters is kept, yet add already returns false for it.
    full = characters.size() >= (size_t)kMaxCharacters;
    return !full;
}

void TagText::join(const TagText& value, const char* separator)
{
    const auto valueSize = value.trimmedSize();
    if (full || valueSize == 0)
        return;

    if (isEmpty())
    {
        characters.clear();
    }
    else
    {
        // Trailing white space goes before the separator, so it never sits between the two values.
        characters.resize(trimmedSize());

        // At 1,021 characters a two-byte separator needs 1,021 + 2 + 1 = 1,024, which still fits;
        // at 1,022 it does not.
        if (characters.size() + std::strlen(separator) + 1 > (size_t)kMaxCharacters)
        {
            full = true;
            return;
        }

        for (const auto* c = separator; *c != 0; ++c)
            characters.push_back((juce::juce_wchar)(unsigned char)*c);
    }

    for (size_t i = 0; i < valueSize; ++i)
        if (!add(value.characters[i]))
            break;
}

juce::String TagText::toString() const
{
    const auto size = trimmedSize();
    if (size == 0)
        return {};

    const auto* start = characters.data();
    // The characters are stored as juce_wchar code points, so the range is read as UTF-32.
    return juce::String(juce::CharPointer_UTF32(start), juce::CharPointer_UTF32(start + size));
}

size_t TagText::trimmedSize() const noexcept
{
    auto size = characters.size();

    while (size > 0 && juce::CharacterFunctions::isWhitespace(characters[size - 1]))
        --size;

    return size;
}

} // namespace mv
