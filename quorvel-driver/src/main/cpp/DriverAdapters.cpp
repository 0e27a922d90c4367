#include <quorvel/driver/DriverAdapters.hpp>

namespace quorvel {
namespace driver {
namespace driver_adapters {

void apply(nexo::NexoConfig& config, const Zerv_EcrConfiguration& ecr) {
    config.sale_id.set_if_not_null(ecr.saleId);
    config.poi_id.set_if_not_null(ecr.poiId);
    config.op_id.set_if_not_null(ecr.opId);
    config.sale_software.provider_id.set_if_not_null(ecr.providerId);
    config.sale_software.app_name.set_if_not_null(ecr.appName);
    config.sale_software.app_version.set_if_not_null(ecr.appVersion);
    config.sale_software.component_description.set_if_not_null(ecr.componentDescription);
    config.op_lang.set_if_not_null(ecr.opLang);
}

}  // namespace driver_adapters
}  // namespace driver
}  // namespace quorvel
