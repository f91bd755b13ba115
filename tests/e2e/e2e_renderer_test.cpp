#include "e2e/e2e_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

// Which of GTK's renderers the real program's windows draw with, as the program reports it once
// its first window is realised. The virtual display's GL is always Mesa's software rasteriser, so
// here the windows draw with cairo unless the user's GSK_RENDERER says otherwise.
namespace tovelin::testing {
namespace {

// The program's renderer line: "shell: the windows draw with <GTK's renderer type> (<why>)".
std::optional<std::string> renderer_line(std::filesystem::path const& stderr_file)
{
    std::ifstream in(stderr_file);
    for (std::string line; std::getline(in, line);)
        if (auto at = line.find("shell: the windows draw with "); at != std::string::npos)
            return line.substr(at);
    return std::nullopt;
}

// Each launch starts from the environment given (the test's own GSK_RENDERER put back after).
class WindowRenderer : public EndToEnd {
protected:
    WindowRenderer()
    {
        if (char const* value = std::getenv("GSK_RENDERER"))
            m_user = value;
        unsetenv("GSK_RENDERER");
    }
    ~WindowRenderer() override
    {
        if (m_user)
            setenv("GSK_RENDERER", m_user->c_str(), 1);
        else
            unsetenv("GSK_RENDERER");
    }

private:
    std::optional<std::string> m_user;
};

TEST_F(WindowRenderer, SoftwareGlDrawsWithCairoAndTheUsersOwnChoiceIsKept)
{
    // The first launch, with no GSK_RENDERER: the display's GL is software.
    std::optional<std::string> first;
    ASSERT_TRUE(drive->eventually([&] { return (first = renderer_line(logs / "drive-stderr.txt")).has_value(); })) << "no renderer line";
    EXPECT_NE(first->find("draw with GskCairoRenderer (software GL: "), std::string::npos) << *first;

    // The second, with the user's own GL renderer: kept, and the display's GL never asked.
    setenv("GSK_RENDERER", "gl", 1);
    restart();
    std::optional<std::string> second;
    ASSERT_TRUE(drive->eventually([&] { return (second = renderer_line(logs / "drive-stderr-2.txt")).has_value(); })) << "no renderer line";
    EXPECT_NE(second->find("draw with GskGLRenderer (GSK_RENDERER is set (gl); asked in 0 ms)"), std::string::npos) << *second;
}

} // namespace
} // namespace tovelin::testing
