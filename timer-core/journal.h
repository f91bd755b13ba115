#pragma once

#include "result.h"
#include "timer_clock.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

struct sqlite3;

// The timer journal: "timer-journal.db", the encrypted record of tracked time shared by every
// account of the installation. One connection, used by one thread at a time (the application
// keeps it under its timer lock); the library itself takes no lock. Every operation returns the
// database error's text on failure.
namespace tovelin::timer_core {

// One row of time_segments without its push bookkeeping.
struct Segment {
    std::string id;
    std::string workspace_id;
    std::string category_id;
    std::int64_t started_at_unix { 0 };
    std::int64_t duration_seconds { 0 };
    bool closed { false };
    std::optional<std::string> close_reason;
    bool synced { false };
    std::optional<std::string> note;
    std::optional<std::string> account;
    std::optional<std::string> invoice_id;
    std::optional<std::string> project_id;

    bool operator==(Segment const&) const = default;
};

// One row of integrity_events (its synced flag belongs to the store).
struct IntegrityEvent {
    std::string id;
    std::int64_t at_unix { 0 };
    std::string kind;
    std::string cause;
    std::optional<std::string> workspace_id;
    std::int64_t from_unix { 0 };
    std::int64_t to_unix { 0 };
    std::int64_t seconds { 0 };
    std::optional<std::string> detail;
    std::optional<std::string> account;
    std::optional<std::string> prompt;

    bool operator==(IntegrityEvent const&) const = default;
};

// Another installation's running entry as it last said (the fields the rebuild reads).
struct LiveRecord {
    std::optional<std::string> segment_id;
    std::string workspace_id;
    std::string category_id;
    std::optional<std::string> project_id;
    std::int64_t started_at_unix { 0 };
    std::int64_t duration_seconds { 0 };
    std::int64_t seen_unix { 0 };
};

struct CutResult {
    std::int64_t head { 0 };
    std::int64_t cut { 0 };
    std::int64_t tail { 0 };
    bool operator==(CutResult const&) const = default;
};

struct LastSegment {
    std::string category_id;
    std::int64_t end_unix { 0 };
};

struct LastProject {
    std::optional<std::string> project_id;
    std::int64_t end_unix { 0 };
};

// One page of a workspace's entries over a span, with the count and the worked seconds (each
// entry's duration, none below zero) of every entry of the span that the page is taken from.
struct SegmentPage {
    std::vector<Segment> rows;
    std::int64_t total { 0 };
    std::int64_t worked_seconds { 0 };
};

// Whose entries a page shows: every one, or those of one account (none: of nobody signed in) and
// those that record no account.
struct SegmentsSeen {
    bool everyone { true };
    std::optional<std::string> account;
};

class ActiveTimer;

// The ordering stamp (Unix milliseconds) of an uploaded entry: never below its start, and strictly
// above the stamp the cloud last accepted for it. Saturates instead of overflowing.
[[nodiscard]] std::int64_t push_stamp_ms(std::int64_t started_at_unix, std::int64_t now_ms, std::optional<std::int64_t> last_accepted_ms);

// A fresh random UUID (version 4), lower case with hyphens.
[[nodiscard]] std::string new_id();

class Journal {
public:
    // Opens or creates the file, keys it (the key as exactly 64 hexadecimal digits, or none for a
    // plain file), sets WAL and synchronous FULL, and creates and migrates the schema. The file is
    // held exclusively for the Journal's life: a second process on it gets an error, not a share.
    [[nodiscard]] static Result<Journal> open_keyed(
        std::filesystem::path const& path, std::optional<std::string> const& key_hex, Clock& clock = system_clock());

    Journal(Journal&&) noexcept;
    Journal& operator=(Journal&&) noexcept;
    ~Journal();

    [[nodiscard]] Clock& clock() const { return *m_clock; }

    // Runs `body` in one transaction: everything it wrote is kept only when it succeeds.
    Result<void> in_transaction(std::function<Result<void>(Journal&)> const& body);

    // --- File, accounts and stamps ---
    Result<std::string> device_id();
    Result<void> set_current_account(std::optional<std::string> const& account);

