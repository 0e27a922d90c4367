#pragma once

// Foundation services used by every transport source: log statements (QLOG),
// throw sites (QUORVEL_THROW), stored failures (QUORVEL_MAKE_EXCEPTION_PTR),
// the failure classes and the error-code formatter.

#include <quorvel/driver/common/ErrorCode.hpp>
#include <quorvel/driver/common/Errors.hpp>
#include <quorvel/driver/common/Exception.hpp>
#include <quorvel/driver/common/Log.hpp>
#include <quorvel/driver/common/String.hpp>
