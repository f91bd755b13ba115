#pragma once

#include <expected>
#include <string>

// What every part of the shell interface shares: the result type and a rectangle in logical units.
namespace tovelin::shell {

template<typename T>
using Expected = std::expected<T, std::string>;

struct Rect {
    int x { 0 };
    int y { 0 };
    int width { 0 };
    int height { 0 };
    bool operator==(Rect const&) const = default;
};

} // namespace tovelin::shell
