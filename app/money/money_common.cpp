/*
 * Reads typed values out of two loosely typed sources, SQL rows and JSON argument records, and
 * makes UUIDs and answer text beside them. The optional column readers settle null themselves and
 * hand the rest to the strict ones, so a wrong type is refused in one place. For JSON,
 * check_record has to come first: it reports wrong shapes and missing fields, while the field
 * readers answer none for a wrong type just as for an absent key. No state is kept between calls.
 */
#include "money/money_common.h"

#include "core/commands.h"

#include <fmt/format.h>
#include <uuid/uuid.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace tovelin::money {

std::string new_uuid()
{
    uuid_t raw;
    uuid_generate_random(raw);
    // The unparsed form is 36 characters and a closing NUL, which the returned string leaves out.
    char text[37];
    uuid_unparse_lower(raw, text);
    return std::string(text, 36);
}

Result<std::string> text_at(sql::Statement const& row, int column)
{
    if (row.column_type(column) != sql::ColumnType::Text)
        return fail(row.column_type_error(column));
    return row.column_text(column);
}

Result<std::optional<std::string>> optional_text_at(sql::Statement const& row, int column)
{
    // Null has to be settled first, because text_at refuses it like any other type that is not
    // text.
    if (row.column_is_null(column))
        return std::optional<std::string> {};
    return TV_TRY(text_at(row, column));
}

Result<std::int64_t> i64_at(sql::Statement const& row, int column)
{
    if (row.column_type(column) != sql::ColumnType::Integer)
        return fail(row.column_type_error(column));
    return row.column_i64(column);
}

Result<std::optional<std::int64_t>> optional_i64_at(sql::Statement const& row, int column)
{
    if (row.column_is_null(column))
        return std::optional<std::int64_t> {};
    return TV_TRY(i64_at(row, column));
}

Result<std::optional<double>> optional_number_at(sql::Statement const& row, int column)
{
    switch (row.column_type(column)) {
    case sql::ColumnType::Null:
        return std::optional<double> {};
    case sql::ColumnType::Integer:
        // Whole numbers beyond 2^53 are rounded here: 9007199254740993 reads as 9007199254740992.
        return static_cast<double>(row.column_i64(column));
    case sql::ColumnType::Float:
        return row.column_double(column);
    default:
        return fail(row.column_type_error(column));
    }
}

namespace {

    Result<void> check_value(nlohmann::json const& value, Field const& field)
    {
        switch (field.shape) {
        case Shape::Text:
            if (!value.is_string())
                return fail(commands::describe_mismatch(value, "a string"));
            return {};
        case Shape::Boolean:
            if (!value.is_boolean())
                return fail(commands::describe_mismatch(value, "a boolean"));
            return {};
        case Shape::Number:
            if (!value.is_number())
                return fail(commands::describe_mismatch(value, "f64"));
            return {};
        case Shape::Integer:
            // The parser keeps 3.0 as a float, so it is refused here although its value is whole.
            if (!value.is_number_integer())
                return fail(commands::describe_mismatch(value, "i64"));
            // Non-negative literals are parsed as unsigned, so 9223372036854775808 gets this far;
            // read as a signed integer it would turn negative.
            if (value.is_number_unsigned() && value.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                return fail(fmt::format("invalid value: integer `{}`, expected i64", value.get<std::uint64_t>()));
            return {};
        case Shape::Records:
            if (!value.is_array())
                return fail(commands::describe_mismatch(value, "a sequence"));
            // Elements are checked without an order of their own, so their keys are taken as
            // nlohmann::json holds them, sorted by name.
            for (auto const& element : value)
                TV_TRY_VOID(check_record(element, field.element_fields, field.element_name));
            return {};
        }
        return {};
    }

} // namespace

Result<void> check_record(nlohmann::json const& record, std::span<Field const> fields, std::string_view record_name,
    std::vector<std::string> const& order)
{
    if (!record.is_object())
        return fail(commands::describe_mismatch(record, fmt::format("struct {}", record_name)));
    std::vector<std::string> keys = order;
    if (keys.empty()) {
        for (auto const& item : record.items())
            keys.push_back(item.key());
    }
    // A key that `order` leaves out is not checked for shape, so a non-empty `order` has to name
    // all the keys sent.
    for (auto const& key : keys) {
        auto field = std::ranges::find(fields, key, &Field::key);
        auto value = record.find(key);
        if (field == fields.end() || value == record.end())
            continue;
        // A null in a required field goes on to check_value, where no shape accepts it, so it is
        // reported as a wrong type and not as missing.
        if (value->is_null() && !field->required)
            continue;
        TV_TRY_VOID(check_value(*value, *field));
    }
    for (auto const& field : fields) {
        if (field.required && !record.contains(field.key))
            return fail(fmt::format("missing field `{}`", field.key));
    }
    return {};
}

std::optional<std::string> text_field(nlohmann::json const& record, std::string_view key)
{
    auto found = record.find(key);
    if (found == record.end() || !found->is_string())
        return std::nullopt;
    return found->get<std::string>();
}

std::optional<std::int64_t> integer_field(nlohmann::json const& record, std::string_view key)
{
    auto found = record.find(key);
    if (found == record.end() || !found->is_number_integer())
        return std::nullopt;
    // Relies on the range check in check_record; a larger unsigned value would wrap here.
    return found->get<std::int64_t>();
}

std::optional<double> number_field(nlohmann::json const& record, std::string_view key)
{
    auto found = record.find(key);
    if (found == record.end() || !found->is_number())
        return std::nullopt;
    return found->get<double>();
}

std::optional<bool> boolean_field(nlohmann::json const& record, std::string_view key)
{
    auto found = record.find(key);
    if (found == record.end() || !found->is_boolean())
        return std::nullopt;
    return found->get<bool>();
}

std::string dump(nlohmann::ordered_json const& value)
{
    // The -1 keeps the text on one line and the false leaves non-ASCII characters unescaped. The
    // default error handler would throw on a bad byte.
    return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

} // namespace tovelin::money
