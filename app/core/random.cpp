#include "core/random.h"

#include "core/debug_log.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdlib>

namespace tovelin {

void fill_random(std::span<std::uint8_t> out)
{
    std::size_t filled = 0;
    while (filled < out.size()) {
        auto got = getrandom(out.data() + filled, out.size() - filled, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            // Nothing sealed or keyed without good randomness is worth having: stop here.
            debug::log("OS CSPRNG unavailable");
            std::abort();
        }
        filled += static_cast<std::size_t>(got);
    }
}

} // namespace tovelin
