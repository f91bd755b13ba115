#include "gtk_own_engine.h"

#include <jsc/jsc.h>

#include <array>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace tovelin::gtk {

namespace {

// The optimising tiers (the second compiler, and the third it feeds) are off; the interpreter and
// the first compiler tier stay as the engine has them. Compiling later as well (a first-tier
// threshold of 20,000 against the engine's 500) saved about 5 MiB more in that process, but the
// contacts page scrolled over 20,000 rows then had about twice as many frames over 50 ms.
constexpr std::array OPTIONS {
    EngineOption { "JSC_useDFGJIT", "useDFGJIT", "false" },
};

struct Default {
    std::string value; // the engine's default as text; empty for one the person set
};

bool PREPARED = false;
std::array<Default, OPTIONS.size()> DEFAULTS;

// The engine's value of the option in this process, as the environment spells it.
std::string engine_value(EngineOption const& option)
{
    gboolean flag = FALSE;
    return jsc_options_get_boolean(option.name, &flag) ? (flag ? "true" : "false") : "";
}

void set_all(bool own)
{
    for (std::size_t i = 0; i < OPTIONS.size(); ++i) {
        if (!DEFAULTS[i].value.empty())
            ::setenv(OPTIONS[i].variable, own ? OPTIONS[i].own_pages : DEFAULTS[i].value.c_str(), 1);
    }
}

} // namespace

std::span<EngineOption const> own_pages_engine_options() { return OPTIONS; }

void prepare_own_pages_engine()
{
    if (PREPARED)
        return;
    PREPARED = true;
    for (std::size_t i = 0; i < OPTIONS.size(); ++i) {
        if (!std::getenv(OPTIONS[i].variable))
            DEFAULTS[i].value = engine_value(OPTIONS[i]);
    }
    // Reading the engine's options started one of its threads. Our environment with the options
    // added is put in place whole, with one store, so no reader ever meets an array being grown
    // or freed; it is never freed either, and later changes replace its entries in place.
    // Made once and never destroyed: the libraries' own exit steps still read the environment
    // after static destructors have run (a freed array there crashed every exit through main).
    static auto& added = *new std::vector<std::string>;
    static auto& grown = *new std::vector<char*>;
    for (std::size_t i = 0; i < OPTIONS.size(); ++i) {
        if (!DEFAULTS[i].value.empty())
            added.push_back(std::string(OPTIONS[i].variable) + "=" + DEFAULTS[i].value);
    }
    if (added.empty())
        return;
    for (char** entry = environ; *entry; ++entry)
        grown.push_back(*entry);
    for (auto& entry : added)
        grown.push_back(entry.data());
    grown.push_back(nullptr);
    environ = grown.data();
}

OwnPagesEngine::OwnPagesEngine()
{
    prepare_own_pages_engine();
    set_all(true);
}

OwnPagesEngine::~OwnPagesEngine() { set_all(false); }

} // namespace tovelin::gtk
