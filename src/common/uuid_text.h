#pragma once

#include <string>

namespace dravin {

// A random UUID version 4 as 36 lower-case characters (8-4-4-4-12).
std::string new_uuid_v4();

}  // namespace dravin
