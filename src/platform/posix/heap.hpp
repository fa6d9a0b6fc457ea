#pragma once

namespace zorvin::platform::posix {

// Hands the allocator's free memory back to the system: what start-up and
// a page load used and freed stays resident otherwise, in every thread's
// arena. Does nothing where the C library has no such call.
void release_free_heap();

}  // namespace zorvin::platform::posix
