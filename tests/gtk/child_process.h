#pragma once

#include "support/web_processes.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

namespace tovelin::gtk::testing {

// Runs one child test in a fresh process: GTK, WebKit and JavaScriptCore keep process-wide
// state, and a restart of the application is a new process too. Answers the child's output
// when it failed, nothing when it passed. `wrapper` is put before the command (for example
// xvfb-run, for a display of the child's own).
inline std::optional<std::string> run_child(std::string const& test, std::string const& environment = {}, std::string const& wrapper = {})
{
    auto output = ::testing::TempDir() + "gtk-shell-child-" + std::to_string(getpid()) + ".log";
    std::string command = "TOVELIN_TEST_CHILD=1 " + environment + " " + wrapper + " /proc/" + std::to_string(getpid())
        + "/exe --gtest_filter=" + test + " >'" + output + "' 2>&1";
    ::tovelin::testing::take_in_orphans();
    auto const started = std::filesystem::file_time_type::clock::now();
    int status = std::system(command.c_str());
    // The child's pid is the shell's to know; its folders are those named after a process that
    // has ended (a test still running beside this one is alive, and its folders stay).
    ::tovelin::testing::clean_up_after_test_processes([](pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }, started);
    std::ifstream in(output);
    std::string text(std::istreambuf_iterator<char>(in), {});
    std::optional<std::string> failure;
    // A child that skipped (its environment lost on the way) has not passed either.
    if (status != 0 || text.find("[  PASSED  ] 1 test.") == std::string::npos)
        failure = text;
    std::error_code ec;
    std::filesystem::remove(output, ec);
    return failure;
}

} // namespace tovelin::gtk::testing
