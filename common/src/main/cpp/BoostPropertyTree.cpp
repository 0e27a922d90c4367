/*
 * Loads, merges, queries and writes Boost property trees. ptree_from_any trims its input and may
 * follow a file prefix to read the text from a file. It then picks the JSON, XML or key=value
 * properties reader from the first character. JSON and XML texts are scanned for nesting depth
 * first and parsed into a scratch tree that replaces the target only on success. ptree_visit hands
 * each node and its dotted path to a visitor such as ptree_printer or ptree_updater, and
 * ptree_contains and ptree_erase resolve dotted keys one segment at a time.
 */
#include <quorvel/driver/common/BoostPropertyTree.hpp>

#include <quorvel/driver/common/Errors.hpp>
#include <quorvel/driver/common/Exception.hpp>
#include <quorvel/driver/common/File.hpp>
#include <quorvel/driver/common/Log.hpp>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include <algorithm>
#include <cctype>
#include <ostream>
#include <sstream>
#include <stdexcept>

namespace quorvel {
namespace driver {

namespace {

using boost::property_tree::ptree;

// The same characters std::isspace accepts in the C locale.
constexpr const char WHITE_SPACE[] = " \t\n\v\f\r";

// Returns an empty string when the text is all blanks; "  a b \r" becomes "a b".
std::string trimmed(const std::string& text) {
    const std::size_t first = text.find_first_not_of(WHITE_SPACE);
    if (first == std::string::npos) {
        return std::string();
    }
    const std::size_t last = text.find_last_not_of(WHITE_SPACE);
    return text.substr(first, last - first + 1);
}

boost::property_tree::path dotted(const std::string& key) {
    // The explicit '.' separator makes every dotted key here split the same way find_node splits
    // it.
    return boost::property_tree::path(key, '.');
}

// The readers, the tree's destructor and the visitors recurse once per level of
// nesting: texts nested deeper than this are refused instead of exhausting the stack.
constexpr std::size_t MAX_NESTING_DEPTH = 512;

const char* const NESTING_TOO_DEEP = "The text is nested deeper than 512 levels.";

// Counts brackets only outside string literals. A backslash makes the next character part of the
// string, so an escaped quote does not end it. Surplus closers never push the depth below zero;
// for {"a":"]{"} the result is 1.
std::size_t json_nesting_depth(const std::string& text) {
    std::size_t depth = 0;
    std::size_t deepest = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            // The depth is raised before it is compared, so "[[" reports 2.
            deepest = std::max(deepest, ++depth);
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return deepest;
}

// An upper estimate: every start tag opens a level, every end tag and "/>" closes one.
std::size_t xml_nesting_depth(const std::string& text) {
    // Tags starting "<!" or "<?" (comments, declarations) open no level. For <a><b/></a> the depth
    // goes 1, 2, back to 1 at "/>", then 0, and 2 is returned.
    std::size_t depth = 0;
    std::size_t deepest = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '<' && i + 1 < text.size()) {
            const char next = text[i + 1];
            if (next == '/') {
                // Saturating decrement: a stray closer cannot wrap the unsigned depth.
                depth -= depth > 0 ? 1 : 0;
            } else if (next != '!' && next != '?') {
                deepest = std::max(deepest, ++depth);
            }
        } else if (text[i] == '/' && i + 1 < text.size() && text[i + 1] == '>') {
            depth -= depth > 0 ? 1 : 0;
        }
    }
    return deepest;
}

// Walks the dotted key one key at a time, taking the first child that carries it.
// Unlike the library's path look-up, an empty key between or after dots is a key
// of its own ("b." names the child with the empty key below "b").
const ptree* find_node(const ptree& tree, const std::string& key) {
    const ptree* node = &tree;
    // The empty key names the tree itself, so it is always contained.
    if (key.empty()) {
        return node;
    }
    std::size_t begin = 0;
    for (;;) {
        const std::size_t dot = key.find('.', begin);
        // "a..b" yields the parts "a", "" and "b" in turn.
        const std::string part = key.substr(begin, dot == std::string::npos ? std::string::npos : dot - begin);
        // find returns the first child with that key, so later duplicates are never reached.
        const auto child = node->find(part);
        if (child == node->not_found()) {
            return nullptr;
        }
        node = &child->second;
        if (dot == std::string::npos) {
            return node;
        }
        begin = dot + 1;
    }
}

std::size_t key_nesting_depth(const std::string& key) {
    // Counts segments: "a.b.c" has 3, and an empty key counts as 1.
    return static_cast<std::size_t>(std::count(key.begin(), key.end(), '.')) + 1;
}

}  // namespace

