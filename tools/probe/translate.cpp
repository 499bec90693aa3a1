#include "probe/translate.h"

#include <clocale>
#include <libintl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace veclan::probe {

const char *tr(const char *text)
{
    return ::dgettext(kTextDomain, text);
}

void setUpLanguage(const char *localeDir, const char *fromProgram)
{
    // The messages' language and the terminal's character set only: numbers are read and
    // written with a point in every locale, as the trace and the options have them.
    std::setlocale(LC_MESSAGES, "");
    std::setlocale(LC_CTYPE, "");
    std::string dir = localeDir;
    char self[4096];
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length > 0) {
        const std::string program(self, static_cast<std::size_t>(length));
        const std::string folder = program.substr(0, program.rfind('/') + 1);
        for (const std::string &candidate : {folder + "locale", folder + fromProgram}) {
            struct stat info{};
            if (::stat(candidate.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
                dir = candidate;
                break;
            }
        }
    }
    ::bindtextdomain(kTextDomain, dir.c_str());
    ::textdomain(kTextDomain);
}

} // namespace veclan::probe
