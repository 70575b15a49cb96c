/*
 * Defines the single process-wide record of versions read from the dock.
 */
#include "update/current_versions.h"

namespace update {

CurrentVersions g_currentVersions;

}  // namespace update
