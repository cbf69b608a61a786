#include "eszip.h"

namespace standin {

std::string WriteEszip(const std::vector<EszipModule>&, const std::string&) { return {}; }

std::string BundleForFiles(const std::vector<std::pair<std::string, std::string>>&) { return {}; }

}  // namespace standin
