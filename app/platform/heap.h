#pragma once

// The process's heap: how its memory goes back to the system.
namespace tovelin::platform {

// Keeps the C library's heap to two arenas: the main thread's, and one every other thread shares.
// With an arena a thread, each worker that builds a long answer keeps its own heap of freed
// pages, which a trim cannot give back while a few small blocks live between them: a screen's
// lists stayed hundreds of MiB in the program after its tab closed. Call first in main, before
// any thread starts. Nothing on a C library without arenas.
void limit_heap_arenas();

// Blocks of 256 KiB and more each get pages of their own, given back to the system when they are
// freed, in this process and in those it starts (the web processes WebKit launches read the same
// setting from the environment; one the person set there themselves stays theirs). The C library
// otherwise raises that size to the largest block freed so far, up to 32 MiB: once the windows
// and pages had drawn a few frames, their image surfaces of a few MiB came from the heap, and a
// small block still alive above them kept the freed ones' pages in the process. After a screen's
// scroll that held some 20 MiB in the program and 15-20 MiB in the screen's page process. Call
// first in main, before any thread starts. Nothing on a C library without these settings.
void keep_large_blocks_apart();

} // namespace tovelin::platform
