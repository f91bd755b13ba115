/*
 * Writes a file's source address, then its optional referrer, as extended attributes and logs one
 * outcome for both. The caller gets no error back.
 */
#include "platform/quarantine.h"

#include "core/debug_log.h"

#include <sys/xattr.h>

#include <cerrno>
#include <cstring>

namespace tovelin::platform::quarantine {

namespace {

// An empty address is stored as an empty value: the attribute is still there.
int set_attribute(std::filesystem::path const& file, char const* name, std::string_view value)
{
    return ::setxattr(file.c_str(), name, value.data(), value.size(), 0) == 0 ? 0 : errno;
}

} // namespace

void stamp(std::filesystem::path const& file, std::string_view data_url, std::optional<std::string_view> referrer)
{
    int error = set_attribute(file, ORIGIN_ATTRIBUTE, data_url);
    // The referrer is tried only after the origin succeeded, so the first error is the one logged;
    // an origin already written stays when the referrer fails.
    if (error == 0 && referrer)
        error = set_attribute(file, REFERRER_ATTRIBUTE, *referrer);
    if (error != 0) {
        debug::logf("QUARANTINE stamp failed for {}: {}", file.string(), std::strerror(error));
        return;
    }
    debug::logf("QUARANTINE stamped as Tovelin: {}", file.string());
}

} // namespace tovelin::platform::quarantine
