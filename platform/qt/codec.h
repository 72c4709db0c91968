#pragma once
// Installs the Qt build's image codec (see platform/api/codec.h).

namespace platform {

void installQtCodec();

}  // namespace platform