void PropertiesParser::parse(const std::string& text) {
    std::size_t begin = 0;
    // Using <= also processes a last line with no newline. When the text ends in '\n', the extra
    // empty line is skipped. After that, begin is size + 1 and the loop ends.
    while (begin <= text.size()) {
        std::size_t end = text.find('\n', begin);
        if (end == std::string::npos) {
            end = text.size();
        }
        const std::string line = text.substr(begin, end - begin);
        begin = end + 1;
        // A '#' counts only in the first column; " # x" becomes a property with the key "# x".
        if (line.empty() || line[0] == '#') {
            continue;
        }
        const std::size_t equals = line.find('=');
        // Only the first '=' splits, so the value may contain more of them; a line without '='
        // gives the key an empty value.
        std::string key = equals == std::string::npos ? line : line.substr(0, equals);
        std::string value = equals == std::string::npos ? std::string() : line.substr(equals + 1);
        onProperty(key, value);
    }
}

void PropertiesParser::onProperty(std::string& key, std::string& value) {
    // Trims in place, so a trailing '\r' from CRLF text is dropped too.
    key = trimmed(key);
    value = trimmed(value);
    // Keys deeper than the limit are logged and skipped rather than failing the whole text.
    if (key_nesting_depth(key) > MAX_NESTING_DEPTH) {
        QLOG(Warning) << "Property ignored: " << NESTING_TOO_DEEP;
        return;
    }
    if (!key.empty()) {
        // put overwrites an existing value at the same path, so a repeated key keeps its last
        // value; missing parents are created.
        m_tree.put(dotted(key), value);
    }
}

