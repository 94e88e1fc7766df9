#include "base/GuardedXml.h"
#include "support/HostileXml.h"
#include "support/SanitizerHooks.h"
#include "support/StoredTexts.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace
{
// Heap bytes the calling thread asks for while `work` runs; -1 without the address sanitizer's
// allocator hooks. The framework's strings grow by allocating anew and copying, so this counts the
// copying too.
thread_local bool countingHeapBytes = false;
thread_local long long heapBytesAllocated = 0;

#if MV_TEST_ADDRESS_SANITIZER
void onMalloc(const volatile void*, std::size_t size) noexcept
{
    if (countingHeapBytes)
        heapBytesAllocated += (long long)size;
}

void onFree(const volatile void*) noexcept {}

bool installHeapByteHooks() noexcept
{
    static const bool installed = __sanitizer_install_malloc_and_free_hooks(onMalloc, onFree) != 0;
    return installed;
}
#else
bool installHeapByteHooks() noexcept
{
    return false;
}
#endif

long long heapBytesAllocatedBy(const std::function<void()>& work)
{
    if (!installHeapByteHooks())
        return -1;

    heapBytesAllocated = 0;
    countingHeapBytes = true;
    work();
    countingHeapBytes = false;
    return heapBytesAllocated;
}
} // namespace

TEST(GuardedXml, TextThatIsNotUtf8IsRefusedWithoutReadingPastItsEnd)
{
    // Sequences cut short by the end of the text or by the next character, a continuation byte
    // without a lead, '<' and 'A' in two bytes, half of a surrogate pair, a code point beyond
    // U+10FFFF, and bytes that lead nothing.
    const char* const refused[] = {
        "<R>\xc3",
        "<R>\xe6\x97",
        "<R>\xf0\x9f\x98",
        "<R a=\"\xf0",
        "<R>\xe6x</R>",
        "<R\xe6\x97\xa5\xe6/>",
        "<R>\x80</R>",
        "<R>\xc0\xbc</R>",
        "<R>\xc1\x81</R>",
        "<R>\xed\xa0\x80</R>",
        "<R>\xf4\x90\x80\x80</R>",
        "<R>\xf8\x88\x80\x80\x80</R>",
        "<R>\xff</R>",
    };

    // The text's allocation ends on different bytes for each amount of leading white space, so a
    // step past the end leaves it for one of them.
    for (const char* bytes : refused)
        for (int padding = 0; padding < 4; ++padding)
        {
            SCOPED_TRACE(::testing::Message() << ::testing::PrintToString(std::string(bytes)) << " after "
                                              << padding << " spaces");
            EXPECT_EQ(mv::parseGuardedXml(mv::test::rawBytes(std::string((size_t)padding, ' ') + bytes)),
                      nullptr);
        }

    const auto valid =
        mv::parseGuardedXml(mv::test::rawBytes("<R a=\"\xc3\xa9\xe6\x97\xa5\xf0\x9f\x98\x80\">\xc3\xbc</R>"));
    ASSERT_NE(valid, nullptr);
    EXPECT_EQ(valid->getStringAttribute("a"),
              juce::String(juce::CharPointer_UTF8("\xc3\xa9\xe6\x97\xa5\xf0\x9f\x98\x80")));
    EXPECT_EQ(valid->getAllSubText(), juce::String(juce::CharPointer_UTF8("\xc3\xbc")));
}

namespace
{
// A random document of every piece the reader takes: elements nested a few deep, attributes in
// either quotes with references, line ends and tabs in their values, and content of text, white
// space, references, comments and CDATA sections between child elements.
std::string randomDocument(juce::Random& random)
{
    const char* const elementNames[] = {"A", "B", "c-d", "e.f", "_g"};
    const char* const attributeNames[] = {"a", "b", "path", "d:e"};
    const char* const spaces[] = {" ", "\r\n    ", "\t", "  \n"};
    const char* const valuePieces[] = {"v",      "&amp;",     "&lt;", "&gt;", "&quot;",      "&apos;",
                                       "&#233;", "&#x1F600;", "&#9;", "&#1;", "\t",          " ",
                                       "\r\n",   "\r",        "'",    "\"",   "\xe6\x97\xa5"};
    const char* const contentPieces[] = {"t",
                                         " ",
                                         "\r\n",
                                         "\r",
                                         "\n  ",
                                         "\t",
                                         "&amp;",
                                         "&#32;",
                                         "&#233;",
                                         "<!-- c -->",
                                         "<![CDATA[ c\r\n]]>",
                                         "<![CDATA[]]>",
                                         "\xc3\xa9",
                                         ">",
                                         "'",
                                         "\""};
    const auto pick = [&random](const auto& pieces)
    { return pieces[random.nextInt((int)(sizeof(pieces) / sizeof(pieces[0])))]; };

    std::string out;
    std::function<void(int)> element = [&](int depth)
    {
        const std::string name = pick(elementNames);
        out += "<" + name;

        for (int a = 0, n = random.nextInt(5); a < n; ++a)
        {
            const char quote = random.nextBool() ? '"' : '\'';
            out += pick(spaces);
            out += attributeNames[a];
            out += random.nextBool() ? "=" : " = ";
            out += quote;
            for (int v = random.nextInt(6); --v >= 0;)
                if (const std::string piece = pick(valuePieces); piece[0] != quote)
                    out += piece;
            out += quote;
        }

        if (random.nextBool())
            out += pick(spaces);

        if (depth >= 4 || random.nextInt(3) == 0)
        {
            out += "/>";
            return;
        }

        out += ">";
        for (int c = random.nextInt(8); --c >= 0;)
        {
            if (random.nextInt(3) == 0)
                element(depth + 1);
            else
                out += pick(contentPieces);
        }
        out += "</" + name + (random.nextBool() ? ">" : " >");
    };

    if (random.nextBool())
        out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n";
    if (random.nextBool())
        out += "<!-- before -->";
    element(0);
    if (random.nextBool())
        out += "\r\n";
    return out;
}
} // namespace

