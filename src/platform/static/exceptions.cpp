// Linked into the static program only. The program throws and catches
// nothing, so a throw from the C++ library (out of memory, a length error)
// can only end it. libstdc++'s exception allocator sets aside an emergency
// pool of about 70 KB before main, in every run of every command; these
// stand-ins take its place and make a throw abort at once (the crash
// reporter's SIGABRT report, with its backtrace, tells where).
#include <cstddef>
#include <cstdlib>

#ifdef __GLIBCXX__
extern "C" {
void* __cxa_allocate_exception(std::size_t) noexcept { std::abort(); }
void __cxa_free_exception(void*) noexcept { std::abort(); }
void* __cxa_allocate_dependent_exception() noexcept { std::abort(); }
void __cxa_free_dependent_exception(void*) noexcept { std::abort(); }
}

namespace __gnu_cxx {
// The allocator's pool release for memory checkers: there is no pool.
void __freeres() {}
}  // namespace __gnu_cxx
#endif
