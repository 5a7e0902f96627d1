#pragma once
// The program's version as the About box and the header show it.

namespace ks {

constexpr const char* kAppShortVersion = "0.1";  // matches the project version in CMakeLists.txt
constexpr const char* kAppBuild = "1";

}  // namespace ks
