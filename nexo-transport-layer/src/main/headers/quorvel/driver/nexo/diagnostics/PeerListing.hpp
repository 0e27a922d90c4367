#pragma once

#include <boost/filesystem/path.hpp>

#include <cstdint>
#include <istream>
#include <memory>
#include <string>
#include <vector>

// Scenario files of the peer emulator: a plain-text listing of which actor
// sends which message, which message must arrive, which actor stays silent,
// pauses, log lines, boolean switches and conditional blocks. The parser turns
// the text into command records that the peer controller runs in order.

namespace quorvel::driver::nexo::diagnostics {

/// Base of every scenario command; the controller tells them apart by type.
class ICommand
{
public:
    virtual ~ICommand() = default;
};

using CommandList = std::vector<std::unique_ptr<ICommand>>;

/// "default actor NAME": the own actor when no other name was given.
struct DefaultActorCommand : ICommand
{
    explicit DefaultActorCommand(std::string actor) : m_actor(std::move(actor)) {}
    std::string m_actor;
};

/// "default value NAME true|false": a variable's value unless already set.
struct DefaultValueCommand : ICommand
{
    DefaultValueCommand(std::string name, bool value) : m_name(std::move(name)), m_value(value) {}
    std::string m_name;
    bool m_value;
};

/// "actors NAME...": the actors that send and silence lines may name.
struct ActorsCommand : ICommand
{
    explicit ActorsCommand(std::vector<std::string> actors) : m_actors(std::move(actors)) {}
    std::vector<std::string> m_actors;
};

/// "echo TEXT": one Info log line.
struct EchoCommand : ICommand
{
    explicit EchoCommand(std::string text) : m_text(std::move(text)) {}
    std::string m_text;
};

/// "sleep NUMBER UNIT": an interruptible pause.
struct SleepCommand : ICommand
{
    explicit SleepCommand(std::int32_t milliseconds) : m_milliseconds(milliseconds) {}
    std::int32_t m_milliseconds;
};

/// "if NAME" or "if !NAME": opens a conditional block.
struct IfBeginCommand : ICommand
{
    IfBeginCommand(std::string name, bool negated) : m_name(std::move(name)), m_negated(negated) {}
    std::string m_name;
    bool m_negated;
};

/// "fi": closes the innermost conditional block.
struct IfEndCommand : ICommand
{
};

/// "ACTOR send[s] [in N UNIT] [any] [containing KEYWORD][:]": the own actor
/// sends the content block; any other actor's message must arrive.
struct SendCommand : ICommand
{
    std::string m_actor;
    std::int32_t m_timeoutMs = -1;
    std::string m_content;
    bool m_anyContent = false;
    std::string m_keyword;
};

/// "ACTOR silence [in N UNIT]": the actor sends nothing.
struct AssertNoMessagesCommand : ICommand
{
    std::string m_actor;
    std::int32_t m_timeoutMs = -1;
};

/// How deep "include" lines may nest: the scenario's own includes are level 1,
/// theirs level 2 and so on; an include beyond this level fails the parse.
constexpr int MAX_INCLUDE_DEPTH = 100;

/// Parses a scenario; `base` is the path of the file the text came from, the
/// directory that "include" lines are relative to (may be empty when the text
/// includes nothing). Fails with the first error; no partial list.
CommandList parseListing(std::istream& listing, const boost::filesystem::path& base);

} // namespace quorvel::driver::nexo::diagnostics
