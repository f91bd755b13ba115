/*
 * Feeds choose_renderer a table of user settings and GL renderer strings, and checks both halves
 * of its answer: the renderer to set, if any, and the reason given. The calls take plain values,
 * so no display is needed and the rows don't depend on each other.
 */
#include "gtk_renderer_choice.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

// Which renderer the windows are given, from what the user set and what the display's GL is.
namespace {

using tovelin::gtk::choose_renderer;

struct Case {
    char const* what;
    std::optional<std::string_view> user; // GSK_RENDERER
    std::optional<std::string_view> gl; // the display's GL renderer string; none: no GL
    // Compared exactly; nullopt means no renderer is to be set, which differs from setting an
    // empty one.
    std::optional<std::string> set_to;
    // Only a part of the reason, looked up with find, so the rest of its wording may change
    // freely.
    char const* reason_has;
};

TEST(WindowRenderer, CairoOnlyWhereGlIsSoftwareAndTheUserChoseNothing)
{
    // Empty and absent differ for GL but not for the user: an empty GL string still counts as GL
    // and sets nothing, while nullopt gives cairo. The AMD row has "LLVM 15.0.7" in a real card's
    // name, so matching on "LLVM" alone would wrongly pick cairo there.
    Case const cases[] {
        { "Mesa's llvmpipe", std::nullopt, "llvmpipe (LLVM 15.0.6, 256 bits)", "cairo", "software GL: llvmpipe" },
        { "softpipe", std::nullopt, "softpipe", "cairo", "software GL: softpipe" },
        { "the old swrast", std::nullopt, "Mesa X11 swrast", "cairo", "software GL" },
        { "its name in full", std::nullopt, "Software Rasterizer", "cairo", "software GL" },
        { "zink on a software Vulkan", std::nullopt, "zink Vulkan 1.3(llvmpipe (LLVM 15.0.6, 256 bits) (MESA_LLVMPIPE))", "cairo", "software GL" },
        { "letters in another case", std::nullopt, "LLVMPIPE", "cairo", "software GL" },
        { "no GL at all", std::nullopt, std::nullopt, "cairo", "no GL" },
        { "an empty GSK_RENDERER is no choice", "", "llvmpipe (LLVM 15.0.6, 256 bits)", "cairo", "software GL" },
        { "an Intel card", std::nullopt, "Mesa Intel(R) UHD Graphics 620 (KBL GT2)", std::nullopt, "GL: Mesa Intel" },
        { "an AMD card", std::nullopt, "AMD Radeon RX 6600 (navi23, LLVM 15.0.7, DRM 3.49, 6.1.0-13-amd64)", std::nullopt, "GL: AMD" },
        { "an NVIDIA card", std::nullopt, "NVIDIA GeForce RTX 3060/PCIe/SSE2", std::nullopt, "GL: NVIDIA" },
        { "a virtual machine's card", std::nullopt, "virgl (Mesa Intel(R) Xe Graphics (TGL GT2))", std::nullopt, "GL: virgl" },
        { "GL with no name", std::nullopt, "", std::nullopt, "GL: (unnamed)" },
        { "the user's GL on software GL", "ngl", "llvmpipe (LLVM 15.0.6, 256 bits)", std::nullopt, "GSK_RENDERER is set (ngl)" },
        { "the user's cairo on a card", "cairo", "NVIDIA GeForce RTX 3060/PCIe/SSE2", std::nullopt, "GSK_RENDERER is set (cairo)" },
        { "the user's choice without GL", "vulkan", std::nullopt, std::nullopt, "GSK_RENDERER is set (vulkan)" },
    };
    for (auto const& c : cases) {
        // Names the row in a failure, since all rows share the same two checks.
        SCOPED_TRACE(c.what);
        auto choice = choose_renderer(c.user, c.gl);
        EXPECT_EQ(choice.set_to, c.set_to);
        EXPECT_NE(choice.reason.find(c.reason_has), std::string::npos) << choice.reason;
    }
}

} // namespace
