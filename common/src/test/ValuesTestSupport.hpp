#pragma once

#include <boost/filesystem.hpp>

#include <fstream>
#include <string>

namespace quorvel::driver::common::values_test {

// The message of the failure of class E raised by f, or a marker when f does not
// fail (a failure of another class passes through and fails the test).
template <typename E, typename F>
std::string failure_of(F&& f)
{
    try
    {
        f();
    }
    catch (const E& e)
    {
        return e.what();
    }
    return "<no failure>";
}

// A fresh directory removed with everything in it at the end of the test.
class TemporaryDirectory
{
public:
    TemporaryDirectory()
        : m_path(boost::filesystem::temp_directory_path() / boost::filesystem::unique_path("quorvel-%%%%-%%%%-%%%%"))
    {
        boost::filesystem::create_directories(m_path);
    }
    ~TemporaryDirectory()
    {
        boost::system::error_code ignored;
        boost::filesystem::remove_all(m_path, ignored);
    }
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

    const boost::filesystem::path& path() const { return m_path; }

    boost::filesystem::path write(const std::string& name, const std::string& content) const
    {
        const boost::filesystem::path file = m_path / name;
        std::ofstream out(file.string(), std::ios::binary);
        out << content;
        return file;
    }

private:
    boost::filesystem::path m_path;
};

} // namespace quorvel::driver::common::values_test
