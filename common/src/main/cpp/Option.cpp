/*
 * Addresses options by dotted path inside an OptionTree. A child node joins its parent's path with
 * a relative path and takes over the parent's tree and its keep-existing-values flag.
 * OptionsContainer is the root node over its own tree, and its copy and move constructors transfer
 * the tree's contents through session() accessors. The helpers in details either throw when a
 * value is missing or log a warning when a value cannot be converted.
 */
#include <quorvel/driver/common/Option.hpp>

#include <quorvel/driver/common/Exception.hpp>
#include <quorvel/driver/common/Log.hpp>

#include <utility>

namespace quorvel {
namespace driver {
namespace common {

namespace {

// For example, "a.b" joined with "c" gives "a.b.c"; if either side is empty, the other is returned
// alone.
boost::property_tree::path join_paths(const boost::property_tree::path& parent,
                                      const boost::property_tree::path& relative) {
    const std::string parentText = parent.dump();
    const std::string relativeText = relative.dump();
    if (parentText.empty()) {
        return boost::property_tree::path(relativeText, '.');
    }
    if (relativeText.empty()) {
        return boost::property_tree::path(parentText, '.');
    }
    return boost::property_tree::path(parentText + '.' + relativeText, '.');
}

}  // namespace

OptionNode::OptionNode(OptionTree& tree, const boost::property_tree::path& path)
    : OptionNode(tree, path, false) {}

OptionNode::OptionNode(OptionTree& tree, const boost::property_tree::path& path, bool keepExistingValues)
    : m_tree(tree), m_path(path.dump(), '.'), m_keepExistingValues(keepExistingValues) {}

OptionNode::OptionNode(OptionNode* parent, const boost::property_tree::path& relative)
    : m_tree(parent->m_tree),
      m_path(join_paths(parent->m_path, relative)),
      m_keepExistingValues(parent->m_keepExistingValues) {}

void OptionNode::clear() {
    // The session is held while the subtree at this node's path is erased.
    auto session = m_tree.session();
    ptree_erase(*session, m_path.dump());
}

// The root node has an empty path and does not keep existing values.
OptionsContainer::OptionsContainer() : OptionNode(m_options, boost::property_tree::path(std::string(), '.'), false) {}

// A copy holds every value of its source; options bound to it later keep them.
OptionsContainer::OptionsContainer(const OptionsContainer& other)
    : OptionNode(m_options, boost::property_tree::path(std::string(), '.'), true) {
    auto source = other.m_options.session();
    auto target = m_options.session();
    *target = *source;
}

OptionsContainer::OptionsContainer(OptionsContainer&& other)
    : OptionNode(m_options, boost::property_tree::path(std::string(), '.'), true) {
    auto target = m_options.session();
    auto source = other.m_options.session();
    // The contents are taken by swapping rather than copying.
    target->swap(*source);
}

namespace details {

void throw_option_value_missing(const std::string& path) {
    QUORVEL_THROW(Exception(
        to_string("Cannot get option value: [", path, "]: value not set and default value is missing.")));
}

void log_option_value_not_convertible(const std::string& path, const std::string& text) {
    QLOG(Warning) << "Option value ignored, it cannot be converted: " << log_param_helper(path) << " = "
                  << log_param_helper(text);
}

}  // namespace details

}  // namespace common
}  // namespace driver
}  // namespace quorvel
