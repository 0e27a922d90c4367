#pragma once

// Conversions between the C structures of the exported interface and the
// driver's own configuration and message model.

#include <quorvel/driver/ZervApi.h>

#include <quorvel/driver/nexo/NexoConfig.hpp>

namespace quorvel {
namespace driver {
namespace driver_adapters {

// Copies the sale system's identity into the configuration's option tree: each
// text that is set replaces the value of its key (under the tree's mutex), a
// NULL text leaves its key unchanged. Nothing is validated here.
void apply(nexo::NexoConfig& config, const Zerv_EcrConfiguration& ecr);

}  // namespace driver_adapters
}  // namespace driver
}  // namespace quorvel
