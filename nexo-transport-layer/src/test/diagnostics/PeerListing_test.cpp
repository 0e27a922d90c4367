/*
 * Tests `parseListing` by reading text through an `istringstream` and turning each record into one
 * line of text, so a whole parse can be compared as a list of strings. A failed parse becomes a
 * single "error: " line, so successes and failures compare the same way. A table of cases covers
 * the syntax. A separate test builds one scenario with each of the three line-end styles. A
 * fixture writes files into a fresh temporary directory to test include resolution relative to the
 * including file, the nesting limit, cycle detection and the rejection of a FIFO.
 */
#include <quorvel/driver/nexo/diagnostics/PeerListing.hpp>

#include <quorvel/driver/common/Exception.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/filesystem/fstream.hpp>
#include <boost/filesystem/operations.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace quorvel::driver::nexo::diagnostics {
namespace {

namespace fs = boost::filesystem;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Makes CR and LF visible as two-character backslash sequences and passes every other character
// through unchanged, so expected content with line breaks stays readable and failure output stays
// on one line; for example "a\r\n" becomes a, backslash, r, backslash, n.
std::string escape(const std::string& text)
{
    std::string out;
    for (const char c : text)
    {
        if (c == '\n')
        {
            out += "\\n";
        }
        else if (c == '\r')
        {
            out += "\\r";
        }
        else
        {
            out += c;
        }
    }
    return out;
}

/// One line of text per record, so a whole parse compares as a list.
std::string describe(const ICommand& command)
{
    // Tries each known record type in turn and uses the first match; a type not listed here yields
    // "unknown record", so the comparison fails instead of the test crashing.
    std::ostringstream out;
    if (auto c = dynamic_cast<const DefaultActorCommand*>(&command))
    {
        out << "default actor " << c->m_actor;
    }
    else if (auto c = dynamic_cast<const DefaultValueCommand*>(&command))
    {
        out << "default value " << c->m_name << "=" << (c->m_value ? "true" : "false");
    }
    else if (auto c = dynamic_cast<const ActorsCommand*>(&command))
    {
        out << "actors";
        for (const auto& actor : c->m_actors)
        {
            out << " " << actor;
        }
    }
    else if (auto c = dynamic_cast<const EchoCommand*>(&command))
    {
        out << "echo <" << c->m_text << ">";
    }
    else if (auto c = dynamic_cast<const SleepCommand*>(&command))
    {
        out << "sleep " << c->m_milliseconds;
    }
    else if (auto c = dynamic_cast<const IfBeginCommand*>(&command))
    {
        out << "if " << (c->m_negated ? "!" : "") << "<" << c->m_name << ">";
    }
    else if (dynamic_cast<const IfEndCommand*>(&command))
    {
        out << "fi";
    }
    else if (auto c = dynamic_cast<const SendCommand*>(&command))
    {
        // The bool is streamed without boolalpha, so it prints as 0 or 1; the expectations show
        // t=-1 when no timeout clause was given.
        out << "send " << c->m_actor << " t=" << c->m_timeoutMs << " any=" << c->m_anyContent << " kw=<"
            << c->m_keyword << "> content=<" << escape(c->m_content) << ">";
    }
    else if (auto c = dynamic_cast<const AssertNoMessagesCommand*>(&command))
    {
        out << "silence " << c->m_actor << " t=" << c->m_timeoutMs;
    }
    else
    {
        out << "unknown record";
    }
    return out.str();
}

// Keeps the parser's record order and dereferences each element, because the list holds pointers
// to the records.
std::vector<std::string> describe(const CommandList& commands)
{
    std::vector<std::string> result;
    for (const auto& command : commands)
    {
        result.push_back(describe(*command));
    }
    return result;
}

/// The records of a parse, or "error: " and the failure's text.
std::vector<std::string> parse(const std::string& text, const fs::path& base = {})
{
    // With the default empty base, any include fails with the "Base context file path is empty"
    // error. Only `std::exception` is caught, and its `what()` text is compared literally, so the
    // wording of the parser's messages is part of what these tests check.
    std::istringstream in(text);
    try
    {
        return describe(parseListing(in, base));
    }
    catch (const std::exception& e)
    {
        return {std::string("error: ") + e.what()};
    }
}

// The `name` field becomes the gtest test name through the lambda given to the instantiation, so
// it must be unique and consist only of letters, digits and underscores.
struct ListingCase
{
    const char* name;
    std::string listing;
    std::vector<std::string> expected;
};

class ListingTable : public ::testing::TestWithParam<ListingCase>
{
};

// The whole list is compared in order; an empty expected list requires the parse to yield no
// records at all.
TEST_P(ListingTable, ParsesToRecordsOrError)
{
    EXPECT_THAT(parse(GetParam().listing), ElementsAreArray(GetParam().expected));
}

// 2147484 s is 2,147,484,000 ms, which is above 2,147,483,647, the largest signed 32-bit value.
// 2147483 s gives 2,147,483,000 ms, which fits, as the SleepLargestSeconds case shows. Both sleep
// and send use this check.
const std::string LONG_SECONDS_ERROR =
    "error: Unexpected time value: [2147484] [s]: the milliseconds do not fit a 32-bit number.";

// Notable rules the cases pin down: the unit must be a separate word in sleep. "Echo hi" takes
// "Echo" as an actor and "hi" as an unknown verb. In send, later clauses override earlier ones. A
// blank line ends a content block. A block that runs to the end of the text keeps lines starting
// with #. A colon after "any" is an error, while a colon after silence is ignored.
INSTANTIATE_TEST_SUITE_P(
    PeerListing, ListingTable,
    ::testing::Values(
        ListingCase{"Empty", "", {}},
        ListingCase{"CommentsAndBlankLines", "# comment\n   # indented comment\n\n \t \n", {}},
        ListingCase{"Defaults",
                    "default actor terminal\ndefault value paid true\ndefault value declined false\n",
                    {"default actor terminal", "default value paid=true", "default value declined=false"}},
        ListingCase{"ActorsWithAndWithoutNames", "actors terminal cashier\nactors\n",
                    {"actors terminal cashier", "actors"}},
        ListingCase{"EchoTrimmedEmptyAndWithColon", "echo    hello   world   \necho\necho note: more text\n",
                    {"echo <hello   world>", "echo <>", "echo <note: more text>"}},
        ListingCase{"SleepUnits", "sleep 2 s\nsleep 2 seconds\nsleep 2000 ms\nsleep 1 second\nsleep 7 milliseconds\n",
                    {"sleep 2000", "sleep 2000", "sleep 2000", "sleep 1000", "sleep 7"}},
        ListingCase{"SleepUnknownUnit", "sleep 2 min\n", {"error: Unexpected time unit: [min]."}},
        ListingCase{"SleepUnitGlued", "sleep 2s\n", {"error: Failed to read string from istream."}},
        ListingCase{"SleepNoNumber", "sleep s s\n", {"error: stoi"}},
        ListingCase{"SleepNumberOutOfRange", "sleep 99999999999 ms\n", {"error: stoi"}},
        ListingCase{"SleepSecondsOverflow", "sleep 2147484 s\n", {LONG_SECONDS_ERROR}},
        ListingCase{"SleepNegativeSecondsOverflow", "sleep -2147484 s\n",
                    {"error: Unexpected time value: [-2147484] [s]: the milliseconds do not fit a 32-bit number."}},
        ListingCase{"SleepLargestSeconds", "sleep 2147483 s\n", {"sleep 2147483000"}},
        ListingCase{"IfForms", "if paid\nif !paid\nif !\nfi trailing words\n",
                    {"if <paid>", "if !<paid>", "if !<>", "fi"}},
        ListingCase{"SendWithoutClauses", "terminal sends\n", {"send terminal t=-1 any=0 kw=<> content=<>"}},
        ListingCase{"SendWithContentBlock",
                    "terminal send in 5 s containing PaymentRequest:\n<a>\n  <b/>\n</a>\n\ncashier silence\n",
                    {"send terminal t=5000 any=0 kw=<PaymentRequest> content=<<a>\\n  <b/>\\n</a>\\n>",
                     "silence cashier t=-1"}},
        ListingCase{"ContentBlockToEnd", "terminal send:\nline one\n# not a comment\nline two",
                    {"send terminal t=-1 any=0 kw=<> content=<line one\\n# not a comment\\nline two\\n>"}},
        ListingCase{"SendGluedTimeAndLaterClausesWin", "cashier send in 5s in 300 ms containing A containing B any\n",
                    {"send cashier t=300 any=1 kw=<B> content=<>"}},
        ListingCase{"SendAnySpellings", "a send sth\nb send somethig\nc send anythig\nd send whatever\n",
                    {"send a t=-1 any=1 kw=<> content=<>", "send b t=-1 any=1 kw=<> content=<>",
                     "send c t=-1 any=1 kw=<> content=<>", "send d t=-1 any=0 kw=<> content=<>"}},
        ListingCase{"SendAnyWithContentBlock", "cashier send any:\n<x/>\n\n",
                    {"error: Expecting the content of send is not specified, but colon section has occurred while "
                     "parsing line: [cashier send any]."}},
        ListingCase{"SendInWithoutNumber", "cashier send in soon\n",
                    {"error: Failed to read time of [send] operation."}},
        ListingCase{"SendInWithoutUnit", "cashier send in 5\n", {"error: Failed to read string from istream."}},
        ListingCase{"SendSecondsOverflow", "cashier send in 2147484 s\n", {LONG_SECONDS_ERROR}},
        ListingCase{"SendContainingWithoutKeyword", "cashier send containing\n",
                    {"error: Failed to read string from istream."}},
        ListingCase{"Silence", "terminal silence in 3 s\nterminal silence\ncashier silence whatever in 0 ms\n",
                    {"silence terminal t=3000", "silence terminal t=-1", "silence cashier t=0"}},
        ListingCase{"SilenceInWithoutNumber", "terminal silence in x\n",
                    {"error: Failed to read time of [does not send] operation."}},
        ListingCase{"SilenceColonIgnored", "terminal silence:\necho next\n",
                    {"silence terminal t=-1", "echo <next>"}},
        ListingCase{"UnknownVerb", "terminal dance\n", {"error: Unknown command: [dance]."}},
        ListingCase{"ActorAlone", "terminal\n", {"error: Failed to read string from istream."}},
        ListingCase{"ColonAlone", ":\n", {"error: Failed to read string from istream."}},
        ListingCase{"DefaultUnknown", "default colour red\n", {"error: Unexpected default command: [colour]."}},
        ListingCase{"DefaultMissingWord", "default\n", {"error: Failed to read string from istream."}},
        ListingCase{"DefaultValueNotBoolean", "default value paid yes\n",
                    {"error: Failed to parse boolean constant: [yes]."}},
        ListingCase{"KeywordsAreCaseSensitive", "Echo hi\n", {"error: Unknown command: [hi]."}},
        ListingCase{"IncludeWithoutBase", "include other.inc\n",
                    {"error: include: Base context file path is empty."}},
        // CR LF files: command lines lose the CR by trimming, content lines keep it,
        // and a line holding only CR ends the content block.
        ListingCase{"CrLfLineEnds", "default actor terminal\r\nterminal send in 1 s:\r\n<a/>\r\n<b/>\r\n\r\necho after\r\n",
                    {"default actor terminal", "send terminal t=1000 any=0 kw=<> content=<<a/>\\r\\n<b/>\\r\\n>",
                     "echo <after>"}},
        // A lone CR ends a line like LF and CR LF; the three may be mixed, and a
        // line end at the very end of the text is optional.
        ListingCase{"MixedLineEnds", "echo one\recho two\r\necho three\nterminal send:\ra\r\n\recho four\r",
                    {"echo <one>", "echo <two>", "echo <three>", "send terminal t=-1 any=0 kw=<> content=<a\\r\\n>",
                     "echo <four>"}}),
    [](const ::testing::TestParamInfo<ListingCase>& info) { return std::string(info.param.name); });

// A blank line ends the content block after "terminal send:", while the blank line before it is
// simply skipped.
TEST(PeerListing, LfCrLfAndCrLineEndsGiveTheSameCommands)
{
    const std::vector<std::string> lines = {"# a scenario that starts with a comment",
                                            "default actor terminal",
                                            "cashier send in 2 s containing LoginRequest",
                                            "",
                                            "terminal send:",
                                            "<SaleToPOIResponse>",
                                            "  <LoginResponse/>",
                                            "</SaleToPOIResponse>",
                                            "",
                                            "cashier silence in 300 ms",
                                            "echo done"};
    // Each `const char*` from the list is copied into a `std::string`, so the comparison with
    // "\r\n" below compares text, not pointers.
    for (const std::string lineEnd : {"\n", "\r\n", "\r"})
    {
        // The escaped line end labels any failure with the variant being run, without raw control
        // characters in the output.
        SCOPED_TRACE(escape(lineEnd));
        std::string text;
        for (const auto& line : lines)
        {
            text += line + lineEnd;
        }
        // Content lines keep the CR of CR LF; everything else is the same.
        const std::string cr = lineEnd == "\r\n" ? "\\r" : "";
        EXPECT_THAT(parse(text),
                    ElementsAre("default actor terminal", "send cashier t=2000 any=0 kw=<LoginRequest> content=<>",
                                "send terminal t=-1 any=0 kw=<> content=<<SaleToPOIResponse>" + cr + "\\n  <LoginResponse/>"
                                    + cr + "\\n</SaleToPOIResponse>" + cr + "\\n>",
                                "silence cashier t=300", "echo <done>"));
    }
}

// Gives each test its own directory under the system temp directory; `unique_path` replaces each %
// with a random hex digit. "common" is created up front because `write` does not create parent
// directories.
class ListingFiles : public ::testing::Test
{
protected:
    ListingFiles() : m_root(fs::temp_directory_path() / fs::unique_path("peer-listing-%%%%-%%%%"))
    {
        fs::create_directories(m_root / "common");
    }
    ~ListingFiles() override
    {
        // The `error_code` overload keeps a failed cleanup from throwing out of the destructor.
        boost::system::error_code ignored;
        fs::remove_all(m_root, ignored);
    }

