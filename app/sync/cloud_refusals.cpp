/*
 * Picks out of a push reply the rows to keep queued: refused ones whose reason may clear, then
 * stale ones. Members of the wrong shape are passed over, so a malformed reply gives fewer pairs
 * or none.
 */
#include "sync/cloud_replies.h"

namespace tovelin::sync {

namespace {

    // An element without a collection, or one naming "time_segments", is read.
    bool concerns_segments(nlohmann::json const& element)
    {
        // Letting a non-object through adds no pair, since text_of finds no id in it.
        if (!element.is_object())
            return true;
        auto found = element.find("collection");
        return found == element.end() || !found->is_string() || found->get<std::string>() == "time_segments";
    }

    std::optional<std::string> text_of(nlohmann::json const& element, char const* key)
    {
        if (!element.is_object())
            return std::nullopt;
        auto found = element.find(key);
        if (found == element.end() || !found->is_string())
            return std::nullopt;
        return found->get<std::string>();
    }

} // namespace

std::vector<std::pair<std::string, std::string>> refused_for_retry(nlohmann::json const& reply)
{
    std::vector<std::pair<std::string, std::string>> pairs;
    if (!reply.is_object())
        return pairs;
    if (auto rejected = reply.find("rejected"); rejected != reply.end() && rejected->is_array()) {
        for (auto const& element : *rejected) {
            if (!concerns_segments(element))
                continue;
            auto id = text_of(element, "id");
            auto reason = text_of(element, "reason");
            // Another reason gives no pair here, and settle takes a segment without one off the
            // queue unless it changed meanwhile.
            if (id && reason && (*reason == "no_write_permission" || *reason == "not_a_member"))
                pairs.emplace_back(*id, *reason);
        }
    }
    // With a refused as not_a_member and b listed as stale, the result is (a, not_a_member), (b,
    // stale). A row in both lists appears twice.
    if (auto stale = reply.find("stale"); stale != reply.end() && stale->is_array()) {
        for (auto const& element : *stale) {
            if (!concerns_segments(element))
                continue;
            if (auto id = text_of(element, "id"))
                pairs.emplace_back(*id, "stale");
        }
    }
    return pairs;
}

} // namespace tovelin::sync
