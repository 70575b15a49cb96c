#include "update/config_settings.h"

namespace update {

ConfigSettings g_config;

}  // namespace update
