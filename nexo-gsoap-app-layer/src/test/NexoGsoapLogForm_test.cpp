#include "DecoderReading.hpp"
#include "GsoapTestSupport.hpp"

#include <quorvel/driver/nexo/gsoap/NexoGsoapLogForm.hpp>

#include <boost/filesystem.hpp>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace quorvel::driver::nexo::gsoap {
namespace {

using testing::gsoap_test_data;

struct Case
{
    const char* name;
    std::string in;
    std::string out;
};

std::string repeated(const std::string& part, std::size_t times)
{
    std::string out;
    for (std::size_t i = 0; i < times; ++i)
    {
        out += part;
    }
    return out;
}

template <std::size_t N>
void expect_log_forms(const Case (&cases)[N])
{
    for (const auto& c : cases)
    {
        EXPECT_EQ(document_log_form(c.in), c.out) << c.name;
    }
}

TEST(NexoGsoapLogForm, MasksChequeData)
{
    const std::string wire = gsoap_test_data("requests/payment-cheque.xml");
    const std::string copy = wire;
    const std::string logged = document_log_form(wire);
    EXPECT_EQ(wire, copy); // the wire bytes are untouched
    std::string expected = wire;
    expected.replace(expected.find("0123456789&lt;12&gt;"), std::string("0123456789&lt;12&gt;").size(), "***");
    expected.replace(expected.find("RLMC-99"), std::string("RLMC-99").size(), "***");
    EXPECT_EQ(logged, expected);
    EXPECT_EQ(logged.find("0123456789"), std::string::npos);
    EXPECT_EQ(logged.find("RLMC"), std::string::npos);
}

TEST(NexoGsoapLogForm, DocumentsWithoutSensitiveElementsStayByteIdentical)
{
    for (const char* name : {"requests/login-printer-operator.xml", "requests/payment-purchase-tip-cashback.xml",
                             "requests/abort-empty-reason.xml", "requests/display-response.xml"})
    {
        const std::string wire = gsoap_test_data(name);
        EXPECT_EQ(document_log_form(wire), wire) << name;
    }
}

// Every document we write and every one a terminal of another maker sent reads
// as XML to the end: none of it is left out of the log, and one without card
// data comes out unchanged.
TEST(NexoGsoapLogForm, EveryKnownDocumentIsReadToTheEnd)
{
    namespace fs = boost::filesystem;
    int documents = 0;
    for (const fs::path& dir : {fs::path(QUORVEL_TEST_DATA_DIR) / "golden", fs::path(QUORVEL_TEST_DATA_DIR) / "requests",
                                fs::path(QUORVEL_INTEROP_DIR)})
    {
        for (const auto& entry : fs::directory_iterator(dir))
        {
            if (entry.path().extension() != ".xml")
            {
                continue;
            }
            std::ifstream file(entry.path().string(), std::ios::binary);
            const std::string wire((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
            const std::string logged = document_log_form(wire);
            ++documents;
            EXPECT_EQ(logged.find("not readable as XML"), std::string::npos) << entry.path() << "\n" << logged;
            const bool sensitive = wire.find("MaskedPAN") != std::string::npos ||
                                   wire.find("TrackData") != std::string::npos ||
                                   wire.find("CheckCardNumber") != std::string::npos ||
                                   wire.find("SensitiveCardData") != std::string::npos ||
                                   wire.find("ProtectedCardData") != std::string::npos ||
                                   wire.find("\"PAN\"") != std::string::npos || wire.find("ISOTrack2") != std::string::npos;
            if (!sensitive)
            {
                EXPECT_EQ(logged, wire) << entry.path();
            }
        }
    }
    EXPECT_GT(documents, 30);
}

TEST(NexoGsoapLogForm, MaskTable)
{
    const Case cases[] = {
        {"sensitive card data attributes and children",
         "<CardData MaskedPAN=\"5168********9659\"><SensitiveCardData PAN=\"5168150000009659\" ExpiryDate='1226'>"
         "<TrackData TrackNumb=\"2\">;5168150000009659=2612?</TrackData></SensitiveCardData></CardData>",
         "<CardData MaskedPAN=\"************9659\"><SensitiveCardData PAN=\"***\" ExpiryDate='***'>***"
         "</SensitiveCardData></CardData>"},
        {"self-closing sensitive card data", "<a><SensitiveCardData PAN=\"5168150000009659\"/></a>",
         "<a><SensitiveCardData PAN=\"***\"/></a>"},
        {"protected card data", "<a><ProtectedCardData><EnvelopedData>secret</EnvelopedData></ProtectedCardData><x/></a>",
         "<a><ProtectedCardData>***</ProtectedCardData><x/></a>"},
        {"prefixed names", "<n:CheckCardNumber>123</n:CheckCardNumber>", "<n:CheckCardNumber>***</n:CheckCardNumber>"},
        {"empty content stays empty", "<TrackData></TrackData>", "<TrackData></TrackData>"},
        {"similar names are left alone", "<a><TrackDataX>1</TrackDataX><CheckCardNumbers>2</CheckCardNumbers></a>",
         "<a><TrackDataX>1</TrackDataX><CheckCardNumbers>2</CheckCardNumbers></a>"},
        {"comments and CDATA are copied", "<a><!-- <TrackData>1</TrackData> --><![CDATA[<TrackData>]]></a>",
         "<a><!-- <TrackData>1</TrackData> --><![CDATA[<TrackData>]]></a>"},
        {"truncated document masks to the end", "<CheckData><TrackData>0123456789", "<CheckData><TrackData>***"},
        {"unclosed start tag", "<SensitiveCardData PAN=\"5168150000009659",
         "[not readable as XML from here: 40 bytes not shown]"},
        {"unquoted attribute value", "<a><SensitiveCardData PAN=5168150000009659>x</SensitiveCardData></a>",
         "<a>[not readable as XML from here: 65 bytes not shown]"},
        {"nested same name", "<a><TrackData><TrackData>1</TrackData>2</TrackData>after</a>",
         "<a><TrackData>***</TrackData>after</a>"},
        {"empty text", "", ""},
        {"whole card number in MaskedPAN keeps its last four digits",
         "<CardData PaymentBrand=\"VISA\" MaskedPAN=\"4761739001010119\" EntryMode=\"ICC\"></CardData>",
         "<CardData PaymentBrand=\"VISA\" MaskedPAN=\"************0119\" EntryMode=\"ICC\"></CardData>"},
        {"MaskedPAN prefixed, single-quoted, blanks around '='",
         "<n:CardData n:MaskedPAN = '4761739001010119'\n EntryMode='ICC'/>",
         "<n:CardData n:MaskedPAN = '************0119'\n EntryMode='ICC'/>"},
        {"MaskedPAN unquoted", "<a><CardData MaskedPAN=4761739001010119 EntryMode=\"ICC\"/></a>",
         "<a>[not readable as XML from here: 58 bytes not shown]"},
        {"MaskedPAN cut off by the end of the text", "<a><CardData MaskedPAN=\"476173900101",
         "<a>[not readable as XML from here: 33 bytes not shown]"},
        {"short MaskedPAN values stay", "<a><CardData MaskedPAN=\"0119\"/><CardData MaskedPAN=\"\"/></a>",
         "<a><CardData MaskedPAN=\"0119\"/><CardData MaskedPAN=\"\"/></a>"},
        {"other attributes and texts naming MaskedPAN are left alone",
         "<a XMaskedPAN=\"abcdefgh\" MaskedPANs=\"abcdefgh\" t=\"MaskedPAN='abcdefgh'\">MaskedPAN=abcdefgh</a>",
         "<a XMaskedPAN=\"abcdefgh\" MaskedPANs=\"abcdefgh\" t=\"MaskedPAN='abcdefgh'\">MaskedPAN=abcdefgh</a>"},
    };
    expect_log_forms(cases);
}

// An account identified by the card itself: its identifier is a card number
// (PAN) or track data (ISOTrack2).
TEST(NexoGsoapLogForm, AccountIdentifiersThatHoldACardNumber)
{
    const Case cases[] = {
        {"loyalty account identified by PAN",
         "<LoyaltyAccount><LoyaltyAccountID EntryMode=\"ICC\" IdentificationType=\"PAN\">4761739001010119"
         "</LoyaltyAccountID></LoyaltyAccount>",
         "<LoyaltyAccount><LoyaltyAccountID EntryMode=\"ICC\" IdentificationType=\"PAN\">************0119"
         "</LoyaltyAccountID></LoyaltyAccount>"},
        {"identified by ISOTrack2",
         "<LoyaltyAccountID EntryMode='MagStripe' IdentificationType='ISOTrack2'>;4761739001010119=2612?"
         "</LoyaltyAccountID>",
         "<LoyaltyAccountID EntryMode='MagStripe' IdentificationType='ISOTrack2'>***</LoyaltyAccountID>"},
        {"prefixed, type spelt with a reference and blanks",
         "<n:LoyaltyAccountID n:IdentificationType=\" P&#65;N \">4761739001010119</n:LoyaltyAccountID>",
         "<n:LoyaltyAccountID n:IdentificationType=\" P&#65;N \">************0119</n:LoyaltyAccountID>"},
        {"any element identified by PAN",
         "<StoredValueAccountID IdentificationType=\"PAN\">4761739001010119</StoredValueAccountID>",
         "<StoredValueAccountID IdentificationType=\"PAN\">************0119</StoredValueAccountID>"},
        {"markup inside the identifier counts as its content",
         "<LoyaltyAccountID IdentificationType=\"PAN\">476173<!-- x -->9001010119</LoyaltyAccountID>",
         "<LoyaltyAccountID IdentificationType=\"PAN\">**********************0119</LoyaltyAccountID>"},
        {"other identification types are shown",
         "<a><LoyaltyAccountID IdentificationType=\"BarCode\">4761739001010119</LoyaltyAccountID>"
         "<LoyaltyAccountID IdentificationType=\"PANX\">12345678</LoyaltyAccountID></a>",
         "<a><LoyaltyAccountID IdentificationType=\"BarCode\">4761739001010119</LoyaltyAccountID>"
         "<LoyaltyAccountID IdentificationType=\"PANX\">12345678</LoyaltyAccountID></a>"},
        // What arrived ends in the middle of the number, not with its last four.
        {"cut off inside the identifier", "<LoyaltyAccountID IdentificationType=\"PAN\">4761739001",
         "<LoyaltyAccountID IdentificationType=\"PAN\">***"},
        {"the type given twice is not XML",
         "<a><LoyaltyAccountID IdentificationType=\"BarCode\" IdentificationType=\"PAN\">4761739001010119"
         "</LoyaltyAccountID></a>",
         "<a>[not readable as XML from here: 111 bytes not shown]"},
    };
    expect_log_forms(cases);
}

// Markup that a terminal may legally send is read by XML's rules, so it hides
// nothing from the masking and masks nothing more than the masked content;
// what is not XML ends the log form, which then says how much it left out.
TEST(NexoGsoapLogForm, MarkupIsReadByXmlRules)
{
    const std::string card = "<CardData MaskedPAN=\"4761739001010119\"/>";
    const std::string masked = "<CardData MaskedPAN=\"************0119\"/>";
    const Case cases[] = {
        {"apostrophe in a processing instruction", "<a><?note the terminal's own remark?>" + card + "</a>",
         "<a><?note the terminal's own remark?>" + masked + "</a>"},
        {"'>' and quotes in a processing instruction", "<a><?pi a=\"> b '?>" + card + "</a>",
         "<a><?pi a=\"> b '?>" + masked + "</a>"},
        {"a comment that only looks closed", "<a><!--><![CDATA[ -->" + card + "</a>",
         "<a><!--><![CDATA[ -->" + masked + "</a>"},
        {"quotes and '>' in a comment", "<a><!-- it's \"> -->" + card + "</a>",
         "<a><!-- it's \"> -->" + masked + "</a>"},
        {"CDATA holding markup", "<a><![CDATA[<x y=']]>" + card + "</a>", "<a><![CDATA[<x y=']]>" + masked + "</a>"},
        {"byte order mark, declaration, comments around the root",
         "\xEF\xBB\xBF<?xml version='1.0'?><!-- a --><a>" + card + "</a><!-- b --><?c?>\r\n",
         "\xEF\xBB\xBF<?xml version='1.0'?><!-- a --><a>" + masked + "</a><!-- b --><?c?>\r\n"},
        {"comment in masked content holding its end tag",
         "<a><TrackData><!-- > </TrackData> -->4761739001010119</TrackData><b>shown</b></a>",
         "<a><TrackData>***</TrackData><b>shown</b></a>"},
        {"CDATA in masked content holding its end tag",
         "<a><TrackData><![CDATA[ > </TrackData> ]]>4761739001010119</TrackData><b>shown</b></a>",
         "<a><TrackData>***</TrackData><b>shown</b></a>"},
        {"processing instruction in masked content holding its end tag",
         "<a><TrackData><?x > </TrackData> ?>4761739001010119</TrackData><b>shown</b></a>",
         "<a><TrackData>***</TrackData><b>shown</b></a>"},
        {"apostrophe in a comment in masked content", "<a><TrackData>1<!-- it's -->2</TrackData><b>shown</b></a>",
         "<a><TrackData>***</TrackData><b>shown</b></a>"},
        {"'>' and quotes in text and attribute values", "<a t='\">' u=\"'>\">x > 'y\"" + card + "</a>",
         "<a t='\">' u=\"'>\">x > 'y\"" + masked + "</a>"},
        // What is not XML ends the log form.
        {"'--' inside a comment", "<a><!-- a -- b -->" + card + "</a>",
         "<a>[not readable as XML from here: 59 bytes not shown]"},
        {"end tag that does not match", "<a><b>x</a>" + card, "<a><b>x[not readable as XML from here: 44 bytes not shown]"},
        {"end tag that does not match inside masked content", "<a><TrackData>1234</b>" + card + "</TrackData></a>",
         "<a><TrackData>[not readable as XML from here: 64 bytes not shown]"},
        {"CDATA outside the root", "<![CDATA[x]]><a/>", "[not readable as XML from here: 17 bytes not shown]"},
        {"text outside the root", "<a/>\n4761739001010119", "<a/>\n[not readable as XML from here: 16 bytes not shown]"},
        {"a second root", "<a/><b/>", "<a/>[not readable as XML from here: 4 bytes not shown]"},
        {"declaration after the start", "\n<?xml version='1.0'?><a/>", "\n[not readable as XML from here: 25 bytes not shown]"},
        {"document type after the root", "<a/><!DOCTYPE a>", "<a/>[not readable as XML from here: 12 bytes not shown]"},
        {"'<' in an attribute value", "<a b=\"<\"/>", "[not readable as XML from here: 10 bytes not shown]"},
        {"attributes without blanks between", "<a b='1'c='2'/>", "[not readable as XML from here: 15 bytes not shown]"},
        {"'<' not starting markup", "<a>< b</a>", "<a>[not readable as XML from here: 7 bytes not shown]"},
        {"']]>' in text", "<a>x]]>y</a>", "<a>x[not readable as XML from here: 8 bytes not shown]"},
        {"text cut off inside a comment", "<a><!-- 4761739001010119", "<a>[not readable as XML from here: 21 bytes not shown]"},
    };
    expect_log_forms(cases);
}

// Where the decoder's reader (gSOAP) departs from XML, it may read a card
// number in a place that XML reads as something else, or stop reading. The
// log form shows a document only as far as the two read it alike and leaves
// the rest out, and the decoder's own reading finds nothing shown that it
// reads in a masked place.
TEST(NexoGsoapLogForm, StopsWhereTheDecoderReadsOtherwise)
{
    const std::string pan = "4761739001010119";
    const std::string card = "<CardData PaymentBrand=\"VISA\" MaskedPAN=\"" + pan + "\" EntryMode=\"ICC\"/>";
    const std::string loyalty = "<LoyaltyAccountID IdentificationType=\"";
    const std::string account = "\">" + pan + "</LoyaltyAccountID>";
    struct Cut
    {
        const char* name;
        std::string in;
        std::string from; // the log form shows the text up to its first occurrence
    };
    const Cut cases[] = {
        // The reader ends a processing instruction at the first '>' after a '?'.
        {"'?' in a processing instruction", "<a><?note ?? > " + card + " ?></a>", "<?note"},
        {"'?' in a processing instruction in masked content",
         "<a><TrackData><?x ? > </TrackData> ?>" + pan + "</TrackData><b/></a>", "<?x"},
        {"'?' in the XML declaration", "<?xml version='1.0' ? > " + card + " ?><a/>", "<?xml"},
        {"'?' in a processing instruction cut off", "<a><?x ?", "<?x"},
        // A NUL, raw or by reference, ends the value the reader compares.
        {"NUL reference after PAN", "<a>" + loyalty + "PAN&#0;" + account + "</a>", loyalty},
        {"hexadecimal NUL reference", "<a>" + loyalty + "PAN&#x0;" + account + "</a>", loyalty},
        {"NUL reference with leading zeros", "<a>" + loyalty + "PAN&#0000000;" + account + "</a>", loyalty},
        {"NUL reference before another type", "<a>" + loyalty + "PAN&#0;BarCode" + account + "</a>", loyalty},
        {"NUL reference after ISOTrack2", "<a>" + loyalty + "ISOTrack2&#0;" + account + "</a>", loyalty},
        {"raw NUL byte in the type", "<a>" + loyalty + std::string("PAN\0", 4) + account + "</a>", loyalty},
        {"raw NUL byte in text", std::string("<a>x\0y</a>", 10), std::string(1, '\0')},
        {"raw NUL byte in masked content", std::string("<a><TrackData>12\0 34</TrackData></a>", 36), "12"},
        // References that XML and the reader read apart, or only one of them reads.
        {"uppercase X in a character reference", "<a>" + loyalty + "&#X50;AN" + account + "</a>", loyalty},
        {"'&' without ';' swallowing the closing quote",
         "<a x=\"&a\"><!--\" y=\"1\"><TrackData>" + pan + "</TrackData><z t=\"-->\"/></a>", "<a"},
        {"'&' without ';' in text", "<a>x &a <TrackData>" + pan + "</TrackData></a>", "&a"},
        {"entity that is not predefined", "<a>&nbsp;</a>", "&nbsp;"},
        {"six decimal digits", "<a>&#000080;</a>", "&#"},
        {"five hexadecimal digits", "<a>&#x00050;</a>", "&#"},
        {"character XML does not allow", "<a>&#1;&#xD800;</a>", "&#1;"},
        {"surrogate", "<a>&#65;&#xD800;</a>", "&#xD800;"},
        {"reference cut off", "<a>&#12", "&#12"},
        // A document type declaration: the decoder refuses it, and its entities
        // and attribute defaults change what a value reads.
        {"entity holding a card number",
         "<!DOCTYPE a [<!ENTITY pan \"" + pan + "\">]><a><CardData MaskedPAN=\"&pan;\"/></a>", "<!DOCTYPE"},
        {"default type of an attribute",
         "<!DOCTYPE a [<!ATTLIST LoyaltyAccountID IdentificationType CDATA \"PAN\">]><a><LoyaltyAccountID>" + pan +
             "</LoyaltyAccountID></a>",
         "<!DOCTYPE"},
        {"type given by an entity", "<!DOCTYPE a [<!ENTITY t \"PAN\">]><a>" + loyalty + "&t;" + account + "</a>",
         "<!DOCTYPE"},
        {"document type without a subset", "<?xml version=\"1.0\"?>\n<!DOCTYPE a><a/>", "<!DOCTYPE"},
        // A multi-byte UTF-8 sequence that the reader takes whole over a '<'.
        {"broken UTF-8 swallowing a '<'", "<a>\xEF\xBB<!-- <TrackData>" + pan + "</TrackData> --></a>", "\xEF"},
        {"overlong name", "<a><" + std::string(300, 'x') + "TrackData/></a>", "<x"},
        // Where the reader stops although the document is XML: the bytes of a
        // UTF-16 byte order mark where it looks for the next element, an
        // element nested deeper than it reads, and the switch to SOAP encoding
        // (after which it stops at an actor, a role or an id).
        {"FF FE after a start tag", "<a><b>\xFF\xFE</b>" + card + "</a>", "\xFF\xFE"},
        {"FE FF after an end tag", "<a><b>x</b>\xFE\xFF" + card + "</a>", "\xFE\xFF"},
        {"FF FE after an empty-element tag", "<a><b/>\xFF\xFE" + card + "</a>", "\xFF\xFE"},
        {"FF FE after the start tag of masked content",
         "<a><TrackData>\xFF\xFE</TrackData><Note>" + pan + "</Note></a>", "\xFF\xFE"},
        {"element nested too deep", repeated("<e>", 10000) + "<TrackData>" + pan + "</TrackData>" + repeated("</e>", 10000),
         "<TrackData>"},
        {"SOAP encoding switched on",
         "<a xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\"><b SOAP-ENV:encodingStyle=\"x\"/>"
         "<c SOAP-ENV:actor=\"x\"/>" + card + "</a>",
         "<b"},
    };
    for (const auto& c : cases)
    {
        const std::size_t at = c.in.find(c.from);
        ASSERT_NE(at, std::string::npos) << c.name;
        EXPECT_EQ(document_log_form(c.in),
                  c.in.substr(0, at) + "[not readable as XML from here: " + std::to_string(c.in.size() - at) +
                      " bytes not shown]")
            << c.name;
        EXPECT_EQ(testing::card_number_shown(c.in, document_log_form), "") << c.name;
    }

    // What both read alike is shown.
    const Case alike[] = {
        {"references both read alike", "<a t=\"&lt;&gt;&amp;&quot;&apos;&#65;&#x41;&#xFFFD;&#65533;\">&#10;&#x9;</a>",
         "<a t=\"&lt;&gt;&amp;&quot;&apos;&#65;&#x41;&#xFFFD;&#65533;\">&#10;&#x9;</a>"},
        {"UTF-8 and single bytes above ASCII", "<a>caf\xC3\xA9 \xE9t\xE9 \xBF</a>", "<a>caf\xC3\xA9 \xE9t\xE9 \xBF</a>"},
        {"'?' that ends an instruction", "<?xml version=\"1.0\"?><a><?pi x?></a>", "<?xml version=\"1.0\"?><a><?pi x?></a>"},
        {"FF FE after text, a comment and a blank", "<a><b>x\xFF\xFE</b><!---->\xFE\xFF \xFF\xFE<c/></a>",
         "<a><b>x\xFF\xFE</b><!---->\xFE\xFF \xFF\xFE<c/></a>"},
        {"elements nested as deep as the reader reads", repeated("<e>", 10000) + repeated("</e>", 10000),
         repeated("<e>", 10000) + repeated("</e>", 10000)},
    };
    expect_log_forms(alike);
}

// The decoder's own reading judges the log form: what it reads in a masked
// place of any document here, of the kept fuzzing inputs (some of which the
// decoder read apart from an earlier log form) and of the documents of the
// other tests, the log form does not show.
TEST(NexoGsoapLogForm, ShowsNothingThatTheDecoderReadsInAMaskedPlace)
{
    namespace fs = boost::filesystem;
    int documents = 0;
    for (const fs::path& dir : {fs::path(QUORVEL_TEST_DATA_DIR) / "golden", fs::path(QUORVEL_TEST_DATA_DIR) / "requests",
                                fs::path(QUORVEL_TEST_DATA_DIR) / "fuzz-corpus", fs::path(QUORVEL_INTEROP_DIR)})
    {
        for (const auto& entry : fs::directory_iterator(dir))
        {
            std::ifstream file(entry.path().string(), std::ios::binary);
            const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
            ++documents;
            EXPECT_EQ(testing::card_number_shown(text, document_log_form), "") << entry.path();
        }
    }
    EXPECT_GT(documents, 90);
}

// A log form that masks nothing but cuts where the real one cuts: the
// document up to the cut, then the real log form's note of what it left out.
std::string unmasked_but_cut(const std::string& text)
{
    const std::string logged = document_log_form(text);
    const std::string cut = "[not readable as XML from here: ";
    const std::size_t at = logged.rfind(cut);
    if (at == std::string::npos)
    {
        return text;
    }
    const std::size_t notShown = std::stoul(logged.substr(at + cut.size()));
    return text.substr(0, text.size() - notShown) + logged.substr(at);
}

// The judge catches a log form that masks nothing, however the number stands
// in the document, also when that log form is cut short where the real one
// is, and lets the real log form of the same documents pass.
TEST(NexoGsoapLogForm, TheDecodersJudgeCatchesALogFormThatMasksNothing)
{
    const std::string pan = "4761739001010119";
    const std::string cut = "<?n ?? >?>"; // the reader ends it at the first '>': the log form stops there
    const Case documents[] = {
        {"in track data", "<a><TrackData>" + pan + "</TrackData></a>", pan},
        {"in MaskedPAN and in track data",
         "<CardData MaskedPAN=\"" + pan + "\"><SensitiveCardData><TrackData>;" + pan +
             "=2612?</TrackData></SensitiveCardData></CardData>",
         pan},
        {"in track data and in text shown as sent",
         "<a><TrackData>" + pan + "</TrackData><Note>" + pan + "</Note></a>", pan},
        {"in track data with a character reference inside", "<a><TrackData>4761&#55;39001010119</TrackData></a>",
         pan},
        {"in track data with an empty comment inside", "<a><TrackData>47617390<!---->01010119</TrackData></a>",
         pan},
        {"in MaskedPAN with a character reference inside", "<a><CardData MaskedPAN=\"4761&#x37;39001010119\"/></a>",
         pan},
        {"in a loyalty account typed PAN, in a CDATA section",
         "<a><LoyaltyAccountID IdentificationType=\"PAN\"><![CDATA[" + pan + "]]></LoyaltyAccountID></a>", pan},
        // Before the point where the log form is cut, inside elements still
        // open there.
        {"in track data before a cut", "<a><b><TrackData>" + pan + "</TrackData>" + cut + "</b></a>", pan},
        {"in MaskedPAN before a cut", "<a><b><CardData MaskedPAN=\"" + pan + "\"/>" + cut + "</b></a>", pan},
        {"in a loyalty account typed PAN before a cut",
         "<a><b><LoyaltyAccountID IdentificationType=\"PAN\">" + pan + "</LoyaltyAccountID>" + cut + "</b></a>", pan},
        {"in MaskedPAN, and in text shown as sent after a cut",
         "<a><CardData MaskedPAN=\"" + pan + "\"/>" + cut + "<Note>" + pan + "</Note></a>", pan},
        // The judge tells a copy in the names of an element pair apart on its
        // own (a marker there breaks the pair), and fills the copies of two
        // numbers sent in the clear together, one of them twice in a longer
        // run.
        {"in track data before a cut, and in the names of an element",
         "<a><b><TrackData>" + pan + "</TrackData><x" + pan + ">1</x" + pan + ">" + cut + "</b></a>", pan},
        {"two numbers before a cut, both in text shown as sent after it",
         "<a><b><CardData MaskedPAN=\"" + pan + "\"/><TrackData>11111111</TrackData>" + cut + "</b><Note>" + pan +
             " 111111111</Note></a>",
         pan},
        // Where the reader stops inside masked content and the number stands
        // again after that point.
        {"in MaskedPAN, and in text after a UTF-16 mark",
         "<a><CardData MaskedPAN=\"" + pan + "\"/><TrackData>\xFF\xFE</TrackData><Note>" + pan + "</Note></a>", pan},
        {"in MaskedPAN, and in text after the switch to SOAP encoding",
         "<a xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\"><CardData MaskedPAN=\"" + pan +
             "\"/><b SOAP-ENV:encodingStyle=\"x\"/><Note>" + pan + "</Note></a>",
         pan},
    };
    const auto masksNothing = [](const std::string& text) { return text; };
    for (const auto& c : documents)
    {
        EXPECT_EQ(testing::card_number_shown(c.in, masksNothing), c.out) << c.name;
        EXPECT_EQ(testing::card_number_shown(c.in, unmasked_but_cut), c.out) << c.name;
        EXPECT_EQ(testing::card_number_shown(c.in, document_log_form), "") << c.name;
    }
}

} // namespace
} // namespace quorvel::driver::nexo::gsoap
