// CBelvaScanner: the scanner service object as a COM object — the class
// BelvaScanner ("Quorvan.Opos.Scanner") with the dual interface
// IBelvaScanner, around one CScanner. Every method of IBelvaScanner is one
// that all the library's interfaces have, so the shell
// (com/service_object_shell.h) implements them all.
#pragma once

#include "com/QuorvanSO.h"
#include "com/service_object_shell.h"
#include "scanner/scanner.h"

class CBelvaScanner final
    : public com::CServiceObjectShell<CBelvaScanner, IBelvaScanner, &IID_IBelvaScanner, CScanner> {
  public:
    static constexpr char kTraceSource[] = "CBelvaScanner";
    using CServiceObjectShell::CServiceObjectShell;
};
