#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace mv::test
{

// Small documents that must never hang or crash a reader of the program's XML files. Each holds
// one element that the reader under test can take in (`record`), so a document that loads is
// told apart from one that was refused and left the reader empty. A refused document is moved
// aside like any unparsable file; the others load exactly what they hold.
struct HostileXmlCase
{
    const char* name;
    juce::String text;
    bool refused;
};

// The `record` should carry every predefined entity and a few character references in an
// attribute value, which the accepted documents must read back as the characters they stand for.
inline std::vector<HostileXmlCase> hostileXmlCases(const juce::String& record)
{
    // Each entity opens an element and then expands the one before it: thousands of nested
    // elements from a few kilobytes, none of them a literal tag.
    constexpr int kChainLength = 3000;
    juce::MemoryOutputStream entityChain;
    entityChain << "<!DOCTYPE R [<!ENTITY e0 \"<a>\">";
    for (int i = 1; i < kChainLength; ++i)
        entityChain << "<!ENTITY e" << i << " \"<a>&e" << (i - 1) << ";\">";
    entityChain << "]><R>" << record << "&e" << (kChainLength - 1) << ";</R>";

    constexpr int kNestingBeyondAnyStack = 200000;

    // Built to be slow for the framework's parser, which copies an attribute value at each of its
    // references and keeps every distinct name in one sorted array: each of these would cost it the
    // square of its size. The reader builds each value once, so values of many references (a long
    // title of "&" is one, and so is one in Japanese as older files store it) load like any
    // others; too many distinct names are refused.
    constexpr int kReferencesInOneValue = 50000;
    constexpr int kValuesOfManyReferences = 16;
    constexpr int kReferencesPerValue = 8000;
    constexpr int kDistinctNames = 1000;
    constexpr int kCharacterReferencesInATitle = 3000;

    const auto references = [](int count) { return juce::String::repeatedString("&amp;", count); };

    juce::MemoryOutputStream valuesOfManyReferences, distinctAttributes, distinctTags;
    for (int i = 0; i < kValuesOfManyReferences; ++i)
        valuesOfManyReferences << "<X a=\"" << references(kReferencesPerValue) << "\"/>";
    for (int i = 0; i < kDistinctNames; ++i)
    {
        distinctAttributes << " a" << i << "=\"\"";
        distinctTags << "<t" << i << "/>";
    }

    // An unquoted attribute value ends the framework's reading of a tag without an error, and the
    // bare '&' after it makes the parser take everything up to the next ';' for an entity's name:
    // a reader that follows the parser sees an empty element and the end of the root, while the
    // parser reads on after the ';'.
    const juce::String hiddenByBareAmpersand = "<R>" + record + "<X a=b&/></R>;";

    return {
        {"processing instruction inside an element, then text", "<R>" + record + "<?x?>b</R>", true},
        {"processing instruction inside an element", "<R><?x?>" + record + "</R>", true},
        {"processing instruction inside a start tag", "<R <?x?>>" + record + "</R>", true},
        {"self-referring entity", "<!DOCTYPE R [<!ENTITY e \"&e;\">]><R>" + record + "&e;</R>", true},
        {"chain of entities that each open an element", entityChain.toString(), true},
        {"document type declaration", "<!DOCTYPE R><R>" + record + "</R>", true},
        {"undeclared entity in an attribute", "<R>" + record + "<X a=\"&e;\"/></R>", true},
        {"undeclared entity in text", "<R>" + record + "&e;</R>", true},
        {"character reference beyond Unicode", "<R>" + record + "<X a=\"&#x110000;\"/></R>", true},
        {"character reference with overlong digits", "<R>" + record + "<X a=\"&#00000000065;\"/></R>", true},
        {"'<' inside an attribute value", "<R>" + record + "<X a=\"<b>\"/></R>", true},
        {"nested past any stack",
         "<R>" + record + juce::String::repeatedString("<a>", kNestingBeyondAnyStack), true},
        {"unquoted attribute and a bare '&' hiding a processing instruction, then text",
         hiddenByBareAmpersand + "<?x?>b</R>", true},
        {"unquoted attribute and a bare '&' hiding nesting past any stack",
         hiddenByBareAmpersand + juce::String::repeatedString("<a>", kNestingBeyondAnyStack), true},
        {"attribute without a value", "<R>" + record + "<X a/></R>", true},
        {"bare '&' in text", "<R>" + record + "a & b</R>", true},
        {"entity name in the wrong case", "<R>" + record + "<X a=\"&AMP;\"/></R>", true},
        {"end tag that does not match", "<R>" + record + "<X></Y></R>", true},
        {"root left open", "<R>" + record, true},
        {"second element after the root", "<R>" + record + "</R><R/>", true},
        {"processing instruction after the root", "<R>" + record + "</R><?x?>", true},
        {"well-formed elements nested 40 deep",
         "<R>" + record + juce::String::repeatedString("<a>", 39) + juce::String::repeatedString("</a>", 39) +
             "</R>",
         true},
        {"many distinct attribute names", "<R>" + record + "<X" + distinctAttributes.toString() + "/></R>",
         true},
        {"many distinct element names", "<R>" + record + distinctTags.toString() + "</R>", true},
        {"one attribute value of many references",
         "<R>" + record + "<X a=\"" + references(kReferencesInOneValue) + "\"/></R>", false},
        {"many attribute values of many references",
         "<R>" + record + valuesOfManyReferences.toString() + "</R>", false},
        {"text of many references", "<R>" + record + "<X>" + references(kReferencesInOneValue) + "</X></R>",
         false},
        {"a value of a few thousand character references",
         "<R>" + record + "<X a=\"" + juce::String::repeatedString("&#26085;", kCharacterReferencesInATitle) +
             "\"/></R>",
         false},
        {"single quotes, white space inside tags and comments after the root",
         "<R\r\n>" + record + "<X a = 'v&amp;' b\t=\"w\"\n/><Y></Y ></R >\r\n<!-- after -->\r\n  ", false},
        {"comments, CDATA and processing instructions before the root",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<?other x?>\r\n<!-- c -->\r\n<R><!-- <?x?> &e; -->" +
             record + "<![CDATA[<?x?>&e;<!DOCTYPE]]>text</R>",
         false},
    };
}

} // namespace mv::test
