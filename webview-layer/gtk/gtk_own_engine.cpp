#include "gtk_own_engine.h"

#include <cstdlib>

namespace tovelin::gtk {

namespace {

bool PREPARED = false;
bool CHOSEN_BY_PERSON = false; // the option was in our environment before we touched it

} // namespace

void prepare_own_pages_engine()
{
    if (PREPARED)
        return;
    PREPARED = true;
    if (std::getenv(OWN_PAGES_ENGINE_OPTION)) {
        CHOSEN_BY_PERSON = true;
        return;
    }
    ::setenv(OWN_PAGES_ENGINE_OPTION, ENGINE_DEFAULT_VALUE, 1);
}

OwnPagesEngine::OwnPagesEngine()
{
    prepare_own_pages_engine();
    if (!CHOSEN_BY_PERSON)
        ::setenv(OWN_PAGES_ENGINE_OPTION, OWN_PAGES_ENGINE_VALUE, 1);
}

OwnPagesEngine::~OwnPagesEngine()
{
    if (!CHOSEN_BY_PERSON)
        ::setenv(OWN_PAGES_ENGINE_OPTION, ENGINE_DEFAULT_VALUE, 1);
}

} // namespace tovelin::gtk