namespace common {

namespace {

// The reader's own description of its failure. Call only inside a catch handler.
tag_third_party_exception reader_failure() {
    // The short diagnostic text lists error details only; the readers throw without
    // any, so their message is taken when that text is empty.
    tag_third_party_exception failure = make_third_party_exc_from_curren_exception();
    // Rethrowing is valid only because the caller is inside a catch handler; exceptions not
    // derived from std::exception keep the empty description.
    if (failure.value().empty()) {
        try {
            throw;
        } catch (const std::exception& e) {
            return tag_third_party_exception(e.what());
        } catch (...) {
        }
    }
    return failure;
}

}  // namespace

void ptree_visit(const ptree& tree, const ptree_visitor& visitor, const boost::property_tree::path& base) {
    const std::string baseText = base.dump();
    // Depth-first pre-order walk; the recursion depth equals the tree depth, which the nesting
    // checks bound for parsed JSON and XML.
    for (const auto& child : tree) {
        std::string childPath;
        if (baseText.empty()) {
            childPath = child.first;
        } else if (child.first.empty()) {
            childPath = baseText;
        } else {
            childPath = baseText + '.' + child.first;
        }
        const boost::property_tree::path path = dotted(childPath);
        visitor(path, child.second);
        ptree_visit(child.second, visitor, path);
    }
}

void ptree_printer::operator()(const boost::property_tree::path& path, const ptree& node) const {
    // Only leaves are printed; inner nodes show up only through their leaves' paths.
    if (node.empty()) {
        m_stream << path.dump() << ": " << node.data() << std::endl;
    }
}

void ptree_updater::operator()(const boost::property_tree::path& path, const ptree& node) const {
    // Copies leaf values only, creating any missing parents in the target and overwriting values
    // already there.
    if (node.empty()) {
        m_target.put(dotted(path.dump()), node.data());
    }
}

void ptree_update(const ptree& source, ptree& target) {
    // The empty base gives top-level children their bare key as path.
    ptree_visit(source, ptree_updater(target), dotted(std::string()));
}

bool ptree_contains(const ptree& tree, const std::string& key) {
    return find_node(tree, key) != nullptr;
}

std::size_t ptree_erase(ptree& tree, const std::string& key) {
    if (!ptree_contains(tree, key)) {
        return 0;
    }
    const std::size_t dot = key.rfind('.');
    if (dot == std::string::npos) {
        // A top-level key erases every child with that key and returns how many went.
        return tree.erase(key);
    }
    // Nested keys resolve the parent through the first matching path; for "a.b.c" the parent is
    // "a.b" and its children named "c" are erased. The const_cast only undoes find_node's const,
    // since tree itself is non-const.
    ptree& parent = const_cast<ptree&>(*find_node(tree, key.substr(0, dot)));
    return parent.erase(key.substr(dot + 1));
}

std::string ptree_to_json(const ptree& tree) {
    std::ostringstream out;
    boost::property_tree::write_json(out, tree, true);
    return out.str();
}

std::string ptree_to_xml(const ptree& tree, XmlSettings settings) {
    // Indents by 4 spaces when pretty and by none otherwise.
    const boost::property_tree::xml_writer_settings<std::string> writerSettings(' ', settings.pretty ? 4 : 0, "utf-8");
    ptree wrapped;
    const ptree* source = &tree;
    if (settings.root) {
        // The root is a dotted path, so "a.b" nests the tree inside <a><b>.
        wrapped.put_child(dotted(*settings.root), tree);
        source = &wrapped;
    }
    std::ostringstream out;
    if (settings.omitDeclaration) {
        // Writes the elements without the declaration that write_xml adds first.
        boost::property_tree::xml_parser::write_xml_element(out, std::string(), *source, -1, writerSettings);
    } else {
        boost::property_tree::write_xml(out, *source, writerSettings);
    }
    return out.str();
}

void ptree_from_json(ptree& tree, const std::string& text) {
    ptree parsed;
    try {
        // The refusal is thrown inside the try, so it ends as the same malformed-data error,
        // carrying NESTING_TOO_DEEP as the reader's message.
        if (json_nesting_depth(text) > MAX_NESTING_DEPTH) {
            throw std::runtime_error(NESTING_TOO_DEEP);
        }
        std::istringstream in(text);
        boost::property_tree::read_json(in, parsed);
    } catch (...) {
        QUORVEL_THROW(ERTR_MALFORMED_DATA("Failed to decode JSon.") << tag_xml(text) << reader_failure());
    }
    // On failure tree keeps its earlier content; on success that content is replaced, not merged.
    tree.swap(parsed);
}

void ptree_from_xml(ptree& tree, const std::string& text) {
    ptree parsed;
    try {
        if (xml_nesting_depth(text) > MAX_NESTING_DEPTH) {
            throw std::runtime_error(NESTING_TOO_DEEP);
        }
        std::istringstream in(text);
        boost::property_tree::read_xml(in, parsed);
    } catch (...) {
        QUORVEL_THROW(ERTR_MALFORMED_DATA("Failed to decode XML.") << tag_xml(text) << reader_failure());
    }
    tree.swap(parsed);
}

void ptree_from_properties(ptree& tree, const std::string& text) {
    PropertiesParser parser(tree);
    parser.parse(text);
}

void ptree_from_any(ptree& tree, const std::string& content) {
    // The array size includes the terminating NUL, which is not part of the prefix.
    static constexpr std::size_t PREFIX_LENGTH = sizeof(MAGIC_FILE_PREFIX) - 1;
    std::string text = trimmed(content);
    // A text shorter than the prefix compares a shorter substring and so never matches.
    if (text.compare(0, PREFIX_LENGTH, MAGIC_FILE_PREFIX) == 0) {
        // The loaded text goes straight to format detection, so a file that itself starts with the
        // prefix is not followed again.
        text = trimmed(load_string_file(boost::filesystem::path(text.substr(PREFIX_LENGTH))));
        if (text.empty()) {
            QLOG(Debug) << "Property tree is not loaded: The file is empty: " << log_param_helper(content);
            return;
        }
    } else if (text.empty()) {
        QLOG(Debug) << "Property tree is not loaded: Given content is empty.";
        return;
    }
    const char first = text[0];
    const unsigned char firstByte = static_cast<unsigned char>(first);
    if (first == '{' || first == '[') {
        ptree_from_json(tree, text);
    } else if (first == '<') {
        ptree_from_xml(tree, text);
    } else if (first == '#' || (firstByte < 128 && std::isalnum(firstByte) != 0)) {
        ptree_from_properties(tree, text);
    } else {
        QUORVEL_THROW(Exception(to_string("Property tree not loaded: Data format unrecognized from first character: ",
                                          log_param_helper(first))));
    }
}

}  // namespace common
}  // namespace driver
}  // namespace quorvel
