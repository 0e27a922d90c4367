/*
 * Checks how property trees are loaded from text or a "file:" path, merged, searched, erased and
 * written back out. ptree_from_any picks a reader by the first non-blank character of its content,
 * and the tests pin down three outcomes: what each reader yields, which inputs are refused, and
 * which are logged and skipped. A failed or skipped load leaves the caller's tree as it was.
 * Results are compared as one string of "path: text" lines, produced by the two helpers below.
 */
#include <quorvel/driver/common/BoostPropertyTree.hpp>
#include <quorvel/driver/common/Errors.hpp>
#include <quorvel/driver/common/Exception.hpp>
#include <quorvel/driver/common/testing/LogCapture.hpp>

#include "ValuesTestSupport.hpp"

#include <boost/exception/get_error_info.hpp>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace quorvel::driver::common {
namespace {

using boost::property_tree::ptree;
using values_test::failure_of;
using values_test::TemporaryDirectory;

// Every leaf as "path: text" lines.
std::string leaves(const ptree& tree)
{
    // ptree_printer writes one line per leaf as ptree_visit walks the tree in its own order, so
    // whole trees, including their order and any duplicate keys, compare as a single string.
    std::ostringstream out;
    ptree_visit(tree, ptree_printer(out));
    return out.str();
}

// Starts from an empty tree, so the expected lines are only what the content itself produces.
ptree from_any(const std::string& content)
{
    ptree tree;
    ptree_from_any(tree, content);
    return tree;
}

TEST(PropertyTree, FromAnyDispatchesOnFirstCharacter)
{
    TemporaryDirectory dir;
    // The file copy gets a leading "\n  ", so reading from a file also skips leading blanks before
    // choosing a reader.
    const std::string properties = "  sale_id = 42 \r\n# note\r\ntransport_layer.params.tc1=5000\r\n";
    const auto propertiesFile = dir.write("options.properties", "\n  " + properties);
    const auto jsonFile = dir.write("options.json", " {\"timeout\":{\"watchdog\":\"7000\"}}\n");
    const auto xmlFile = dir.write("options.xml", "<timeout><watchdog>7000</watchdog></timeout>");
    const auto prefixFile = dir.write("prefix.txt", "file:x=1");

    struct Case
    {
        std::string content;
        std::string leaves;
    };
    // In the second case "key" with no '=' gets an empty value and "a=b=c" splits at its first
    // '='. The "=v" line is dropped, and "  #x=1" keeps '#' as part of the key "#x". A JSON array
    // yields leaves with empty keys.
    const std::vector<Case> cases = {
        {properties, "sale_id: 42\ntransport_layer.params.tc1: 5000\n"},
        {"# only a comment\n7=seven\nkey\na=b=c\n=v\n  #x=1", "7: seven\nkey: \na: b=c\n#x: 1\n"},
        {"\t{\"timeout\":{\"watchdog\":\"7000\"}}  ", "timeout.watchdog: 7000\n"},
        {"[\"x\", \"y\"]", ": x\n: y\n"},
        {"<timeout><watchdog>7000</watchdog></timeout>", "timeout.watchdog: 7000\n"},
        {"file:" + propertiesFile.string(), "sale_id: 42\ntransport_layer.params.tc1: 5000\n"},
        {"  file:" + jsonFile.string() + "\n", "timeout.watchdog: 7000\n"},
        {"file:" + xmlFile.string(), "timeout.watchdog: 7000\n"},
        // A file's content is never read as a further file name.
        {"file:" + prefixFile.string(), "file:x: 1\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.content);
        EXPECT_EQ(c.leaves, leaves(from_any(c.content)));
    }
}

TEST(PropertyTree, FromAnyLeavesTreeUnchangedForBlankContentAndEmptyFile)
{
    TemporaryDirectory dir;
    // A file that holds only blanks counts as empty, the same as blank inline content.
    const std::string emptyFile = "file:" + dir.write("empty.txt", " \r\n\t").string();
    struct Case
    {
        std::string content;
        std::string debugLine;
    };
    const std::vector<Case> cases = {
        {"", "Property tree is not loaded: Given content is empty."},
        {"   \r\n\t", "Property tree is not loaded: Given content is empty."},
        {emptyFile, "Property tree is not loaded: The file is empty: [" + emptyFile + "]"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.content);
        ptree tree;
        tree.put("a", "1");
        // Exactly one debug line is expected, so a skipped load is reported once, not thrown.
        testing::LogCapture log;
        ptree_from_any(tree, c.content);
        EXPECT_EQ("a: 1\n", leaves(tree));
        const auto lines = log.lines(LogLevel::Debug);
        ASSERT_EQ(1u, lines.size());
        EXPECT_EQ(c.debugLine, lines[0].message);
    }
}

TEST(PropertyTree, FromAnyFailures)
{
    TemporaryDirectory dir;
    const std::string prefix = "Property tree not loaded: Data format unrecognized from first character: ";
    struct Case
    {
        std::string content;
        std::string message;
    };
    // Each unrecognised first character is echoed back as one byte in brackets, even when it
    // begins a longer byte sequence. Missing paths and directories fail before any reading is
    // done.
    const std::vector<Case> cases = {
        {"*x", prefix + "[*]"},
        {"=x", prefix + "[=]"},
        {"\xC3\xA9=1", prefix + "[\xC3]"},
        {"file:" + (dir.path() / "missing.txt").string(), "Cannot read file: Given path doesn't exist."},
        {"file:" + dir.path().string(), "Cannot read file: Given path points to directory, not to a file."},
        {"file:" + dir.write("bad.txt", "-").string(), prefix + "[-]"},
        {"file:" + dir.write("bad.json", "{\"a\":").string(), "Failed to decode JSon."},
        {"<a><b></a>", "Failed to decode XML."},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.content);
        ptree tree;
        tree.put("a", "1");
        EXPECT_EQ(c.message, failure_of<Exception>([&] { ptree_from_any(tree, c.content); }));
        // After any failure the tree still holds only its own earlier content.
        EXPECT_EQ("a: 1\n", leaves(tree));
    }
}

TEST(PropertyTree, ReadersReplaceTreeOnlyOnSuccessAndReportMalformedText)
{
    ptree tree;
    tree.put("old", "1");
    // Valid JSON followed by extra text is still refused as a whole.
    const std::string garbage = "{\"a\":\"1\"} trailing";
    try
    {
        ptree_from_json(tree, garbage);
        FAIL() << "no failure";
    }
    catch (const ERTR_MALFORMED_DATA& e)
    {
        EXPECT_STREQ("Failed to decode JSon.", e.what());
        // Both the input text and the third-party reader's message are attached to the exception.
        ASSERT_NE(nullptr, boost::get_error_info<tag_xml>(e));
        EXPECT_EQ(garbage, *boost::get_error_info<tag_xml>(e));
        ASSERT_NE(nullptr, boost::get_error_info<tag_third_party_exception>(e));
        EXPECT_NE(std::string::npos, boost::get_error_info<tag_third_party_exception>(e)->find("garbage after data"));
    }
    EXPECT_EQ("old: 1\n", leaves(tree));

    // A successful read replaces the tree, so "old" is gone. Attributes and comments appear under
    // the <xmlattr> and <xmlcomment> keys, and spaces inside element text are kept.
    ptree_from_xml(tree, "<r a=\"x\"><!--c--><k> v </k></r>");
    EXPECT_EQ("r.<xmlattr>.a: x\nr.<xmlcomment>: c\nr.k:  v \n", leaves(tree));
    ptree_from_json(tree, "{\"a\":\"1\"}");
    EXPECT_EQ("a: 1\n", leaves(tree));
}

// Nesting that would exhaust the stack of the recursive readers is refused.
TEST(PropertyTree, DeeplyNestedTextIsRefused)
{
    const std::string deepJson = std::string(200000, '[') + std::string(200000, ']');
    std::string deepXml;
    for (int i = 0; i < 100000; ++i)
    {
        deepXml += "<a>";
    }
    ptree tree;
    EXPECT_EQ("Failed to decode JSon.", failure_of<ERTR_MALFORMED_DATA>([&] { ptree_from_any(tree, deepJson); }));
    EXPECT_EQ("Failed to decode XML.", failure_of<ERTR_MALFORMED_DATA>([&] { ptree_from_any(tree, deepXml); }));
    std::string deepKey = "a";
    for (int i = 0; i < 100000; ++i)
    {
        deepKey += ".a";
    }
    // The properties line with a 100001-segment key is skipped, while the line after it still
    // loads.
    ptree_from_any(tree, deepKey + "=1\nb=2");
    EXPECT_EQ("b: 2\n", leaves(tree));

    const std::string nested = std::string(100, '[') + std::string(100, ']');
    // Moderate nesting, here 100 levels, is still accepted.
    EXPECT_NO_THROW(ptree_from_json(tree, nested));
}

TEST(PropertyTree, UpdateContainsErase)
{
    ptree source;
    source.put("a", "1");
    source.put("b.c", "2");
    ptree target;
    target.put("a", "0");
    target.put("d", "4");
    // Keys present in both trees take the source value, keys only in the target stay, and new
    // paths are appended after them.
    ptree_update(source, target);
    EXPECT_EQ("a: 1\nd: 4\nb.c: 2\n", leaves(target));

    ptree json;
    ptree_from_json(json, "{\"k\": [\"x\", \"y\"]}");
    ptree fromArray;
    // Array elements share the empty key, so each overwrites the last and only "y" remains.
    ptree_update(json, fromArray);
    EXPECT_EQ("k: y\n", leaves(fromArray));

    ptree tree;
    tree.add("b.c", "1");
    tree.get_child("b").add("c", "2");
    tree.get_child("b").add("e", "3");
    // The empty path counts as present, but a path with a trailing dot does not.
    EXPECT_TRUE(ptree_contains(tree, ""));
    EXPECT_TRUE(ptree_contains(tree, "b.c"));
    EXPECT_FALSE(ptree_contains(tree, "b."));
    EXPECT_FALSE(ptree_contains(tree, "x.y"));
    EXPECT_EQ(0u, ptree_erase(tree, "x.y"));
    // Both "b.c" children added above are removed, and the count returned is 2.
    EXPECT_EQ(2u, ptree_erase(tree, "b.c"));
    EXPECT_EQ("b.e: 3\n", leaves(tree));
    EXPECT_EQ(1u, ptree_erase(tree, "b"));
    EXPECT_TRUE(tree.empty());
}

TEST(PropertyTree, Writers)
{
    ptree tree;
    tree.put("sale_id", "1");
    // From these outputs, the first flag adds indentation and newlines, the second leaves out the
    // XML declaration, and the optional path wraps the tree in nested root elements.
    EXPECT_EQ("<config>\n    <sale_id>1</sale_id>\n</config>\n",
              ptree_to_xml(tree, XmlSettings{true, true, std::string("config")}));
    EXPECT_EQ("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<config>\n    <sale_id>1</sale_id>\n</config>\n",
              ptree_to_xml(tree, XmlSettings{true, false, std::string("config")}));
    EXPECT_EQ("<a><b><sale_id>1</sale_id></b></a>", ptree_to_xml(tree, XmlSettings{false, true, std::string("a.b")}));
    EXPECT_EQ("<sale_id>1</sale_id>", ptree_to_xml(tree, XmlSettings{false, true, boost::none}));

    ptree back;
    ptree_from_json(back, ptree_to_json(tree));
    EXPECT_EQ("sale_id: 1\n", leaves(back));
}

} // namespace
} // namespace quorvel::driver::common
