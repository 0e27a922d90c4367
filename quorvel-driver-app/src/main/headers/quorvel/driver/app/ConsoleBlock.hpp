#pragma once

// Standard output of the demo program written in whole pieces.

#include <iostream>
#include <sstream>

namespace quorvel::driver::app {

/// Collects what is streamed into it and writes it to standard output in one
/// piece when it goes. The driver's log lines reach standard output from the
/// driver's own log thread, each in one piece too, so neither splits the other.
class ConsoleBlock
{
public:
    ConsoleBlock() = default;
    ConsoleBlock(const ConsoleBlock&) = delete;
    ConsoleBlock& operator=(const ConsoleBlock&) = delete;

    ~ConsoleBlock() { std::cout << m_text.str() << std::flush; }

    template <typename T>
    ConsoleBlock& operator<<(const T& value)
    {
        m_text << value;
        return *this;
    }

    /// Manipulators such as std::endl: a line break into the block.
    ConsoleBlock& operator<<(std::ostream& (*manipulator)(std::ostream&))
    {
        manipulator(m_text);
        return *this;
    }

private:
    std::ostringstream m_text;
};

} // namespace quorvel::driver::app
