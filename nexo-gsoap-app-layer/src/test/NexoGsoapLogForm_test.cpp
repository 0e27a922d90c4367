#include "GsoapTestSupport.hpp"

#include <quorvel/driver/nexo/gsoap/NexoGsoapLogForm.hpp>

#include <gtest/gtest.h>

namespace quorvel::driver::nexo::gsoap {
namespace {

using testing::gsoap_test_data;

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

TEST(NexoGsoapLogForm, MaskTable)
{
    struct Case
    {
        const char* name;
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"sensitive card data attributes and children",
         "<CardData MaskedPAN=\"5168********9659\"><SensitiveCardData PAN=\"5168150000009659\" ExpiryDate='1226'>"
         "<TrackData TrackNumb=\"2\">;5168150000009659=2612?</TrackData></SensitiveCardData></CardData>",
         "<CardData MaskedPAN=\"************9659\"><SensitiveCardData PAN=\"***\" ExpiryDate='***'>***"
         "</SensitiveCardData></CardData>"},
        {"self-closing sensitive card data", "<a><SensitiveCardData PAN=\"5168150000009659\"/></a>",
         "<a><SensitiveCardData PAN=\"***\"/></a>"},
        {"protected card data", "<ProtectedCardData><EnvelopedData>secret</EnvelopedData></ProtectedCardData><x/>",
         "<ProtectedCardData>***</ProtectedCardData><x/>"},
        {"prefixed names", "<n:CheckCardNumber>123</n:CheckCardNumber>", "<n:CheckCardNumber>***</n:CheckCardNumber>"},
        {"empty content stays empty", "<TrackData></TrackData>", "<TrackData></TrackData>"},
        {"similar names are left alone", "<TrackDataX>1</TrackDataX><CheckCardNumbers>2</CheckCardNumbers>",
         "<TrackDataX>1</TrackDataX><CheckCardNumbers>2</CheckCardNumbers>"},
        {"comments and CDATA are copied", "<!-- <TrackData>1</TrackData> --><![CDATA[<TrackData>]]>",
         "<!-- <TrackData>1</TrackData> --><![CDATA[<TrackData>]]>"},
        {"truncated document masks to the end", "<CheckData><TrackData>0123456789", "<CheckData><TrackData>***"},
        {"unclosed start tag", "<SensitiveCardData PAN=\"5168150000009659", "<SensitiveCardData PAN=\"***"},
        {"unquoted attribute value", "<SensitiveCardData PAN=5168150000009659>x</SensitiveCardData>",
         "<SensitiveCardData PAN=***>***</SensitiveCardData>"},
        {"nested same name", "<TrackData><TrackData>1</TrackData>2</TrackData>after",
         "<TrackData>***</TrackData>after"},
        {"empty text", "", ""},
        {"whole card number in MaskedPAN keeps its last four digits",
         "<CardData PaymentBrand=\"VISA\" MaskedPAN=\"4761739001010119\" EntryMode=\"ICC\"></CardData>",
         "<CardData PaymentBrand=\"VISA\" MaskedPAN=\"************0119\" EntryMode=\"ICC\"></CardData>"},
        {"MaskedPAN prefixed, single-quoted, blanks around '='",
         "<n:CardData n:MaskedPAN = '4761739001010119'\n EntryMode='ICC'/>",
         "<n:CardData n:MaskedPAN = '************0119'\n EntryMode='ICC'/>"},
        {"MaskedPAN unquoted", "<CardData MaskedPAN=4761739001010119 EntryMode=\"ICC\"/><x MaskedPAN=4761739001010119/>",
         "<CardData MaskedPAN=************0119 EntryMode=\"ICC\"/><x MaskedPAN=************0119/>"},
        {"MaskedPAN cut off by the end of the text", "<CardData MaskedPAN=\"476173900101",
         "<CardData MaskedPAN=\"********0101"},
        {"short MaskedPAN values stay", "<CardData MaskedPAN=\"0119\"/><CardData MaskedPAN=\"\"/>",
         "<CardData MaskedPAN=\"0119\"/><CardData MaskedPAN=\"\"/>"},
        {"other attributes and texts naming MaskedPAN are left alone",
         "<a XMaskedPAN=\"abcdefgh\" MaskedPANs=\"abcdefgh\" t=\"MaskedPAN='abcdefgh'\">MaskedPAN=abcdefgh</a>",
         "<a XMaskedPAN=\"abcdefgh\" MaskedPANs=\"abcdefgh\" t=\"MaskedPAN='abcdefgh'\">MaskedPAN=abcdefgh</a>"},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(document_log_form(c.in), c.out) << c.name;
    }
}

} // namespace
} // namespace quorvel::driver::nexo::gsoap
