#pragma once

#include <quorvel/driver/common/BoostPropertyTree.hpp>
#include <quorvel/driver/common/Enum.hpp>
#include <quorvel/driver/common/SynchronizedObject.hpp>

#include <boost/optional.hpp>
#include <boost/property_tree/ptree.hpp>

#include <locale>
#include <sstream>
#include <string>
#include <type_traits>

namespace quorvel {
namespace driver {
namespace common {

using OptionTree = SynchronizedObject<boost::property_tree::ptree>;

// A position (dotted path) in an option tree. Owns nothing in the tree.
class OptionNode {
public:
    OptionNode(OptionTree& tree, const boost::property_tree::path& path);
    OptionNode(OptionNode* parent, const boost::property_tree::path& relative);

    // Removes the node's subtree; nothing happens when the path does not exist.
    void clear();

    const boost::property_tree::path& path() const { return m_path; }
    std::string pathString() const { return m_path.dump(); }
    OptionTree& tree() const { return m_tree; }

protected:
    // A node created over a copied (or moved) container keeps the values the tree
    // already holds when options with defaults are bound to it.
    OptionNode(OptionTree& tree, const boost::property_tree::path& path, bool keepExistingValues);

    bool keepsExistingValues() const { return m_keepExistingValues; }

private:
    OptionTree& m_tree;
    boost::property_tree::path m_path;
    bool m_keepExistingValues;
};

// The root node of an option tree that it owns.
class OptionsContainer : public OptionNode {
public:
    OptionsContainer();
    OptionsContainer(const OptionsContainer& other);
    OptionsContainer(OptionsContainer&& other);
    OptionsContainer& operator=(const OptionsContainer&) = delete;
    OptionsContainer& operator=(OptionsContainer&&) = delete;

private:
    OptionTree m_options;
};

namespace details {

// Translator between the text stored in the tree and the option's type.
// Enumerations are stored by name (a name without a row is a failure, not a missing value).
template <typename T, typename Enable = void>
struct option_translator {
    using type = typename boost::property_tree::translator_between<std::string, T>::type;
};

template <typename T>
struct option_translator<T, typename std::enable_if<std::is_enum<T>::value>::type> {
    using type = EnumTranslator<T>;
};

// Converts the text of a node as the tree's stream translator does: the whole text,
// leading and trailing white space allowed, global locale. False when it does not convert.
template <typename T>
bool option_text_to_value(const std::string& text, T& out) {
    if constexpr (std::is_same<T, std::string>::value) {
        out = text;
        return true;
    } else if constexpr (std::is_enum<T>::value) {
        out = *EnumTranslator<T>().get_value(text);
        return true;
    } else {
        std::istringstream stream(text);
        stream.imbue(std::locale());
        boost::property_tree::customize_stream<char, std::char_traits<char>, T>::extract(stream, out);
        return !stream.fail() && !stream.bad() && stream.get() == std::char_traits<char>::eof();
    }
}

[[noreturn]] void throw_option_value_missing(const std::string& path);
void log_option_value_not_convertible(const std::string& path, const std::string& text);

}  // namespace details

// A typed view on one dotted path of an option tree. Every read goes to the tree;
// a missing value, or one whose text does not convert, yields the default.
template <typename T, bool Required, bool Flag>
class Option : public OptionNode {
public:
    using value_type = T;
    using translator_type = typename details::option_translator<T>::type;

    Option(OptionNode* parent, const boost::property_tree::path& relative) : OptionNode(parent, relative) {}

    Option(OptionNode* parent, const boost::property_tree::path& relative, const T& defaultValue)
        : OptionNode(parent, relative), m_default(defaultValue) {
        auto session = tree().session();
        if (keepsExistingValues() && session->get_child_optional(path())) {
            return;
        }
        session->put(path(), defaultValue, translator_type());
    }

    template <bool R = Required, typename std::enable_if<R, int>::type = 0>
    const T get() const {
        boost::optional<T> value = try_get();
        if (!value) {
            details::throw_option_value_missing(pathString());
        }
        return *value;
    }

    boost::optional<T> try_get() const {
        boost::optional<T> value = read();
        if (value) {
            return value;
        }
        return m_default;
    }

    bool is_set() const {
        if (m_default) {
            return true;
        }
        auto session = tree().session();
        return ptree_contains(*session, pathString());
    }

    void set(const T& value) {
        auto session = tree().session();
        session->put(path(), value, translator_type());
    }

    template <typename U>
    void set_if_not_null(const U* value) {
        if (value != nullptr) {
            set(T(value));
        }
    }

    const boost::optional<T>& defaultValue() const { return m_default; }

private:
    boost::optional<T> read() const {
        std::string unconvertible;
        {
            auto session = tree().session();
            auto node = session->get_child_optional(path());
            if (!node) {
                return boost::none;
            }
            T value{};
            if (details::option_text_to_value(node->data(), value)) {
                return value;
            }
            unconvertible = node->data();
        }
        details::log_option_value_not_convertible(pathString(), unconvertible);
        return boost::none;
    }

    boost::optional<T> m_default;
};

}  // namespace common
}  // namespace driver
}  // namespace quorvel
