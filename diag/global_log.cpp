// The process-wide trace log. It is constructed before, and destroyed after,
// every other process-wide object of the library, since those trace from their
// constructors and destructors.
#include "diag/log.h"
#include "platform/paths.h"
#include "platform/static_init.h"

#if defined(_MSC_VER)
#pragma init_seg(lib)
#endif

QSO_INIT_ORDER_LOG CFileLog g_Log(platform::DefaultLogPath());
