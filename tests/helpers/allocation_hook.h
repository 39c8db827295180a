// Every heap allocation of a test program, operator new's included, calls a hook of the test's
// on the allocating thread: to count the blocks that a call takes, or to slow the thread that
// makes something. Linked only into the programs that need it, since it takes the place of the
// C library's allocator functions (under a sanitizer, whose allocator that is not, it takes the
// sanitizer's hooks instead).
#pragma once

namespace test {

using AllocationHook = void (*)();

// Calls |hook| at every allocation from now on, of every thread, until it is replaced; null
// calls nothing. Under a sanitizer the hook runs just after the allocation, otherwise just
// before it.
void set_allocation_hook(AllocationHook hook);

}  // namespace test
