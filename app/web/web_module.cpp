#include "web/web_module.h"

namespace tovelin::web {

void register_module() { }

} // namespace tovelin::web
