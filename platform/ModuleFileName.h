#pragma once
#include <string>

namespace tx::os {

// The path of the running executable ("" when it cannot be had).
std::string GetModuleFileName();

}  // namespace tx::os
