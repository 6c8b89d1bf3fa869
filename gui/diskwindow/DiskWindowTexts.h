#pragma once

#include "foundation/ByteCountText.h"
#include "platform/UiText.h"

#include <cstdint>
#include <string>
#include <string_view>
