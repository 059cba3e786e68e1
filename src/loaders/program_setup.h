// Start-up configuration shared by both executables: pointing the core at the installation's
// servers and workbook application.
#pragma once

#include "support/installation.h"

namespace belvora {

// Sets the archive site (SiteUrl, which must not be empty; trailing slashes dropped), the extra
// trusted roots (CaFile) and the limits (RequestTimeout, MaxPageSize) of HTTPS requests, and the
// workbook application's ProgID. Raises belvora::Error naming the key and the file when SiteUrl
// is empty, changing nothing then.
void ApplyInstallationSettings(const InstallationSettings& settings);

} // namespace belvora