TEST(GuardedXml, BuildsTheElementsTheFrameworksParserBuilds)
{
    // Each document must give the tree the framework's parser gives: attributes, child elements and
    // text elements, in order and with the same values.
    std::vector<juce::String> documents = {
        "<R/>",
        "<R>text</R>",
        "<R> lead <X/> mid\r\n line\rend <!-- c --> tail </R>",
        "<R>  <!-- c -->  <X/>\r\n  </R>",
        "<R>&#32;<X/>&#x3000;<Y/>&#10;</R>",
        "<R><![CDATA[]]><![CDATA[ a\r\nb ]]>x<![CDATA[<&>]]></R>",
        "<R a=\"&lt;&amp;&gt;&quot;&apos;&#9;&#10;&#13;&#x1F600;\r\n\t\" b='\"&#55296;'/>",
    };

    for (const auto& c : mv::test::hostileXmlCases("<X a=\"&lt;&#233;\"/>"))
        if (!c.refused)
            documents.push_back(c.text);

    juce::Random random(11);
    for (int i = 0; i < 3000; ++i)
    {
        const auto bytes = randomDocument(random);
        documents.push_back(juce::String(juce::CharPointer_UTF8(bytes.data()),
                                         juce::CharPointer_UTF8(bytes.data() + bytes.size())));
    }

    for (const auto& document : documents)
    {
        SCOPED_TRACE(document.toStdString());
        const auto ours = mv::parseGuardedXml(document);
        const auto framework = juce::XmlDocument::parse(document);
        ASSERT_NE(ours, nullptr);
        ASSERT_NE(framework, nullptr);
        ASSERT_TRUE(ours->isEquivalentTo(framework.get(), false))
            << "read as " << ours->toString().toStdString() << " in place of "
            << framework->toString().toStdString();
    }

    // Of two attributes of one name, the first counts, as for the framework's lookups; the second
    // is not kept.
    const auto twice = mv::parseGuardedXml("<R a=\"1\" b=\"2\" a=\"3\"/>");
    ASSERT_NE(twice, nullptr);
    EXPECT_EQ(twice->getNumAttributes(), 2);
    EXPECT_EQ(twice->getStringAttribute("a"), "1");
    EXPECT_EQ(twice->getStringAttribute("b"), "2");
}

