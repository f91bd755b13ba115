#pragma once

#include <filesystem>
#include <string>
#include <system_error>

namespace tovelin::testing {

// A path the build compiled in relative to this binary's folder (a program a test starts, its
// data, where it keeps pictures), made whole from where the binary is now. The build does not
// compile in absolute paths: they differ in every clone and would keep the compiler cache from
// reusing the object files of a clone in another folder.
inline std::string built_path(char const* relative)
{
    std::error_code error;
    auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return relative;
    return (self.parent_path() / relative).lexically_normal().string();
}

} // namespace tovelin::testing