    // --- The running entry ---
    Result<ActiveTimer> start_segment_in_project(
        std::string const& workspace_id, std::string const& category_id, std::optional<std::string> const& project_id);
    Result<ActiveTimer> start_segment_full(std::string const& workspace_id, std::string const& category_id,
        std::optional<std::string> const& project_id, std::chrono::nanoseconds gap_limit);

    // --- Segment operations ---
    Result<std::vector<Segment>> recover();
    Result<std::string> add_closed_segment(std::string const& workspace_id, std::string const& category_id, std::int64_t started_at_unix,
        std::int64_t duration_seconds, std::optional<std::string> const& note, std::optional<std::string> const& account,
        std::optional<std::string> const& project_id, std::string const& close_reason);
    Result<std::string> add_manual_segment(std::string const& workspace_id, std::string const& category_id, std::int64_t started_at_unix,
        std::int64_t duration_seconds, std::optional<std::string> const& note, std::optional<std::string> const& account,
        std::optional<std::string> const& project_id);
    Result<std::string> add_restored_segment(std::string const& workspace_id, std::string const& category_id, std::int64_t started_at_unix,
        std::int64_t duration_seconds, std::optional<std::string> const& project_id);
    Result<std::string> add_recovered_segment(std::string const& workspace_id, std::string const& category_id, std::int64_t started_at_unix,
        std::int64_t duration_seconds, std::optional<std::string> const& project_id);

    Result<void> update_segment(std::string const& id, std::string const& category_id, std::int64_t started_at_unix,
        std::int64_t duration_seconds, std::optional<std::string> const& note, std::optional<std::string> const& project_id);
    Result<void> append_segment_note(std::string const& id, std::string const& text);
    Result<void> set_segments_category(std::vector<std::string> const& ids, std::string const& category_id);
    Result<void> set_segments_project(std::vector<std::string> const& ids, std::optional<std::string> const& project_id);
    Result<std::int64_t> trim_to(std::string const& id, std::int64_t end_unix);
    Result<std::optional<CutResult>> cut_stretch(
        std::string const& id, std::int64_t from_unix, std::int64_t to_unix, std::optional<std::string> const& keep_category);

    Result<void> delete_segments(std::vector<std::string> const& ids);
    Result<std::vector<std::pair<std::string, std::string>>> pending_deletions();
    Result<void> clear_deletions(std::vector<std::string> const& ids);
    Result<void> remove_segments_unrecorded(std::vector<std::string> const& ids);

    Result<void> upsert_segment(Segment const& segment);
    Result<bool> has_segment(std::string const& id);
    Result<std::vector<Segment>> unsynced_for(std::optional<std::string> const& account);
    Result<std::vector<Segment>> unsynced_for_at(std::optional<std::string> const& account, std::int64_t now_unix);
    // Marks synced the rows that still hold exactly the version that was sent; a row edited while
    // its upload was in flight stays unsynced so the edit goes up too. Answers the ids marked.
    Result<std::vector<std::string>> mark_synced(std::span<Segment const> sent);
    Result<std::vector<std::pair<std::string, std::int64_t>>> bump_push_attempts(std::vector<std::string> const& ids);
    Result<std::vector<std::pair<std::string, std::int64_t>>> bump_push_attempts_at(std::vector<std::string> const& ids, std::int64_t now_unix);

    Result<std::int64_t> mark_segments_invoiced(std::vector<std::string> const& category_ids, std::vector<std::string> const& workspace_ids,
        std::int64_t from_unix, std::int64_t to_unix, std::string const& invoice_id);
    Result<std::int64_t> unmark_segments_invoiced(std::string const& invoice_id);
    Result<std::int64_t> unmark_segments_orphaned(std::vector<std::string> const& workspace_ids, std::vector<std::string> const& held_invoice_ids);
    Result<std::int64_t> unmark_segments_invoiced_outside(std::string const& invoice_id, std::vector<std::string> const& workspace_ids);

