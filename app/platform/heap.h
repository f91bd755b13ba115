#pragma once

// The process's heap: how its memory goes back to the system.
namespace tovelin::platform {

// Keeps the C library's heap to two arenas: the main thread's, and one every other thread shares.
// With an arena a thread, each worker that builds a long answer keeps its own heap of freed
// pages, which a trim cannot give back while a few small blocks live between them: a screen's
// lists stayed hundreds of MiB in the program after its tab closed. Call first in main, before
// any thread starts. Nothing on a C library without arenas.
void limit_heap_arenas();

} // namespace tovelin::platform