TEST(GuardedXml, ReadingCostsHeapInProportionToTheDocumentWhateverItHolds)
{
    if (!installHeapByteHooks())
        GTEST_SKIP() << "needs the address sanitizer's allocator hooks";

    using Build = std::function<juce::String(int n)>;
    const auto repeated = [](const char* text, int n) { return juce::String::repeatedString(text, n); };

    struct Family
    {
        const char* name;
        Build build;
        int smallest; // n doubles from here, four times
    };

    const Family families[] = {
        {"one value of references", [&](int n) { return "<R a=\"" + repeated("&amp;", n) + "\"/>"; }, 16384},
        {"one value of character references",
         [&](int n) { return "<R a=\"" + repeated("&#26085;", n) + "\"/>"; }, 4096},
        {"one value of references between runs of text",
         [&](int n) { return "<R a=\"" + repeated("&amp;abcdefghijklmnopqrstuvwxyz", n) + "\"/>"; }, 512},
        {"values of a thousand character references each",
         [&](int n) {
             return "<R>" + repeated(("<X a=\"" + repeated("&#26085;", 1000) + "\"/>").toRawUTF8(), n) +
                    "</R>";
         },
         32},
        {"text of references", [&](int n) { return "<R>" + repeated("&amp;&#26085;", n) + "</R>"; }, 65536},
        {"CDATA", [&](int n) { return "<R><![CDATA[" + repeated("<&>", n) + "]]></R>"; }, 65536},
        {"white space",
         [&](int n) { return "<R>" + repeated(" \r\n\t", n) + "x<X/>" + repeated(" ", n) + "</R>"; }, 65536},
        {"comments between elements", [&](int n) { return "<R>" + repeated("<!-- c --><X/>", n) + "</R>"; },
         8192},
        {"attributes of one name on one element",
         [&](int n) { return "<R" + repeated(" a='&lt;'", n) + "/>"; }, 8192},
        {"one long name on many elements",
         [&](int n) { return "<R>" + repeated(("<" + repeated("n", 256) + "/>").toRawUTF8(), n) + "</R>"; },
         256},
    };

    // The elements, attributes and values built, with room for the vectors that hold them while
    // they are read. The framework's parser copies a value at each of its references: on the
    // largest value here that is gigabytes.
    constexpr long long kHeapBytesPerDocumentByte = 64;
    constexpr long long kFixedHeapBytes = 1ll << 20;

    for (const auto& family : families)
        for (int n = family.smallest, step = 0; step < 4; n *= 2, ++step)
        {
            const auto text = family.build(n);
            const auto documentBytes = (long long)text.getNumBytesAsUTF8();
            SCOPED_TRACE(::testing::Message() << family.name << ", " << documentBytes << " bytes");

            std::unique_ptr<juce::XmlElement> root;
            const auto heapBytes = heapBytesAllocatedBy([&] { root = mv::parseGuardedXml(text); });
            EXPECT_NE(root, nullptr);
            EXPECT_LE(heapBytes, kHeapBytesPerDocumentByte * documentBytes + kFixedHeapBytes);
        }
}

TEST(GuardedXml, StoredPathsNameTheFileTheFrameworkWouldAndLongRunsResolveAtOnce)
{
    const char* const paths[] = {
        "/m/a.wav",
        "/m/./a.wav",
        "/m/x/../a.wav",
        "/m/x/y/../../a.wav",
        "/../m/a.wav",
        "/./m/a.wav",
        "/m/..",
        "/m/.",
        "/m/../",
        "/m/../..",
        "/m/../../a",
        "/m//../a",
        "/m/.../a",
        "/m/..a/./b",
        "/m/a./b",
        "/m/../x/../../a",
        "/m/x/./../a/.",
        "/../../a",
        "/m/.hidden/a",
        "/m/a/..b/../c",
        "//m/../a",
        "/m/x/../../../a/./b",
        "//",
        "///",
        "//m",
        "///m//a",
        "//m//a/",
        "/m//a///",
        "//./m",
        "/.//m",
        "~",
        "~//Music//a.wav",
        "~/./a",
        "/m/a//..//b",
    };

    for (const char* path : paths)
    {
        SCOPED_TRACE(path);
        EXPECT_EQ(mv::fileFromStoredPath(path).getFullPathName(), juce::File(path).getFullPathName());
    }

    // Random paths of the components that resolve differently, runs of separators among them; a
    // quarter of them without dots, which the framework does not resolve.
    const char* const components[] = {"", "", "m", "a.wav", ".", "..", "..x", ".y"};
    juce::Random random(7);
    for (int i = 0; i < 4000; ++i)
    {
        const int numComponents = i % 4 == 0 ? 4 : 8;
        juce::String path;
        for (int n = random.nextInt({1, 9}); --n >= 0;)
            path << "/" << components[random.nextInt(numComponents)];

        SCOPED_TRACE(path);
        ASSERT_EQ(mv::fileFromStoredPath(path).getFullPathName(), juce::File(path).getFullPathName());
    }

    // The framework takes minutes over this one: it shifts every later component at each "..".
    const auto longPath = "/m" + juce::String::repeatedString("/x/..", 300000) + "/" +
                          juce::String(juce::CharPointer_UTF8("\xe6\x97\xa5.wav"));
    EXPECT_EQ(mv::fileFromStoredPath(longPath).getFullPathName(),
              juce::String(juce::CharPointer_UTF8("/m/\xe6\x97\xa5.wav")));

    // And over these: it replaces "//" with "/" over the whole path until none is left.
    constexpr int kLongRun = 1 << 20;
    const auto separators = juce::String::repeatedString("/", kLongRun);
    EXPECT_EQ(mv::fileFromStoredPath(separators).getFullPathName(), "/");
    EXPECT_EQ(mv::fileFromStoredPath("/m" + separators + "a.wav").getFullPathName(), "/m/a.wav");
    EXPECT_EQ(mv::fileFromStoredPath("/m/./" + separators + "a.wav").getFullPathName(), "/m/a.wav");
    EXPECT_EQ(mv::fileFromStoredPath("//m" + separators).getFullPathName(), "//m");
}
