/*
 * Times a bare window with one web view from creation to the end of its page load, turning the
 * GLib main loop by hand instead of running a GTK application. main starts the page server and
 * sets the shared address and data folder before the benchmark runs, since the benchmark reads
 * both.
 */
#include "loopback_page.h"
#include "process_memory.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

// The yardstick for bench_open_workspace: the least a GTK 4 + WebKitGTK program does to show the
// same loopback page in a window on a persistent data store of its own, timed from creating the
// window to the page having finished loading.
namespace {

std::string URL;
std::filesystem::path DATA_DIR;

// The condition is tested before each blocking turn of the main loop, so waiting for an empty
// queue ends without blocking; the 30 second limit is checked between turns.
void spin_until(std::function<bool()> const& done)
{
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done() && std::chrono::steady_clock::now() < limit)
        g_main_context_iteration(nullptr, TRUE);
}

void load_changed_cb(WebKitWebView*, WebKitLoadEvent event, gpointer data)
{
    if (event == WEBKIT_LOAD_FINISHED)
        *static_cast<bool*>(data) = true;
}

void BM_MinimalWindowToFirstLoad(benchmark::State& state)
{
    // One store for every run, as a workspace keeps its store between openings.
    WebKitNetworkSession* session = webkit_network_session_new((DATA_DIR / "data").c_str(), (DATA_DIR / "cache").c_str());
    for (auto _ : state) {
        auto started = std::chrono::steady_clock::now();
        GtkWidget* window = gtk_window_new();
        gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
        GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "network-session", session, nullptr));
        gtk_window_set_child(GTK_WINDOW(window), view);
        bool finished = false;
        g_signal_connect(view, "load-changed", G_CALLBACK(load_changed_cb), &finished);
        gtk_window_present(GTK_WINDOW(window));
        webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), URL.c_str());
        spin_until([&] { return finished; });
        // The manual time ends here, so reading the memory, closing the window and draining its
        // events stay out of the result.
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
        state.counters["rss_mib"] = process_tree_rss_mib();
        state.counters["pss_mib"] = process_tree_pss_mib();
        // The handler holds the address of a local of this iteration, so it goes before that local
        // does.
        g_signal_handlers_disconnect_by_data(view, &finished);
        gtk_window_destroy(GTK_WINDOW(window));
        // Events left by the closed window are handled now, not inside the next iteration's
        // measured time.
        spin_until([] { return g_main_context_pending(nullptr) == FALSE; });
    }
    g_object_unref(session);
}
BENCHMARK(BM_MinimalWindowToFirstLoad)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (!std::getenv("DISPLAY")) {
        std::fputs("minimal webkit bench: needs a display (run it under xvfb-run)\n", stderr);
        return 0;
    }
    LoopbackPage page;
    URL = page.url();
    DATA_DIR = std::filesystem::temp_directory_path() / fmt::format("minimal-webkit-bench-{}", getpid());

    gtk_init();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    // The error code overload keeps a failed removal from throwing.
    std::filesystem::remove_all(DATA_DIR, ec);
    return 0;
}
