#pragma once

#include "core/commands.h"
#include "core/expected.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

// Strict readers of a record the front end sends whole: as an object (fields read in the order sent,
// so the first bad value reported is the first one sent; unknown keys ignored; a key given twice or a
// required one missing refused) or as an array holding every field in wire order. The texts are the
// ones the front end shows for a malformed record.
namespace tovelin::records {

// A JSON integer as i64: fractions, text and values beyond i64 are refused.
inline Result<std::int64_t> read_i64(nlohmann::json const& value)
{
    if (value.is_number_unsigned() && value.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return fail(fmt::format("invalid value: integer `{}`, expected i64", value.get<std::uint64_t>()));
    if (!value.is_number_integer())
        return fail(commands::describe_mismatch(value, "i64"));
    return value.get<std::int64_t>();
}

// `Field` has `name`, `member` and `may_be_absent`; `assign(record, member, value)` stores one value.
template <typename Record, typename Field, std::size_t N, typename Assign>
Result<Record> decode_object(nlohmann::json const& object, std::optional<commands::ObjectKeys> const& keys,
                             std::array<Field, N> const& fields, Assign const& assign)
{
    if (keys && keys->duplicate)
        return fail(fmt::format("duplicate field `{}`", *keys->duplicate));
    std::vector<std::string> order;
    if (keys) {
        order = keys->order;
    } else {
        for (auto const& item : object.items())
            order.push_back(item.key());
    }
    Record record;
    std::array<bool, N> seen {};
    for (auto const& key : order) {
        auto field = std::ranges::find(fields, key, &Field::name);
        auto value = object.find(key);
        if (field == fields.end() || value == object.end())
            continue;
        TV_TRY_VOID(assign(record, field->member, *value));
        seen[static_cast<std::size_t>(field - fields.begin())] = true;
    }
    for (std::size_t i = 0; i < N; ++i) {
        if (!seen[i] && !fields[i].may_be_absent)
            return fail(fmt::format("missing field `{}`", fields[i].name));
    }
    return record;
}

template <typename Record, typename Field, std::size_t N, typename Assign>
Result<Record> decode_array(nlohmann::json const& array, std::string_view record_name, std::array<Field, N> const& fields, Assign const& assign)
{
    if (array.size() < N)
        return fail(fmt::format("invalid length {}, expected {} with {} elements", array.size(), record_name, N));
    if (array.size() > N)
        return fail(fmt::format("invalid length {}, expected fewer elements in array", array.size()));
    Record record;
    for (std::size_t i = 0; i < N; ++i)
        TV_TRY_VOID(assign(record, fields[i].member, array[i]));
    return record;
}

// The record from an object or an array; any other value is refused naming the record.
template <typename Record, typename Field, std::size_t N, typename Assign>
Result<Record> decode(nlohmann::json const& value, std::optional<commands::ObjectKeys> const& keys, std::string_view record_name,
                      std::array<Field, N> const& fields, Assign const& assign)
{
    if (value.is_object())
        return decode_object<Record>(value, keys, fields, assign);
    if (value.is_array())
        return decode_array<Record>(value, record_name, fields, assign);
    return fail(commands::describe_mismatch(value, record_name));
}

} // namespace tovelin::records
