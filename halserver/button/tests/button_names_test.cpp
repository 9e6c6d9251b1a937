// The button events' names and indices, and the buttons document as the
// poll reads it.
#include "ButtonPoll.h"

#include <gtest/gtest.h>

namespace {

// Checks the event names, the buttons parser and the session prefix by comparing results with
// literals, without a device or service. The names are spelled out in full, so a change to the
// format, a feed word or an index shows up here even if setter and creator still agree with each
// other.
TEST(ButtonEventNames, CarryTheClassIdTheFriendlyNameTheFeedTheFunctionAndTheIndex) {
    struct Case {
        ButtonFeed feed;
        int function;
        const wchar_t* name;
    } cases[] = {
        {ButtonFeed::Simplex, 1, L"Global\\{354A979C-0D97-47F2-8A2E-D05989DAB563}!Desk PX 4820!SIMPLEX:F1!0"},
        {ButtonFeed::Simplex, 6, L"Global\\{354A979C-0D97-47F2-8A2E-D05989DAB563}!Desk PX 4820!SIMPLEX:F6!5"},
        {ButtonFeed::Duplex, 3, L"Global\\{354A979C-0D97-47F2-8A2E-D05989DAB563}!Desk PX 4820!DUPLEX:F3!8"},
        {ButtonFeed::FrontFeed, 2, L"Global\\{354A979C-0D97-47F2-8A2E-D05989DAB563}!Desk PX 4820!FRONT_FEED:F2!13"},
        {ButtonFeed::FrontFeed, 4, L"Global\\{354A979C-0D97-47F2-8A2E-D05989DAB563}!Desk PX 4820!FRONT_FEED:F4!15"},
    };
    // The last number is the index: Duplex F3 gives 3 + 5 = 8, FrontFeed F2 gives 2 + 11 = 13.
    for (const Case& c : cases) EXPECT_EQ(ButtonEventName(L"Desk PX 4820", c.feed, c.function), c.name);
    // Carries neither feed nor function, so a scanner has a single configure event for both
    // buttons.
    EXPECT_EQ(ConfigureEventName(L"Desk PX 4820"),
              L"Global\\{354A979C-0D97-47F2-8A2E-D05989DAB563}!Desk PX 4820!Configure");
}

TEST(ButtonsDocument, IsReadAsTheFunctionSelectedOrTheButtonPressedWithItsLength) {
    struct Case {
        const wchar_t* xml;
        // In order: parsed, button, longPress, function. Function stays at its default of 1 where
        // the document gives none, as for button 1 with a bare Event.
        ButtonsReading expected;
    } cases[] = {
        // What the adapter answers, line ends and all.
        {L"<Buttons>\r\n<Event Function=\"4\"/>\r\n</Buttons>", {true, 0, false, 4}},
        {L"<Buttons>\r\n<Button ID=\"2\">\r\n<Event Function=\"3\">Short</Event>\r\n"
         L"<XPath><![CDATA[/Scanner/Buttons/List/Item[@ID=\"Button2\"]]]></XPath>\r\n</Button>\r\n</Buttons>",
         {true, 2, false, 3}},
        {L"<Buttons><Button ID=\"2\"><Event Function=\"3\">Long</Event></Button></Buttons>", {true, 2, true, 3}},
        {L"<Buttons><Button ID=\"1\"><Event>Short</Event></Button></Buttons>", {true, 1, false, 1}},
        // Only the exact words count, but a button whose ID was read is pressed.
        {L"<Buttons><Button ID=\"2\"><Event Function=\"3\">long</Event></Button></Buttons>", {false, 2, false, 3}},
        {L"<Buttons><Button ID=\"1\"></Button></Buttons>", {false, 1, false, 1}},
        // Nothing else is a button.
        {L"<Buttons><Button ID=\"3\"><Event Function=\"3\">Short</Event></Button></Buttons>", {false, 0, false, 1}},
        {L"<Buttons><Event/></Buttons>", {false, 0, false, 1}},
        {L"<Buttons/>", {false, 0, false, 1}},
        {L"not a document", {false, 0, false, 1}},
    };
    for (const Case& c : cases) {
        const ButtonsReading r = ParseButtonsXml(c.xml);
        EXPECT_EQ(r.parsed, c.expected.parsed) << c.xml;
        EXPECT_EQ(r.button, c.expected.button) << c.xml;
        EXPECT_EQ(r.longPress, c.expected.longPress) << c.xml;
        EXPECT_EQ(r.function, c.expected.function) << c.xml;
    }
    // The poll can pass null on too, when the adapter's call succeeds but leaves no text.
    EXPECT_FALSE(ParseButtonsXml(nullptr).parsed);
}

// The prefix follows the Windows version reported: 4.x and 5.0 would give session 0, so this holds
// only where another version is reported.
TEST(SessionMoniker, NamesTheConsoleSessionOnThisSystem) {
    EXPECT_EQ(SessionMonikerPrefix(), L"Session:Console!clsid:");
}

}  // namespace
