#include <quorvel/driver/nexo/diagnostics/PeerListing.hpp>

#include <quorvel/driver/common/Exception.hpp>
#include <quorvel/driver/common/File.hpp>
#include <quorvel/driver/common/String.hpp>

#include <boost/filesystem/operations.hpp>

#include <cstdint>
#include <limits>
#include <locale>
#include <set>
#include <sstream>

namespace quorvel::driver::nexo::diagnostics {

using common::Exception;
using common::get_string;
using common::to_string;

namespace {

constexpr const char* WHITE_SPACE = " \t\r\n\v\f";

std::string trim(const std::string& text)
{
    const auto first = text.find_first_not_of(WHITE_SPACE);
    if (first == std::string::npos)
    {
        return {};
    }
    const auto last = text.find_last_not_of(WHITE_SPACE);
    return text.substr(first, last - first + 1);
}

/// Reads one line into `line`; false at the end of the text. A line ends at LF,
/// at CR LF or at a CR that no LF follows, so that a scenario saved with CR line
/// ends does not read as one single line. LF and a lone CR are not part of the
/// line; the CR of CR LF stays (trimming removes it from command lines, content
/// lines keep it).
bool readLine(std::istream& in, std::string& line)
{
    using Traits = std::istream::traits_type;
    line.clear();
    std::streambuf* const buffer = in.rdbuf();
    if (!in.good() || buffer == nullptr)
    {
        in.setstate(std::ios_base::failbit);
        return false;
    }
    bool any = false;
    for (;;)
    {
        const Traits::int_type c = buffer->sbumpc();
        if (Traits::eq_int_type(c, Traits::eof()))
        {
            if (!any)
            {
                in.setstate(std::ios_base::eofbit | std::ios_base::failbit);
            }
            return any;
        }
        any = true;
        if (c == '\n')
        {
            return true;
        }
        if (c == '\r')
        {
            if (buffer->sgetc() == '\n')
            {
                buffer->sbumpc();
                line += '\r';
            }
            return true;
        }
        line += Traits::to_char_type(c);
    }
}

/// The lines up to the next empty line (or the end), each followed by LF. The
/// empty line is consumed. A line holding only CR counts as empty, so a
/// scenario saved with CR LF line ends reads like one with LF.
std::string readUntilEmptyLine(std::istream& in)
{
    std::string result;
    std::string line;
    while (readLine(in, line))
    {
        if (line.empty() || line == "\r")
        {
            break;
        }
        result += line;
        result += '\n';
    }
    return result;
}

int resolveTime(const std::string& unit, int value)
{
    if (unit == "second" || unit == "seconds" || unit == "s")
    {
        const std::int64_t milliseconds = static_cast<std::int64_t>(value) * 1000;
        if (milliseconds > std::numeric_limits<std::int32_t>::max()
            || milliseconds < std::numeric_limits<std::int32_t>::min())
        {
            // Refused rather than wrapped round: a wrapped value could turn a long
            // wait into a negative one, which means the default time-out.
            QUORVEL_THROW(Exception(to_string("Unexpected time value: [", value, "] [", unit,
                                              "]: the milliseconds do not fit a 32-bit number.")));
        }
        return static_cast<int>(milliseconds);
    }
    if (unit == "millisecond" || unit == "milliseconds" || unit == "ms")
    {
        return value;
    }
    QUORVEL_THROW(Exception(to_string("Unexpected time unit: [", unit, "].")));
}

int resolveTime(std::istream& in, const std::string& operation)
{
    int value = 0;
    in >> value;
    if (in.fail())
    {
        QUORVEL_THROW(Exception(to_string("Failed to read time of [", operation, "] operation.")));
    }
    return resolveTime(get_string(in), value);
}

/// The key under which a scenario file is remembered while it is parsed: the
/// same file reached through other spellings of its path gives the same key.
std::string fileKey(const boost::filesystem::path& path)
{
    boost::system::error_code error;
    boost::filesystem::path canonical = boost::filesystem::weakly_canonical(path, error);
    if (error)
    {
        canonical = boost::filesystem::absolute(path, error).lexically_normal();
        if (error)
        {
            canonical = path.lexically_normal();
        }
    }
    return canonical.string();
}

class ListingParser
{
public:
    explicit ListingParser(std::set<std::string>& openFiles) : m_openFiles(openFiles) {}