    Result<std::optional<Segment>> segment(std::string const& id);
    Result<std::vector<Segment>> segments_in_range(std::string const& workspace_id, std::int64_t from_unix, std::int64_t to_unix);
    // The entries of segments_in_range that `seen` lets through, newest first and those that
    // start together by id, `limit` of them from `offset`; read from an index, so a page costs
    // the page (the count and sum walk the span's index entries).
    Result<SegmentPage> segments_page(std::string const& workspace_id, std::int64_t from_unix, std::int64_t to_unix, SegmentsSeen const& seen,
        std::int64_t offset, std::int64_t limit);
    Result<std::int64_t> workspace_seconds_since(std::string const& workspace_id, std::int64_t since_unix);
    Result<std::int64_t> workspace_own_seconds_since(
        std::string const& workspace_id, std::int64_t since_unix, std::optional<std::string> const& account);
    Result<std::int64_t> own_seconds_within(std::int64_t from_unix, std::int64_t to_unix, std::optional<std::string> const& account);
    Result<std::optional<LastSegment>> last_segment_for_account(std::string const& workspace_id, std::optional<std::string> const& account);
    Result<std::optional<LastProject>> last_segment_project_for(std::string const& workspace_id);
    Result<std::optional<std::string>> latest_segment_id_for(std::string const& workspace_id);

    // --- Integrity log ---
    Result<void> log_integrity_event(IntegrityEvent const& event);
    Result<std::optional<IntegrityEvent>> integrity_event(std::string const& id);
    Result<std::int64_t> integrity_kind_since(std::string const& kind, std::int64_t since_unix);
    Result<std::int64_t> integrity_findings_since(std::int64_t since_unix);
    Result<std::int64_t> expire_integrity_prompts(std::int64_t before_unix);
    Result<bool> answer_integrity_prompt(std::string const& id, std::string const& answer);
    Result<std::vector<IntegrityEvent>> pending_integrity_prompts_for(
        std::optional<std::string> const& workspace_id, std::int64_t since_unix, std::optional<std::string> const& account);
    Result<std::vector<IntegrityEvent>> unsynced_integrity_events();
    Result<void> mark_integrity_synced(std::vector<std::string> const& ids);

    // --- Live inbox ---
    Result<std::vector<std::pair<std::string, std::string>>> live_inbox_all();
    Result<void> live_inbox_put(std::string const& device, std::string const& payload);
    Result<void> live_inbox_remove(std::string const& device);
    Result<bool> rebuild_from_live(LiveRecord const& record);

    // --- Upload stamps ---
    Result<std::map<std::string, std::int64_t>> provisional_stamps();
    Result<std::map<std::string, std::int64_t>> pushed_stamps_for(std::vector<std::string> const& ids);
    Result<void> record_pushed_stamps(std::vector<std::pair<std::string, std::int64_t>> const& stamps);

    // For ActiveTimer: one UPDATE of the open row; answers the rows changed.
    Result<int> write_running(std::string const& id, std::int64_t seconds, std::optional<std::string> const& close_reason);

private:
    struct ConnectionDeleter {
        void operator()(sqlite3*) const;
    };
    Journal(std::unique_ptr<sqlite3, ConnectionDeleter> db, int lock_fd, Clock& clock);
    Result<void> exec(std::string const& sql);
    template<typename... Args>
    Result<int> run(std::string const& sql, Args const&... args);
    template<typename... Args>
    Result<std::vector<Segment>> select_segments(std::string const& sql, Args const&... args);
    template<typename... Args>
    Result<std::vector<IntegrityEvent>> select_events(std::string const& sql, Args const&... args);
    Result<std::string> insert_closed(std::string const& workspace_id, std::string const& category_id, std::int64_t started_at_unix,
        std::int64_t duration_seconds, std::optional<std::string> const& note, std::optional<std::string> const& account,
        std::optional<std::string> const& project_id, std::string const& close_reason);

    // Whether the wall clock was set back since it was last seen at or ahead of the monotonic
    // clock's pace; every reading of both clocks by the running entry passes through here.
    bool wall_clock_stepped_back();

    std::unique_ptr<sqlite3, ConnectionDeleter> m_db;
    int m_lock_fd { -1 };
    Clock* m_clock { nullptr };
    int m_transaction_depth { 0 };
    // The furthest the wall clock has been seen ahead of the monotonic one (milliseconds); none
    // before the first reading. A reading well behind it means the wall clock was set back.
    std::optional<std::int64_t> m_wall_lead_ms;
};

} // namespace tovelin::timer_core
