#include "text/Utility.h"

namespace lyra {

std::string TUtility::GetCompanyName() { return "Quorvel, Inc."; }
std::string TUtility::GetProductName() { return "Quorvel Lyrasafe"; }
std::string TUtility::GetBriefProductName() { return "Lyrasafe"; }

}  // namespace lyra
