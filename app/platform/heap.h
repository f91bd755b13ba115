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
// freed. The C library otherwise raises that size to the largest block freed so far, up to 32 MiB:
// once the windows had drawn a few frames, their image surfaces of a few MiB came from the heap,
// and a small block still alive above them kept the freed ones' pages in the process, some 20 MiB
// after a screen's scroll. Only this process: given to the web processes through the environment
// it also kept their heaps smaller, but made a new tab's first load some 15 % slower. Call first in
// main, before any thread starts. Nothing on a C library without these settings.
void keep_large_blocks_apart();

} // namespace tovelin::platform
