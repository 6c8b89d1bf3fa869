#pragma once

namespace kx {

enum class X86AddressMode { real16, protected32, long64 };

} // namespace kx