    CommandList parse(std::istream& listing, const boost::filesystem::path& base)
    {
        CommandList commands;
        std::string line;
        while (readLine(listing, line))
        {
            parseLine(listing, base, trim(line), commands);
        }
        return commands;
    }

private:
    void parseLine(std::istream& listing, const boost::filesystem::path& base, std::string line,
                   CommandList& commands)
    {
        if (line.empty() || line.front() == '#')
        {
            return;
        }
        const bool contentBlock = line.back() == ':';
        if (contentBlock)
        {
            line.pop_back();
        }
        std::istringstream words(line);
        words.imbue(std::locale::classic());
        const std::string command = get_string(words);

        if (command == "include")
        {
            include(get_string(words), base, commands);
        }
        else if (command == "default")
        {
            const std::string kind = get_string(words);
            if (kind == "actor")
            {
                commands.push_back(std::make_unique<DefaultActorCommand>(get_string(words)));
            }
            else if (kind == "value")
            {
                std::string name = get_string(words);
                const std::string value = get_string(words);
                if (value != "true" && value != "false")
                {
                    QUORVEL_THROW(Exception(to_string("Failed to parse boolean constant: [", value, "].")));
                }
                commands.push_back(std::make_unique<DefaultValueCommand>(std::move(name), value == "true"));
            }
            else
            {
                QUORVEL_THROW(Exception(to_string("Unexpected default command: [", kind, "].")));
            }
        }
        else if (command == "actors")
        {
            std::vector<std::string> actors;
            common::get_strings(words, actors);
            commands.push_back(std::make_unique<ActorsCommand>(std::move(actors)));
        }
        else if (command == "echo")
        {
            std::string rest;
            std::getline(words, rest);
            commands.push_back(std::make_unique<EchoCommand>(trim(rest)));
        }
        else if (command == "sleep")
        {
            const int value = std::stoi(get_string(words));
            const std::string unit = get_string(words);
            commands.push_back(std::make_unique<SleepCommand>(resolveTime(unit, value)));
        }
        else if (command == "if")
        {
            std::string name = get_string(words);
            const bool negated = name.front() == '!';
            if (negated)
            {
                name.erase(0, 1);
            }
            commands.push_back(std::make_unique<IfBeginCommand>(std::move(name), negated));
        }
        else if (command == "fi")
        {
            commands.push_back(std::make_unique<IfEndCommand>());
        }
        else
        {
            actorCommand(command, words, listing, line, contentBlock, commands);
        }
    }

    void actorCommand(const std::string& actor, std::istream& words, std::istream& listing, const std::string& line,
                      bool contentBlock, CommandList& commands)
    {
        const std::string verb = get_string(words);
        if (verb == "send" || verb == "sends")
        {
            auto send = std::make_unique<SendCommand>();
            send->m_actor = actor;
            std::string word;
            while (words >> word)
            {
                if (word == "in")
                {
                    send->m_timeoutMs = resolveTime(words, "send");
                }
                else if (word == "any" || word == "sth" || word == "somethig" || word == "anythig")
                {
                    if (contentBlock)
                    {
                        QUORVEL_THROW(Exception(to_string("Expecting the content of send is not specified, but colon "
                                                          "section has occurred while parsing line: [",
                                                          line, "].")));
                    }
                    send->m_anyContent = true;
                }
                else if (word == "containing")
                {
                    send->m_keyword = get_string(words);
                }
            }
            if (contentBlock)
            {
                send->m_content = readUntilEmptyLine(listing);
            }
            commands.push_back(std::move(send));
        }
        else if (verb == "silence")
        {
            auto silence = std::make_unique<AssertNoMessagesCommand>();
            silence->m_actor = actor;
            std::string word;
            while (words >> word)
            {
                if (word == "in")
                {
                    silence->m_timeoutMs = resolveTime(words, "does not send");
                }
            }
            commands.push_back(std::move(silence));
        }
        else
        {
            QUORVEL_THROW(Exception(to_string("Unknown command: [", verb, "].")));
        }
    }

    void include(const std::string& name, const boost::filesystem::path& base, CommandList& commands)
    {
        if (base.empty())
        {
            QUORVEL_THROW(Exception("include: Base context file path is empty."));
        }
        // Always relative to the including file's directory; a leading separator
        // in the name does not make it absolute.
        const boost::filesystem::path directory = base.parent_path();
        const auto nameStart = name.find_first_not_of('/');
        const std::string relative = nameStart == std::string::npos ? std::string() : name.substr(nameStart);
        const boost::filesystem::path file =
            directory.empty() ? boost::filesystem::path(name) : directory / boost::filesystem::path(relative);
        const std::string key = fileKey(file);
        if (m_openFiles.count(key) != 0)
        {
            QUORVEL_THROW(Exception(to_string("include: Include cycle detected: file [", file.string(),
                                              "] is already being parsed.")));
        }
        // Every level of nesting takes stack; a long chain of distinct files
        // would otherwise overflow it.
        if (m_depth >= MAX_INCLUDE_DEPTH)
        {
            QUORVEL_THROW(Exception(to_string("include: Include nesting is deeper than the limit of [",
                                              MAX_INCLUDE_DEPTH, "] levels: file [", base.string(),
                                              "] includes [", file.string(), "].")));
        }
        std::istringstream text(common::load_string_file(file));
        m_openFiles.insert(key);
        ++m_depth;
        CommandList included = parse(text, file);
        --m_depth;
        m_openFiles.erase(key);
        for (auto& command : included)
        {
            commands.push_back(std::move(command));
        }
    }

    std::set<std::string>& m_openFiles;
    /// How many includes deep the file being parsed is; 0 for the scenario itself.
    int m_depth = 0;
};

} // namespace

CommandList parseListing(std::istream& listing, const boost::filesystem::path& base)
{
    // The paths of the scenario files being parsed: an include that returns to
    // one of them would otherwise recurse without end.
    std::set<std::string> openFiles;
    if (!base.empty())
    {
        openFiles.insert(fileKey(base));
    }
    return ListingParser(openFiles).parse(listing, base);
}

} // namespace quorvel::driver::nexo::diagnostics
