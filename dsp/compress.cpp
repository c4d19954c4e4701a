#include "dsp/compress.h"

namespace kavrimot {

// Placeholder until the compressor lands: no change, unity make-up gain.
double compress(channelSet&, const std::vector<float>&, int, const progressCallback&) { return 1.0; }

}  // namespace kavrimot
