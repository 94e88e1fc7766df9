#include "base/GuardedXml.h"
#include "base/XmlWriter.h"

#include <gtest/gtest.h>

// Whatever an attribute value or a text holds, what the writer writes reads back the same, through
// the program's reader and the framework's alike.
TEST(XmlWriter, WhatItWritesReadsBackTheSameAttributesAndText)
{
    const juce::String lineEnds = "a\r\nb\rc\nd\te";
    juce::String controls;
    for (juce::juce_wchar c = 1; c < 0x20; ++c)
        controls += juce::String::charToString(c);
    const auto markup = juce::String(juce::CharPointer_UTF8("&<>\"' \xe2\x80\x83\xf0\x9f\x8e\xa7"));

    const auto make = [&]
    {
        auto root = std::make_unique<juce::XmlElement>("R");
        for (const auto& value : {lineEnds, controls, markup})
        {
            auto* child = root->createNewChildElement("C");
            child->setAttribute("value", value);
            child->addTextElement(value);
        }
        return root;
    };

    const auto expected = make();
    const auto written = mv::writeXmlDocument(*expected);
    const auto text = written.toString();

    for (const auto& read : {mv::parseGuardedXml(text), juce::XmlDocument::parse(text)})
    {
        ASSERT_NE(read, nullptr);
        EXPECT_TRUE(read->isEquivalentTo(expected.get(), false)) << text;
    }
}
