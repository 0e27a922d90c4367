#pragma once

#include <quorvel/driver/common/Exception.hpp>

#include <string>
#include <type_traits>

// The failure classes of the system. Each one carries its fixed description
// text (under tag_nexo_transport_protocol_error for the transport failures,
// tag_exception_type_description for the others) from construction; its
// message is its constructor's arguments streamed one after another.

namespace quorvel::driver::common {

// Exception's virtual bases are built by the most derived class, so each class
// attaches its message itself rather than passing it through Exception.

namespace details {

// Whether constructor arguments are message parts. A single object of the
// class itself or of a class derived from it (boost's wrapper of a thrown
// failure, for one) is not: copying it is the copy constructor's business,
// which the variadic constructor would otherwise win over.
template <typename E, typename... Args>
constexpr bool are_message_arguments_v = true;

template <typename E, typename Arg>
constexpr bool are_message_arguments_v<E, Arg> = !std::is_base_of_v<E, std::decay_t<Arg>>;

template <typename E, typename... Args>
using if_message_arguments = std::enable_if_t<are_message_arguments_v<E, Args...>, int>;

} // namespace details

/// ERTR01 Sale System Unable to Establish or receive a Transport Connection
class ERTR01 : public Exception
{
public:
    static constexpr const char* DESCRIPTION = "ERTR01 Sale System Unable to Establish or receive a Transport Connection";

    template <typename... Args, details::if_message_arguments<ERTR01, Args...> = 0>
    explicit ERTR01(Args... args)
    {
        if constexpr (sizeof...(Args) != 0)
        {
            *this << tag_message_error_info(to_string(args...));
        }
        *this << tag_nexo_transport_protocol_error(DESCRIPTION);
    }
};

/// ERTR02 Transport Connection Broken
class ERTR02 : public Exception
{
public:
    static constexpr const char* DESCRIPTION = "ERTR02 Transport Connection Broken";

    template <typename... Args, details::if_message_arguments<ERTR02, Args...> = 0>
    explicit ERTR02(Args... args)
    {
        if constexpr (sizeof...(Args) != 0)
        {
            *this << tag_message_error_info(to_string(args...));
        }
        *this << tag_nexo_transport_protocol_error(DESCRIPTION);
    }
};

/// ERTR03 Unable to Send a Message
class ERTR03 : public Exception
{
public:
    static constexpr const char* DESCRIPTION = "ERTR03 Unable to Send a Message";

    template <typename... Args, details::if_message_arguments<ERTR03, Args...> = 0>
    explicit ERTR03(Args... args)
    {
        if constexpr (sizeof...(Args) != 0)
        {
            *this << tag_message_error_info(to_string(args...));
        }
        *this << tag_nexo_transport_protocol_error(DESCRIPTION);
    }
};

/// Failed to decode message: Malformed data.
class ERTR_MALFORMED_DATA : public Exception
{
public:
    static constexpr const char* DESCRIPTION = "Failed to decode message: Malformed data.";

    template <typename... Args, details::if_message_arguments<ERTR_MALFORMED_DATA, Args...> = 0>
    explicit ERTR_MALFORMED_DATA(Args... args)
    {
        if constexpr (sizeof...(Args) != 0)
        {
            *this << tag_message_error_info(to_string(args...));
        }
        *this << tag_nexo_transport_protocol_error(DESCRIPTION);
    }
};

/// Failed to receive message: Timeout has occurred.
class ERTR_RECEIVE_TIMEOUT : public Exception
{
public:
    static constexpr const char* DESCRIPTION = "Failed to receive message: Timeout has occurred.";

    template <typename... Args, details::if_message_arguments<ERTR_RECEIVE_TIMEOUT, Args...> = 0>
    explicit ERTR_RECEIVE_TIMEOUT(Args... args)
    {
        if constexpr (sizeof...(Args) != 0)
        {
            *this << tag_message_error_info(to_string(args...));
        }
        *this << tag_nexo_transport_protocol_error(DESCRIPTION);
    }
};

/// Failed to disconnect transport layer.
class ERTR_TRANSPORT_DISCONNECT_ERROR : public Exception
{
public:
    static constexpr const char* DESCRIPTION = "Failed to disconnect transport layer.";

    template <typename... Args, details::if_message_arguments<ERTR_TRANSPORT_DISCONNECT_ERROR, Args...> = 0>
    explicit ERTR_TRANSPORT_DISCONNECT_ERROR(Args... args)
    {
        if constexpr (sizeof...(Args) != 0)
        {
            *this << tag_message_error_info(to_string(args...));
        }
        *this << tag_nexo_transport_protocol_error(DESCRIPTION);
    }
};

/// Driver API operation called while another operation is processed.
class ERTR_DRIVER_IS_BUSY_ERROR : public Exception
{
public:
    static constexpr const char* DESCRIPTION = "Driver API operation called while another operation is processed.";

    template <typename... Args, details::if_message_arguments<ERTR_DRIVER_IS_BUSY_ERROR, Args...> = 0>
    explicit ERTR_DRIVER_IS_BUSY_ERROR(Args... args)
    {
        if constexpr (sizeof...(Args) != 0)
        {
            *this << tag_message_error_info(to_string(args...));
        }
        *this << tag_exception_type_description(DESCRIPTION);
    }
};

/// Driver API called incorrectly.
class ERTR_INVALID_CALL_ERROR : public Exception
{
public:
    static constexpr const char* DESCRIPTION = "Driver API called incorrectly.";

    template <typename... Args, details::if_message_arguments<ERTR_INVALID_CALL_ERROR, Args...> = 0>
    explicit ERTR_INVALID_CALL_ERROR(Args... args)
    {
        if constexpr (sizeof...(Args) != 0)
        {
            *this << tag_message_error_info(to_string(args...));
        }
        *this << tag_exception_type_description(DESCRIPTION);
    }
};

/// ECR incoming message format error.
class ERTR_MESSAGE_PARSING_ERROR : public Exception
{
public:
    static constexpr const char* DESCRIPTION = "ECR incoming message format error.";

    template <typename... Args, details::if_message_arguments<ERTR_MESSAGE_PARSING_ERROR, Args...> = 0>
    explicit ERTR_MESSAGE_PARSING_ERROR(Args... args)
    {
        if constexpr (sizeof...(Args) != 0)
        {
            *this << tag_message_error_info(to_string(args...));
        }
        *this << tag_exception_type_description(DESCRIPTION);
    }
};

/// Unsupported feature.
class ERTR_UNSUPPORTED_FEATURE_ERROR : public Exception
{
public:
    static constexpr const char* DESCRIPTION = "Unsupported feature.";

    template <typename... Args, details::if_message_arguments<ERTR_UNSUPPORTED_FEATURE_ERROR, Args...> = 0>
    explicit ERTR_UNSUPPORTED_FEATURE_ERROR(Args... args)
    {
        if constexpr (sizeof...(Args) != 0)
        {
            *this << tag_message_error_info(to_string(args...));
        }
        *this << tag_exception_type_description(DESCRIPTION);
    }
};

} // namespace quorvel::driver::common