    // Truncates or creates the file; its parent directory must already exist, and write errors are
    // not checked.
    void write(const std::string& name, const std::string& text)
    {
        fs::ofstream out(m_root / name);
        out << text;
    }

    fs::path m_root;
};

// The root-level nested.inc is a decoy. "include nested.inc" inside common/open.inc must resolve
// to common/nested.inc, next to the including file, not next to main.txt.
TEST_F(ListingFiles, IncludesExpandInPlaceRelativeToTheIncludingFile)
{
    write("common/open.inc", "echo open\ninclude nested.inc\n");
    write("common/nested.inc", "echo nested\n");
    write("nested.inc", "echo wrong directory\n");
    EXPECT_THAT(parse("echo first\ninclude common/open.inc\necho last\n", m_root / "main.txt"),
                ElementsAre("echo <first>", "echo <open>", "echo <nested>", "echo <last>"));
    // A leading separator does not make the name absolute.
    EXPECT_THAT(parse("include /common/nested.inc\n", m_root / "main.txt"), ElementsAre("echo <nested>"));
}

TEST_F(ListingFiles, IncludeOfMissingFileFails)
{
    EXPECT_THAT(parse("include missing.inc\n", m_root / "main.txt"),
                ElementsAre("error: Cannot read file: Given path doesn't exist."));
}

// File k includes file k+1 and the last file includes nothing. The main listing does not count as
// a level: a chain of MAX_INCLUDE_DEPTH files parses fully, giving one echo per file. With one
// more file, the include made by file MAX_INCLUDE_DEPTH fails, and the error names that file as
// the includer and the next one as the included file.
TEST_F(ListingFiles, IncludeNestingIsLimited)
{
    // A chain of distinct files, each including the next: levels 1 to `levels`.
    const auto writeChain = [this](const std::string& name, int levels) {
        for (int level = 1; level <= levels; ++level)
        {
            const std::string next =
                level < levels ? "include " + name + "-" + std::to_string(level + 1) + ".inc\n" : "";
            write(name + "-" + std::to_string(level) + ".inc", "echo " + std::to_string(level) + "\n" + next);
        }
    };

    writeChain("deepest", MAX_INCLUDE_DEPTH);
    const std::vector<std::string> records = parse("include deepest-1.inc\n", m_root / "main.txt");
    // Printing the first record shows the error text if the chain was rejected too early.
    ASSERT_EQ(records.size(), static_cast<std::size_t>(MAX_INCLUDE_DEPTH)) << records.front();
    EXPECT_EQ(records.back(), "echo <" + std::to_string(MAX_INCLUDE_DEPTH) + ">");

    writeChain("too-deep", MAX_INCLUDE_DEPTH + 1);
    const std::string last = std::to_string(MAX_INCLUDE_DEPTH);
    EXPECT_THAT(parse("include too-deep-1.inc\n", m_root / "main.txt"),
                ElementsAre("error: include: Include nesting is deeper than the limit of [" + last
                            + "] levels: file [" + (m_root / ("too-deep-" + last + ".inc")).string() + "] includes ["
                            + (m_root / ("too-deep-" + std::to_string(MAX_INCLUDE_DEPTH + 1) + ".inc")).string()
                            + "]."));
}

// The error names the file by its path joined lexically from the includer's directory.
TEST_F(ListingFiles, IncludeCyclesFailNamingTheFile)
{
    write("self.txt", "echo self\ninclude self.txt\n");
    EXPECT_THAT(parse("include self.txt\n", m_root / "self.txt"),
                ElementsAre("error: include: Include cycle detected: file [" + (m_root / "self.txt").string()
                            + "] is already being parsed."));

    write("a.inc", "include common/b.inc\n");
    write("common/b.inc", "include ../a.inc\n");
    // b includes "../a.inc", which is spelled differently from "a.inc" yet is recognised as the
    // file already open. The message keeps the unnormalised spelling "common/../a.inc".
    EXPECT_THAT(parse("include a.inc\n", m_root / "main.txt"),
                ElementsAre("error: include: Include cycle detected: file [" + (m_root / "common/../a.inc").string()
                            + "] is already being parsed."));

    // The same file included twice one after the other is no cycle.
    write("twice.inc", "echo twice\n");
    EXPECT_THAT(parse("include twice.inc\ninclude twice.inc\n", m_root / "main.txt"),
                ElementsAre("echo <twice>", "echo <twice>"));
}

// The promise sits in a `shared_ptr` so the thread keeps it alive. If the parse is still blocked
// after 30 s, opening the FIFO for writing lets the reader's open complete, and the close then
// gives it end of file. The nonblocking open fails when no reader is waiting, hence the check.
TEST_F(ListingFiles, IncludeOfAFifoFailsAtOnceNamingThePath)
{
    // Opening a FIFO that has no writer would wait for one: the parse runs on
    // a thread of its own, and a writer that comes and goes ends a parse left
    // waiting past the (generous) deadline.
    const fs::path fifo = m_root / "common" / "pipe.inc";
    ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
    auto promise = std::make_shared<std::promise<std::vector<std::string>>>();
    std::future<std::vector<std::string>> outcome = promise->get_future();
    std::thread parser(
        [promise, base = m_root / "main.txt"] { promise->set_value(parse("include common/pipe.inc\n", base)); });
    const bool finished = outcome.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    if (!finished)
    {
        const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0)
        {
            ::close(writer);
        }
    }
    // Joining comes before ASSERT_TRUE because that assert returns early, and destroying a
    // joinable `std::thread` calls `std::terminate`.
    parser.join();
    ASSERT_TRUE(finished) << "the parse waited for a writer of the FIFO";
    EXPECT_THAT(outcome.get(),
                ElementsAre("error: Cannot read file: Given path is not a regular file: [" + fifo.string() + "]."));
}

} // namespace
} // namespace quorvel::driver::nexo::diagnostics
