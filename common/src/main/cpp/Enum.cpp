/*
 * Raises the driver's Exception, naming the enum type and quoting the text that matched none of
 * its values.
 */
#include <quorvel/driver/common/Enum.hpp>

#include <quorvel/driver/common/Exception.hpp>

namespace quorvel::driver::common::details {

void throw_enum_value_not_found(const char* typeName, const std::string& value)
{
    QUORVEL_THROW(Exception(to_string("Value of given enum type: [", typeName, "] is not found: [", value, "].")));
}

} // namespace quorvel::driver::common::details
