#pragma once

#include <array>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The renderer the program's windows draw with, read from its log line "shell: the windows draw
// with <GTK's renderer type> (<why>)" and spelled as GSK_RENDERER takes it. The benches give the
// least program the same, so that both sides draw their windows alike: on a software rasteriser
// GTK's GL renderer alone holds some 56-62 MiB more than its cairo renderer, which is neither
// side's pages.
inline std::optional<std::string> gsk_renderer_of(std::vector<std::string> const& log_lines)
{
    static constexpr std::string_view LINE = "shell: the windows draw with ";
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 4> NAMES { {
        { "GskCairoRenderer", "cairo" },
        { "GskGLRenderer", "gl" },
        { "GskNglRenderer", "ngl" },
        { "GskVulkanRenderer", "vulkan" },
    } };
    for (auto const& line : log_lines) {
        auto at = line.find(LINE);
        if (at == std::string::npos)
            continue;
        auto type = std::string_view(line).substr(at + LINE.size());
        type = type.substr(0, type.find(' '));
        for (auto const& [name, value] : NAMES)
            if (type == name)
                return std::string(value);
        return std::nullopt;
    }
    return std::nullopt;
}

// The least program's environment for the renderer found (GTK's default when none was), said on
// the bench's output either way.
inline std::map<std::string, std::string> least_renderer_env(std::optional<std::string> const& renderer, char const* bench)
{
    if (!renderer) {
        std::fprintf(stderr, "%s: the program did not say which renderer its windows draw with; the least program keeps GTK's default\n", bench);
        return {};
    }
    std::printf("windows: the program's draw with GTK's %s renderer, and so do the least program's\n", renderer->c_str());
    return { { "GSK_RENDERER", *renderer } };
}
