// Start-up configuration shared by both executables.
#include "loaders/program_setup.h"

#include "loaders/archive_reader.h"
#include "scraping/http_fetch.h"
#include "workbook/excel_wrapper.h"

#include <string>

namespace belvora {

void ApplyInstallationSettings(const InstallationSettings& settings) {
    std::string site = settings.Require("SiteUrl");
    // Page addresses are the site followed by a path that starts with "/".
    while (!site.empty() && site.back() == '/')
        site.pop_back();
    SetArchiveSiteUrl(site);
    HttpSettings http = GetHttpSettings();
    http.caFile = settings.CaFile;
    http.requestTimeoutSec = static_cast<long>(settings.RequestTimeout);
    http.maxBodyBytes = settings.MaxPageSize;
    SetHttpSettings(http);
    SetExcelProgIdSetting(settings.ExcelProgId);
}

} // namespace belvora
