// Linked into the static program only. The program is built without
// exceptions, yet libstdc++'s default terminate handler would name the type
// of an escaping exception through its demangler: about 50 KB of a program
// that must fit 2 MiB. This one aborts at once; the crash reporter's
// SIGABRT report, with its backtrace, tells where.
#include <cstdlib>

namespace __gnu_cxx {
void __verbose_terminate_handler() { std::abort(); }
}  // namespace __gnu_cxx

