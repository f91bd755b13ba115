/*
 * Pins the JSON in which entries and integrity events travel. json_to_segment reads a pulled
 * payload, segment_to_json writes one, and segment_change and integrity_change wrap a payload with
 * its id, stamp and workspace for upload. The changes are compared as whole dump() strings, which
 * works because nlohmann::json sorts object keys.
 */
#include "upload_records.h"

#include <gtest/gtest.h>

namespace tovelin::timer_core {
namespace {

using Json = nlohmann::json;

// A valid payload in which each case spoils one key, so a refusal can only come from that key. The
// unknown "extra" must be ignored.
Json full_payload()
{
    return Json::parse(R"({"id":"s","workspace_id":"w","category_id":"c","started_at_unix":1700000000,"duration_seconds":60,
        "closed":true,"close_reason":"user","note":null,"account":"a","invoice_id":null,"project_id":"p","extra":1})");
}

TEST(UploadRecords, ReadingAPulledPayloadIsStrictOnlyWhereItMustBe)
{
    struct Case {
        char const* name;
        char const* key;
        Json value;
        bool readable;
        std::function<void(Segment const&)> check;
    };
    // Without a usable id or start the entry is refused: 1700000000.0 is a floating-point value
    // although it is whole, and 1 << 63 is one above the largest signed 64-bit number. Other
    // fields fall back instead: duration to 0, closed to true, note to none. A negative duration
    // is an integer and passes through.
    Case const cases[] = {
        { "fractional start", "started_at_unix", 1700000000.0, false, nullptr },
        { "start beyond the range", "started_at_unix", Json(std::uint64_t { 1 } << 63), false, nullptr },
        { "id not a string", "id", 5, false, nullptr },
        { "negative duration", "duration_seconds", -5, true, [](Segment const& s) { EXPECT_EQ(s.duration_seconds, -5); } },
        { "fractional duration", "duration_seconds", 12.5, true, [](Segment const& s) { EXPECT_EQ(s.duration_seconds, 0); } },
        { "closed not a boolean", "closed", "yes", true, [](Segment const& s) { EXPECT_TRUE(s.closed); } },
        { "open", "closed", false, true, [](Segment const& s) { EXPECT_FALSE(s.closed); } },
        { "note not a string", "note", 7, true, [](Segment const& s) { EXPECT_FALSE(s.note); } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto payload = full_payload();
        payload[c.key] = c.value;
        auto segment = json_to_segment(payload);
        ASSERT_EQ(segment.has_value(), c.readable);
        // Refused cases carry no check, and calling an empty std::function would throw.
        if (segment) {
            EXPECT_TRUE(segment->synced);
            c.check(*segment);
        }
    }
    auto missing = full_payload();
    missing.erase("closed");
    missing.erase("duration_seconds");
    auto segment = json_to_segment(missing);
    ASSERT_TRUE(segment);
    EXPECT_TRUE(segment->closed);
    EXPECT_EQ(segment->duration_seconds, 0);
    EXPECT_FALSE(json_to_segment(Json::array()));
}

TEST(UploadRecords, WhatIsWrittenReadsBackEqual)
{
    Segment s { "s", "w", "c", -5, 9'000'000'000, true, std::nullopt, false, std::string("n\n2"), std::nullopt, std::string("i"), std::nullopt };
    auto payload = segment_to_json(s);
    // Eleven of the twelve fields are written; synced is local and stays out. Empty fields are
    // written as null, not dropped.
    EXPECT_EQ(payload.size(), 11u);
    EXPECT_TRUE(payload["account"].is_null());
    auto back = json_to_segment(payload);
    ASSERT_TRUE(back);
    // Reading marks an entry as synced, so the original has to be changed before the two can be
    // equal.
    s.synced = true;
    EXPECT_EQ(*back, s);
}

TEST(UploadRecords, AnEntryChangeCarriesItsStampAndThePushersAccountWhenItHasNone)
{
    Segment mine { "s", "w", "c", 100, 60, true };
    auto change = segment_change(mine, 42, "pusher");
    EXPECT_EQ(change.dump(),
        R"({"collection":"time_segments","deleted":false,"id":"s","payload":{"account":"pusher","category_id":"c","close_reason":null,)"
        R"("closed":true,"duration_seconds":60,"id":"s","invoice_id":null,"note":null,"project_id":null,"started_at_unix":100,)"
        R"("workspace_id":"w"},"updatedAt":42,"workspaceId":"w"})");
    // An account already on the entry wins over the pusher.
    mine.account = "owner";
    EXPECT_EQ(segment_change(mine, 42, "pusher")["payload"]["account"], "owner");
}

TEST(UploadRecords, AnIntegrityChangeParsesItsDetailOrSendsNull)
{
    // The detail is stored as text but sent as parsed JSON, which is why its keys come out sorted.
    // The event's account is not part of the payload.
    IntegrityEvent e { "e", 10, "unrecorded", "", std::nullopt, 1, 2, 3, std::string(R"({"b":1,"a":[2]})"), std::string("acc"), std::nullopt };
    EXPECT_EQ(integrity_change(e, 77).dump(),
        R"({"collection":"timer_integrity","deleted":false,"id":"e","payload":{"at_unix":10,"cause":"","detail":{"a":[2],"b":1},)"
        R"("from_unix":1,"kind":"unrecorded","prompt":null,"seconds":3,"to_unix":2,"workspace_id":null},"updatedAt":77,"workspaceId":null})");
    e.detail = "not json";
    EXPECT_TRUE(integrity_change(e, 77)["payload"]["detail"].is_null());
}

} // namespace
} // namespace tovelin::timer_core
