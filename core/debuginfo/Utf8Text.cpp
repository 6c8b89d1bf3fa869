/*
 * Passes the bytes to the foundation's lossy decoder and returns its result.
 */
#include "debuginfo/Utf8Text.h"

#include "foundation/TextDecoding.h"

namespace kx {

std::string sanitizedUTF8(std::string_view bytes) { return utf8Lossy(bytes); }

} // namespace kx
