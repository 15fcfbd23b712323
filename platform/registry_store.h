// The machine-wide configuration store: string values under keys of
// HKEY_LOCAL_MACHINE, addressed by a key path such as
// "SOFTWARE\OLEforRetail\ServiceInfo\quorvan\" (a trailing backslash is
// allowed) and a value name (compared without regard to case).
//
// Windows: the registry itself (Reg*A; by default each process sees its own
//   view: a 32-bit process the 32-bit one; see UseView).
// Linux: one text file in the REGEDIT4 format regedit imports on Windows,
//   $QUORVAN_REGISTRY_FILE, by default /etc/quorvan/registry.reg; every key
//   in it is written with its root, [HKEY_LOCAL_MACHINE\SOFTWARE\...]. A
//   writer takes an exclusive flock on "<file>.lock" (shared by the group
//   where the file's folder is set-group-ID, as the package's /etc/quorvan
//   is for the group quorvan, whose lock root takes too; else private to its
//   owner; waited for at most
//   10 s) and replaces the registry file by renaming a complete new one,
//   created exclusively under a name nobody can foresee, over it; so no
//   reader, in this process or another, ever sees half a file, and readers
//   take no lock at all (nobody else can make them wait). Nothing is cached:
//   every call reads the file again.
//
// Threads: any thread; no state is kept between calls.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace platform::registry {

enum class Status {
    kOk,
    kCannotOpenKey,     // the key does not exist or cannot be opened with the access asked
    kCannotReadValue,   // the value is missing, not a string value, too large or unreadable
    kCannotWriteValue,  // the value could not be written (or removed)
    kCannotChangeKey,   // the key could not be created or removed
};

// Reads the string value `name` of the key: `data` receives its bytes as
// stored, terminating NUL included. A value of more than `maxBytes` bytes, or
// of a type other than string (REG_SZ), cannot be read.
Status ReadString(const std::string& keyPath, const std::string& name, std::size_t maxBytes,
                  std::string& data);

// Writes `text` as the string value `name` of an existing key (the key is
// never created). The name "" is the key's default value. Linux: a name with
// control characters (a line break) is refused with kCannotWriteValue, and
// CreateKey refuses such a key name with kCannotChangeKey; any text is kept
// byte for byte.
Status WriteString(const std::string& keyPath, const std::string& name, const std::string& text);

// ---- keys, for the tools that write the configuration (setup, installer)

// Creates the key and the parents it lacks; an existing key is left as it is.
Status CreateKey(const std::string& keyPath);
// Removes the key with all its values and subkeys. kCannotOpenKey when
// there is no such key.
Status DeleteKey(const std::string& keyPath);
// Removes the value `name` of the key ("" the default value);
// kCannotReadValue when it has none of that name.
Status DeleteValue(const std::string& keyPath, const std::string& name);
// The names of the key's subkeys, in the store's order.
Status ListSubkeys(const std::string& keyPath, std::vector<std::string>& names);
// The names of the key's values, in the store's order ("" is the default value).
Status ListValues(const std::string& keyPath, std::vector<std::string>& names);

// ---- the store as a whole, for the programs that change it

// Windows: which registry view the calls of this process use: its own (the
// default), or the 32-bit or 64-bit view whatever the process's bitness (on
// 64-bit Windows the 32-bit view of SOFTWARE is WOW6432Node, where a 32-bit
// service object reads). The view is one for the whole process: a program
// that changes it while it works (the setup tool writing into both views)
// does so from one thread, through ScopedView.
// Linux: there is one store; the call changes nothing.
enum class View { kOwn, k32Bit, k64Bit };
void UseView(View view);
View CurrentView();

// Uses a view until it goes, then the one in use before.
class ScopedView {
  public:
    explicit ScopedView(View view) : m_Before(CurrentView()) { UseView(view); }
    ~ScopedView() { UseView(m_Before); }
    ScopedView(const ScopedView&) = delete;
    ScopedView& operator=(const ScopedView&) = delete;

  private:
    View m_Before;
};

// Whether the system has two registry views (64-bit Windows: a 64-bit
// process, or a 32-bit one under WoW64). 32-bit Windows and Linux: false.
bool HasTwoViews();

// The store for messages: "HKEY_LOCAL_MACHINE" (with the view when one was
// chosen: "HKEY_LOCAL_MACHINE (32-bit view)"), or the registry file's path.
std::string Location();

// Whether this process may create keys and write values in the store; if
// not, `why` gets the reason in a few words ("access denied", the system's
// message). Changes nothing.
bool CanChange(std::string& why);

}  // namespace platform::registry
