#pragma once

#include "core/expected.h"
#include "core/sql.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Small helpers shared by the invoice and expense stores.
namespace tovelin::money {

// A new random UUID (version 4), lower-case hyphenated, 36 characters.
[[nodiscard]] std::string new_uuid();

// Typed column reads that refuse a stored value of another type with the conversion error
// ("Invalid column type ..."), rather than coercing it: integers are never read as text or back.
[[nodiscard]] Result<std::string> text_at(sql::Statement const&, int column);
[[nodiscard]] Result<std::optional<std::string>> optional_text_at(sql::Statement const&, int column);
[[nodiscard]] Result<std::int64_t> i64_at(sql::Statement const&, int column);
[[nodiscard]] Result<std::optional<std::int64_t>> optional_i64_at(sql::Statement const&, int column);
// A REAL column; a stored integer reads as its number.
[[nodiscard]] Result<std::optional<double>> optional_number_at(sql::Statement const&, int column);

// The answer text of a record, keys in the order written; invalid UTF-8 read from the database is
// replaced rather than failing the answer.
[[nodiscard]] std::string dump(nlohmann::ordered_json const&);

// The shapes a field of an argument record may take.
enum class Shape { Text, Integer, Number, Boolean, Records };

struct Field {
    std::string_view key;
    Shape shape;
    bool required;
    // For Shape::Records: the fields of each element and the element record's name.
    std::span<Field const> element_fields {};
    std::string_view element_name {};
};

// Checks one argument record against its fields the way a strict JSON reader does: the fields are
// looked at in the order sent (`order`, else the object's own order), the first value of the wrong
// shape fails ("invalid type: ..., expected ..."), then the first required field missing in table
// order fails ("missing field `{}`"). An optional field may be absent or null; unknown keys are
// ignored. Integers must fit a signed 64-bit integer. The answer is the reason text.
[[nodiscard]] Result<void> check_record(nlohmann::json const& record, std::span<Field const> fields, std::string_view record_name,
    std::vector<std::string> const& order = {});

// Reads a field that check_record accepted; none when absent or null.
[[nodiscard]] std::optional<std::string> text_field(nlohmann::json const& record, std::string_view key);
[[nodiscard]] std::optional<std::int64_t> integer_field(nlohmann::json const& record, std::string_view key);
[[nodiscard]] std::optional<double> number_field(nlohmann::json const& record, std::string_view key);
[[nodiscard]] std::optional<bool> boolean_field(nlohmann::json const& record, std::string_view key);

template<typename T>
nlohmann::ordered_json or_null(std::optional<T> const& value)
{
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

} // namespace tovelin::money
