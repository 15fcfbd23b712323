// The process-wide trace log. It is constructed before, and destroyed after,
// every other process-wide object of the library, since those trace from their
// constructors and destructors.
#include "diag/log.h"
#include "platform/paths.h"
#include "platform/process_static.h"
#include "platform/static_init.h"

#if defined(_MSC_VER)
#pragma init_seg(lib)
#endif

// Left standing when the process ends (see platform/process_static.h).
QSO_INIT_ORDER_LOG platform::ProcessStatic<CFileLog> g_LogStatic(platform::DefaultLogPath());
CFileLog& g_Log = g_LogStatic.object;
