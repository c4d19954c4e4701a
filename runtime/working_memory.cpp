/*
 * Keeps a heapReuse alive for the scope's life and ends it before returnFreedMemory runs.
 */
#include "runtime/working_memory.h"

#include "platform/memory.h"

namespace kavrimot {

struct workingMemoryScope::held {
  heapReuse reuse;
};

workingMemoryScope::workingMemoryScope() : held_(std::make_unique<held>()) {}

workingMemoryScope::~workingMemoryScope() {
  // Reset by hand: left to itself, the member would be destroyed only after this body.
  held_.reset();
  returnFreedMemory();
}

}  // namespace kavrimot
