// Cost of turning typed text into an address: the address bar and the page's "search for"
// call this on every submit. Reported as time per address over a fixed corpus; run with
// repetitions, the median aggregate is the number to watch.

#include "tabs/tabs_addresses.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <array>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr std::size_t CORPUS_SIZE = 10000;

// A fixed mix of what people type: host names with paths, local hosts and addresses, IPv6
// literals, full addresses, searches with spaces and non-ASCII text.
std::vector<std::string> make_corpus()
{
    std::mt19937 random(20261216);
    auto pick = [&](auto const& options) { return std::string(options[random() % options.size()]); };
    auto number = [&](unsigned limit) { return random() % limit; };

    std::array<char const*, 6> hosts = { "example.com", "news.example.org", "Docs.Example.NET", "shop.example.co.uk", "a.b.c.d.example", "wiki.example" };
    std::array<char const*, 5> paths = { "", "/", "/path/to/page", "/search?q=1&lang=en", "/a#section" };
    std::array<char const*, 5> locals = { "localhost", "dev.test", "printer.local", "api.localhost", "Localhost" };
    std::array<char const*, 6> words = { "weather", "what is 2.5", "caf\xC3\xA9 near me", "1+1", "\xE6\x9D\xB1\xE4\xBA\xAC", "how to bake bread" };
    std::array<char const*, 4> ipv6 = { "[::1]", "[::]", "[fe80::1]", "[2001:db8::8a2e:370:7334]" };
    std::array<char const*, 3> schemes = { "https://", "http://", "tovelin://" };

    std::vector<std::string> corpus;
    corpus.reserve(CORPUS_SIZE);
    while (corpus.size() < CORPUS_SIZE) {
        switch (number(8)) {
        case 0:
            corpus.push_back(pick(hosts) + pick(paths));
            break;
        case 1:
            corpus.push_back(pick(locals) + fmt::format(":{}", 1000 + number(9000)) + pick(paths));
            break;
        case 2:
            corpus.push_back(fmt::format("{}.{}.{}.{}", pick(std::array { "10", "127", "172", "192", "8" }), number(256), number(256), number(256)));
            break;
        case 3:
            corpus.push_back(pick(ipv6) + fmt::format(":{}", 8000 + number(100)));
            break;
        case 4:
            corpus.push_back(pick(schemes) + pick(hosts) + pick(paths));
            break;
        case 5:
            corpus.push_back(fmt::format("user{}@{}{}", number(100), pick(hosts), pick(paths)));
            break;
        case 6:
            corpus.push_back(fmt::format("  {} ", pick(locals)));
            break;
        default:
            corpus.push_back(pick(words));
            break;
        }
    }
    return corpus;
}

void BM_NormalizeUrl(benchmark::State& state)
{
    auto const corpus = make_corpus();
    for (auto _ : state) {
        for (auto const& text : corpus)
            benchmark::DoNotOptimize(tovelin::tabs::normalize_url(text, "duckduckgo"));
    }
    state.counters["per_address"] =
        benchmark::Counter(static_cast<double>(corpus.size()), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_NormalizeUrl)->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly(true);

} // namespace

BENCHMARK_MAIN();
