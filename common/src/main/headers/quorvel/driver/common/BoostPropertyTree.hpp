#pragma once

#include <boost/optional.hpp>
#include <boost/property_tree/ptree.hpp>

#include <cstddef>
#include <functional>
#include <iosfwd>
#include <string>

namespace quorvel {
namespace driver {

// Reads lines of "key = value" into a property tree: the key is a dotted path,
// lines starting with '#' are comments, empty lines are skipped.
class PropertiesParser {
public:
    explicit PropertiesParser(boost::property_tree::ptree& tree) : m_tree(tree) {}

    void parse(const std::string& text);
    void onProperty(std::string& key, std::string& value);

private:
    boost::property_tree::ptree& m_tree;
};

namespace common {

using ::quorvel::driver::PropertiesParser;

// Prefix of a diagnostic-options text that names a file holding the text.
constexpr const char MAGIC_FILE_PREFIX[] = "file:";

struct XmlSettings {
    bool pretty;
    bool omitDeclaration;
    boost::optional<std::string> root;
};

using ptree_visitor = std::function<void(const boost::property_tree::path&, const boost::property_tree::ptree&)>;

// Calls the visitor for every node below the tree (parents first) with its full dotted path.
void ptree_visit(const boost::property_tree::ptree& tree, const ptree_visitor& visitor,
                 const boost::property_tree::path& base = boost::property_tree::path(std::string(), '.'));

// Prints every leaf as "path: text" on its own line.
struct ptree_printer {
    explicit ptree_printer(std::ostream& stream) : m_stream(stream) {}
    void operator()(const boost::property_tree::path& path, const boost::property_tree::ptree& node) const;

private:
    std::ostream& m_stream;
};

// Writes every visited leaf into the target tree at the same dotted path.
struct ptree_updater {
    explicit ptree_updater(boost::property_tree::ptree& target) : m_target(target) {}
    void operator()(const boost::property_tree::path& path, const boost::property_tree::ptree& node) const;

private:
    boost::property_tree::ptree& m_target;
};

// Writes every leaf of source over target; nothing is removed from target.
void ptree_update(const boost::property_tree::ptree& source, boost::property_tree::ptree& target);

bool ptree_contains(const boost::property_tree::ptree& tree, const std::string& key);

// Removes every child carrying the last key of the dotted path under its parent; returns their number.
std::size_t ptree_erase(boost::property_tree::ptree& tree, const std::string& key);

std::string ptree_to_json(const boost::property_tree::ptree& tree);
std::string ptree_to_xml(const boost::property_tree::ptree& tree, XmlSettings settings);

void ptree_from_json(boost::property_tree::ptree& tree, const std::string& text);
void ptree_from_xml(boost::property_tree::ptree& tree, const std::string& text);
void ptree_from_properties(boost::property_tree::ptree& tree, const std::string& text);

// Loads JSON, XML, property lines or "file:<path>" (a file holding one of these).
void ptree_from_any(boost::property_tree::ptree& tree, const std::string& content);

}  // namespace common
}  // namespace driver
}  // namespace quorvel
