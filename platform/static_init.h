// Order of construction of the library's process-wide objects. Objects with a
// lower number are constructed earlier and destroyed later than those with a
// higher one, whatever file they are defined in.
#pragma once

#if defined(_MSC_VER)
// MSVC: the file that defines the log uses #pragma init_seg(lib) instead.
#define QSO_INIT_ORDER(n)
#else
#define QSO_INIT_ORDER(n) __attribute__((init_priority(n)))
#endif

// The trace log is built first: everything else may trace from its constructor.
#define QSO_INIT_ORDER_LOG QSO_INIT_ORDER(101)
// Threads that outlive their owner (a channel's reader, a socket's name
// lookup) are joined by a list that must outlive the arbiter, whose
// destructor destroys channels.
#define QSO_INIT_ORDER_LATE_READERS QSO_INIT_ORDER(102)
// The channel arbiter traces from its constructor and destructor.
#define QSO_INIT_ORDER_ARBITER QSO_INIT_ORDER(103)
